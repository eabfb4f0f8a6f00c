// A remote provider driven by hand for the remote-provider tests: its requests are kept
// (QueuedProvider) and answered by the test, either with bodies the test builds or through a
// remote client in the same thread (Loop: a fake serving station, stepped one request and
// response at a time). Used from the test thread only.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "net/ReportProtocol.h"
#include "remote/ZvReportRemoteClient.h"
#include "remote/ZvReportRemoteProvider.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"

namespace zv::test::queued {

using namespace zv::net;
using zv::test::Bytes;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

inline const ReportStamp kStamp{{11, 3, 14}, 9, 5, 7};

// A remote provider whose requests are kept for the test to answer.
class QueuedProvider : public CZvReportRemoteProvider {
 public:
  // Unconnected means offline from the start, unless a test sets a connect wait.
  QueuedProvider() { SetConnectWait(0); }
  ~QueuedProvider() override { ReadCloseAll(); }
  int Send(const void* body, int length) override {
    if (duringSend) duringSend();
    if (!accept) return 0;
    requests.emplace_back(static_cast<const char*>(body), static_cast<size_t>(length));
    return 1;
  }
  void OnUpdate(int, int, const ReportStamp*) override {}

  // Hands a response body to the provider as a whole frame would.
  int Answer(const std::string& body) {
    return DispatchPacket(body.data(), static_cast<int>(body.size() + kFrameHeaderSize));
  }
  std::string Take() {
    if (requests.empty()) return std::string();
    std::string r = requests.front();
    requests.pop_front();
    return r;
  }

  std::deque<std::string> requests;
  bool accept = true;
  std::function<void()> duringSend;  // runs as each request is handed over
};

// A remote client whose responses are kept.
class CapturingClient : public CZvReportRemoteClient {
 public:
  int Send(CZvReportSocket*, const void* data, int length) override {
    responses.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
  }
  std::deque<std::string> responses;
};

// The first request waiting to be answered, decoded as a Request (ListRequest, ImageRequest);
// false when there is none or it does not decode.
template <class Request>
bool FrontRequest(const QueuedProvider& remote, Request* request) {
  if (remote.requests.empty()) return false;
  const std::string& body = remote.requests.front();
  return Request::Decode(reinterpret_cast<const uint8_t*>(body.data()), body.size(), request);
}

inline uint32_t TypeOf(const std::string& body) {
  return body.size() >= 4 ? zv::coding::GetU32(reinterpret_cast<const uint8_t*>(body.data())) : ~0u;
}

inline std::string CreateAnswer(int result, int handle) {
  std::string body(CreateResponse::kSize, '\0');
  CreateResponse{result, handle}.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

inline std::string ListAnswer(uint32_t type, int result, int64_t position, const std::string& records) {
  const uint32_t n = static_cast<uint32_t>(records.size() / ListResponse::RecordSize(type));
  std::string body(ListResponse::BodySize(type, n), '\0');
  ListResponse response;
  response.messageType = type;
  response.result = result;
  response.position = position;
  response.count = n;
  response.records = reinterpret_cast<const uint8_t*>(records.data());
  response.Encode(reinterpret_cast<uint8_t*>(body.data()), body.size());
  return body;
}

inline std::string SiteSlot(const std::string& name) {
  std::string slot(kSiteSlotSize, '\0');
  memcpy(slot.data(), name.data(), std::min(name.size(), slot.size()));
  return slot;
}

// A reading provider and a serving station in one thread: each Step carries the request in
// flight to the remote client and its response back.
struct Loop {
  Loop() {
    server.Link(&source);
    remote.Create("North", (dir / "cache").c_str());
    reader.Link(&remote);
  }
  ~Loop() { reader.ReadCloseAll(); }

  bool Step() {
    if (remote.requests.empty()) return false;
    const std::string request = remote.Take();
    server.DispatchPacket(nullptr, request.data(), static_cast<int>(request.size() + 8));
    if (server.responses.empty()) return false;
    const std::string response = server.responses.front();
    server.responses.pop_front();
    remote.Answer(response);
    return true;
  }
  int Pump(int most = 100000) {
    int steps = 0;
    while (steps < most && Step()) ++steps;
    return steps;
  }
  std::string Cache(const std::string& relative) { return dir / ("cache/" + relative); }
  // The cache lists a later date of the site, so that sessions of kStamp's date are finished.
  void ListLaterDate() { ListLaterDateIn(dir / "cache"); }
  static void ListLaterDateIn(const std::string& cache) {
    fs::create_directories(cache + "/Local");
    WriteFile(cache + "/Local/date.dat", std::string("\x0b\x03\x0e\x0b\x04\x01", 6));
  }

  TempDir dir;
  zv::test::FakeLoaderProvider source{"Local"};
  CapturingClient server;
  QueuedProvider remote;
  zv::test::Reader reader;
};

inline int ReadEvents(zv::test::Reader& reader, int handle, int64_t position, int count,
               std::string* out) {
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * 169);
  int n = 0;
  const int result = reader.ReadSiteDateTimeEvent(handle, &position, buffer.data(), count, &n);
  out->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n) * 169);
  return result;
}

}  // namespace zv::test::queued
