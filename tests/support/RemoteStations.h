// Stations for the remote-access tests, all in one process on loopback: a source archive
// written file by file (so the tests know every byte), a serving station (a source provider
// behind a remote client that listens on an ephemeral port), a reading station (a remote
// provider connected to a serving station) and a reader that polls the read API with a
// deadline until an enumeration or a picture is complete. A raw peer speaks the framing by
// hand. Objects are used from the test thread; the stations' sockets run their own threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format/ReportFormat.h"
#include "archive/ZvReportProvider.h"
#include "foundation/Coding.h"
#include "library/ZvReportRemoteClientEx.h"
#include "library/ZvReportRemoteProviderEx.h"
#include "net/ReportProtocol.h"
#include "support/FakeLoaderProvider.h"
#include "support/RawPeer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::test {

// Deterministic bytes that differ with the seed.
inline std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Deterministic bytes of a picture file: the JPEG start, as every picture read back from an
// archive or a cache begins, then n - 2 bytes that differ with the seed.
inline std::string PictureBytes(size_t n, uint32_t seed) {
  return "\xFF\xD8" + Bytes(n - 2, seed);
}

inline std::string FolderOf(const ReportStamp& s) {
  char date[64];
  char time[64];
  zv::archive::MakeDateFolderName(date, sizeof date, s.date);
  zv::archive::MakeSessionFolderName(time, sizeof time, s);
  return std::string(date) + "/" + time;
}

// One recording session of a source archive: the bytes of each file ("" when it has none).
struct SourceSession {
  ReportStamp stamp{};
  std::string filters;
  std::string sensors;
  std::string events;
  std::string background;
  std::map<int64_t, std::string> pictures;
};

// A local archive whose files the test writes itself, served by a real CZvReportProvider.
class SourceArchive {
 public:
  explicit SourceArchive(const std::string& root, const char* name = "Local") : m_root(root) {
    std::filesystem::create_directories(root);
    provider.SetHistoryThreadForTest(false);
    provider.Create(name, root.c_str(), 3650);
  }

  // Adds a session with `events` event records and small filter and sensor files.
  SourceSession& Add(const ReportStamp& stamp, int events, uint32_t seed) {
    SourceSession& s = m_sessions.emplace_back();
    s.stamp = stamp;
    s.filters = Bytes(zv::archive::kFilterRecordSize * 5, seed + 1);
    s.sensors = Bytes(zv::archive::kSensorRecordSize * 7, seed + 2);
    s.events = Bytes(zv::archive::kEventRecordSize * static_cast<size_t>(events), seed + 3);
    return s;
  }

  // Writes every session's files below the root.
  void Write() {
    for (const SourceSession& s : m_sessions) {
      const std::string folder = m_root + "/" + FolderOf(s.stamp);
      std::filesystem::create_directories(folder);
      WriteFile(folder + "/filter.dat", s.filters);
      WriteFile(folder + "/sensor.dat", s.sensors);
      WriteFile(folder + "/event.dat", s.events);
      if (!s.background.empty()) WriteFile(folder + "/background.jpg", s.background);
      for (const auto& [number, bytes] : s.pictures) {
        char sub[64];
        char file[64];
        zv::archive::MakeImageFolderName(sub, sizeof sub, static_cast<int>(number));
        zv::archive::MakeImageFileName(file, sizeof file, static_cast<int>(number));
        std::filesystem::create_directories(folder + "/" + sub);
        WriteFile(folder + "/" + sub + "/" + file, bytes);
      }
    }
  }

  // The date list and the session list of a date as the read API returns them: in order.
  std::string Dates() const {
    std::vector<std::string> dates;
    for (const SourceSession& s : m_sessions) {
      std::string d(reinterpret_cast<const char*>(&s.stamp.date), sizeof(ReportDate));
      if (std::find(dates.begin(), dates.end(), d) == dates.end()) dates.push_back(d);
    }
    std::sort(dates.begin(), dates.end());
    std::string all;
    for (const std::string& d : dates) all += d;
    return all;
  }
  std::string Sessions(const ReportDate& date) const {
    std::vector<std::string> stamps;
    for (const SourceSession& s : m_sessions)
      if (s.stamp.date == date)
        stamps.emplace_back(reinterpret_cast<const char*>(&s.stamp), sizeof(ReportStamp));
    std::sort(stamps.begin(), stamps.end());
    std::string all;
    for (const std::string& s : stamps) all += s;
    return all;
  }

  const std::vector<SourceSession>& SessionList() const { return m_sessions; }

  CZvReportProvider provider;

 private:
  std::string m_root;
  std::vector<SourceSession> m_sessions;
};

// A station that serves its providers on loopback through a CZvReportRemoteClientEx.
class ServingStation {
 public:
  ServingStation() = default;
  ~ServingStation() { server.Destroy(); }

  void Serve(CZvReportLoaderProvider* provider) { server.Link(provider); }
  // Listens on port (0: an ephemeral one); true on success.
  bool Listen(unsigned port = 0) { return server.Create(port) == 1; }
  unsigned Port() const { return server.GetLocalPort(); }

  CZvReportRemoteClientEx server;
};

// A reader that counts the updates its providers report (a remote site reports one after
// each response it has placed in its cache, and after each connection change), so that a
// caller can sleep until a read may find more. OnUpdate comes on the providers' threads.
class Reader : public CZvReportLoaderClient {
 public:
  ~Reader() override {
    ReadCloseAll();
    Unlink(nullptr);  // before the members go: a provider's thread may notify meanwhile
  }
  void OnUpdate(int, int, const ReportStamp*) override {
    {
      std::lock_guard<std::mutex> guard(m_updateLock);
      ++m_updates;
    }
    m_updated.notify_all();  // after the unlock: the waiter need not wait for the lock again
  }
  void OnNotify(int) override {}
  void OnNotifyEx(int, int) override {}

  // The updates so far: take it before a read, then WaitForUpdate after it.
  uint64_t Updates() {
    std::lock_guard<std::mutex> guard(m_updateLock);
    return m_updates;
  }
  // Sleeps until an update beyond `seen` has come; false after timeoutMs.
  bool WaitForUpdate(uint64_t seen, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_updateLock);
    return m_updated.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_updates != seen; });
  }

  int Open(int type, const std::string& path, const ReportStamp* stamp = nullptr) {
    int handle = -1;
    const int result = ReadCreate(type, path.c_str(), stamp, &handle, -1);
    return result == RESULT_DONE ? handle : -1;
  }

  // Polls a paged read until RESULT_DONE; the entries' bytes, in order. False on another
  // result or at the deadline; *result then holds the last result.
  template <class Read>
  bool ReadAll(Read read, size_t size, int page, std::string* out, int* result = nullptr,
               int timeoutMs = 30000) {
    out->clear();
    std::vector<uint8_t> buffer(size * static_cast<size_t>(page));
    int64_t position = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      int n = 0;
      const int r = read(&position, buffer.data(), page, &n);
      if (result) *result = r;
      out->append(reinterpret_cast<const char*>(buffer.data()), size * static_cast<size_t>(n));
      if (r == RESULT_DONE) return true;
      if (r != RESULT_MORE) return false;
      if (std::chrono::steady_clock::now() > end) return false;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The site names a READ_SITE handle on path lists.
  bool Sites(const std::string& path, std::vector<std::string>* names) {
    const int h = Open(READ_SITE, path);
    std::string all;
    const bool ok = h >= 0 && ReadAll(
        [&](int64_t* p, uint8_t* b, int m, int* n) {
          return ReadSite(h, p, reinterpret_cast<char*>(b), m, n);
        },
        kSiteSlotSize, 4, &all);
    if (h >= 0) ReadClose(h);
    names->clear();
    for (size_t at = 0; at + kSiteSlotSize <= all.size(); at += kSiteSlotSize)
      names->emplace_back(all.c_str() + at);
    return ok;
  }

  bool Dates(const std::string& path, std::string* out, int* result = nullptr) {
    const int h = Open(READ_SITE_DATE, path);
    const bool ok = h >= 0 && ReadAll(
        [&](int64_t* p, uint8_t* b, int m, int* n) {
          return ReadSiteDate(h, p, reinterpret_cast<ReportDate*>(b), m, n);
        },
        sizeof(ReportDate), 2, out, result);
    if (h >= 0) ReadClose(h);
    return ok;
  }

  bool Sessions(const std::string& path, const ReportDate& date, std::string* out,
                int* result = nullptr) {
    ReportStamp stamp{date, 0, 0, 0};
    const int h = Open(READ_SITE_DATE_TIME, path, &stamp);
    const bool ok = h >= 0 && ReadAll(
        [&](int64_t* p, uint8_t* b, int m, int* n) {
          return ReadSiteDateTime(h, p, reinterpret_cast<ReportStamp*>(b), m, n);
        },
        sizeof(ReportStamp), 3, out, result);
    if (h >= 0) ReadClose(h);
    return ok;
  }

  // The filter (4), sensor (5) or event (6) records of a session, read page by page.
  bool Records(int type, const std::string& path, const ReportStamp& stamp, int page,
               std::string* out, int* result = nullptr, int timeoutMs = 30000) {
    const int h = Open(type, path, &stamp);
    const size_t size = type == READ_SITE_DATE_TIME_FILTER_EVENT    ? zv::archive::kFilterRecordSize
                        : type == READ_SITE_DATE_TIME_FILTER_SOURCE ? zv::archive::kSensorRecordSize
                                                                    : zv::archive::kEventRecordSize;
    const bool ok = h >= 0 && ReadAll(
        [&](int64_t* p, uint8_t* b, int m, int* n) {
          if (type == READ_SITE_DATE_TIME_FILTER_EVENT)
            return ReadSiteDateTimeFilterEvent(h, p, b, m, n);
          if (type == READ_SITE_DATE_TIME_FILTER_SOURCE)
            return ReadSiteDateTimeFilterSource(h, p, b, m, n);
          return ReadSiteDateTimeEvent(h, p, b, m, n);
        },
        size, page, out, result, timeoutMs);
    if (h >= 0) ReadClose(h);
    return ok;
  }

  // Polls a picture read while it answers RESULT_MORE: the background (number < 0) or the
  // event picture `number` of a session. The final result; *bytes holds the picture.
  int Picture(const std::string& path, const ReportStamp& stamp, int64_t number,
              std::string* bytes, int timeoutMs = 30000) {
    const int type = number < 0 ? READ_SITE_DATE_TIME_BACKGROUND : READ_SITE_DATE_TIME_IMAGE;
    const int h = Open(type, path, &stamp);
    if (h < 0) return -1;
    CZvImageJPEG image;
    int result = RESULT_MORE;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result == RESULT_MORE && std::chrono::steady_clock::now() < end) {
      int64_t n = number;
      result = number < 0 ? ReadSiteDateTimeBackground(h, &image)
                          : ReadSiteDateTimeImage(h, &n, &image);
      if (result == RESULT_MORE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bytes->clear();
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (result == RESULT_DONE && image.GetBuffer(&data, &size))
      bytes->assign(reinterpret_cast<const char*>(data), size);
    ReadClose(h);
    return result;
  }

 private:
  std::mutex m_updateLock;
  std::condition_variable m_updated;
  uint64_t m_updates = 0;
};

// A station that reads one remote site: the wrapper connected to a serving station and a
// reader linked to it.
class ReadingStation {
 public:
  // The site is named `name`, caches below cacheRoot and connects to 127.0.0.1:port.
  ReadingStation(const char* name, const std::string& cacheRoot, unsigned port) {
    site.Create(name, cacheRoot.c_str());
    site.SetRetryDelaysForTest(10, 40);
    reader.Link(&site);
    site.CZvReportSocketClient::Create(0, "127.0.0.1", port);
  }
  ~ReadingStation() {
    reader.ReadCloseAll();
    site.Destroy();
  }

  // Until the site is connected, reads answer "more" with what the cache holds (for the
  // site's connect wait), then the cache alone answers, failing at its end.
  bool WaitConnected(int timeoutMs = 20000) {
    return WaitFor([this] { return site.IsConnected() == 1; }, timeoutMs);
  }

  CZvReportRemoteProviderEx site;
  Reader reader;
};

// A blocking TCP peer on 127.0.0.1 that writes raw bytes and reads whole frames.
class RawReportPeer : public RawPeer {
 public:
  using RawPeer::RawPeer;

  // Sends body as one type-`type` frame.
  bool SendFrame(const std::string& body, uint8_t type = zv::net::kFrameTypeReport) {
    std::string frame(zv::net::kFrameHeaderSize, '\0');
    zv::net::ReportPacketHeader header{static_cast<uint32_t>(body.size() + 8), type};
    header.Encode(reinterpret_cast<uint8_t*>(frame.data()));
    frame += body;
    return SendAll(frame);
  }

  // Receives one whole frame and returns its body; false at the deadline or on a close.
  bool ReceiveBody(std::string* body, int timeoutMs = 10000) {
    std::string header;
    if (!ReceiveBytes(zv::net::kFrameHeaderSize, &header, timeoutMs)) return false;
    const uint32_t length = zv::coding::GetU32(reinterpret_cast<const uint8_t*>(header.data()));
    if (length < zv::net::kFrameHeaderSize) return false;
    return ReceiveBytes(length - zv::net::kFrameHeaderSize, body, timeoutMs);
  }

 private:
  bool ReceiveBytes(size_t n, std::string* out, int timeoutMs) {
    out->assign(n, '\0');
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{Fd(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = recv(Fd(), out->data() + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
};

}  // namespace zv::test
