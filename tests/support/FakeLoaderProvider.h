// A loader provider that serves a site from memory, for tests and benchmarks: dates, sessions and raw event records. Handles routed further down (nested sites) are
// passed on through its client side, as every provider does. Counts the Do… calls.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "clientprovider/ZvReportLoaderProvider.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::test {

class FakeLoaderProvider : public CZvReportLoaderProvider {
 public:
  explicit FakeLoaderProvider(const char* name) { SetName(name); }
  ~FakeLoaderProvider() override { ReadCloseAll(); }

  std::vector<ReportDate> dates;
  std::vector<ReportStamp> stamps;
  std::vector<uint8_t> events;  // whole 169-byte records
  std::map<int64_t, std::string> pictures;  // picture number: the file it is read from
  std::atomic<int> doCalls{0};
  int closeResult = RESULT_DONE;  // what ReadClose answers when it fails on purpose

  int ReadClose(int handle) override {
    int result = CZvReportLoaderClient::ReadClose(handle);
    return result == RESULT_DONE ? closeResult : result;
  }

  void OnUpdate(int type, int value, const ReportStamp* stamp) override {
    updates.fetch_add(1);
    CZvReportLoaderProvider::OnUpdate(type, value, stamp);
  }
  std::atomic<int> updates{0};

  // The sites below this one are the providers linked to its client side.
  int DoReadSite(int h, int64_t* position, char* names, int maxCount, int* count) override {
    ++doCalls;
    return ReadSite(h, position, names, maxCount, count);
  }
  int DoReadSiteDate(int h, int64_t* position, ReportDate* out, int maxCount, int* count) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDate(h, position, out, maxCount, count);
    return Page(h, position, maxCount, count, static_cast<int>(dates.size()),
                [&](int i, int k) { out[k] = dates[static_cast<size_t>(i)]; });
  }
  int DoReadSiteDateTime(int h, int64_t* position, ReportStamp* out, int maxCount,
                         int* count) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDateTime(h, position, out, maxCount, count);
    return Page(h, position, maxCount, count, static_cast<int>(stamps.size()),
                [&](int i, int k) { out[k] = stamps[static_cast<size_t>(i)]; });
  }
  int DoReadSiteDateTimeBackground(int h, CZvImageJPEG* image) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDateTimeBackground(h, image);
    return RESULT_FAILED;
  }
  int DoReadSiteDateTimeFilterEvent(int h, int64_t* position, void* records, int maxCount,
                                    int* count) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDateTimeFilterEvent(h, position, records, maxCount, count);
    return Page(h, position, maxCount, count, 0, [](int, int) {});
  }
  int DoReadSiteDateTimeFilterSource(int h, int64_t* position, void* records, int maxCount,
                                     int* count) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDateTimeFilterSource(h, position, records, maxCount, count);
    return Page(h, position, maxCount, count, 0, [](int, int) {});
  }
  int DoReadSiteDateTimeEvent(int h, int64_t* position, void* records, int maxCount,
                              int* count) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDateTimeEvent(h, position, records, maxCount, count);
    const int total = static_cast<int>(events.size() / 169);
    return Page(h, position, maxCount, count, total, [&](int i, int k) {
      memcpy(static_cast<uint8_t*>(records) + k * 169, events.data() + i * 169, 169);
    });
  }
  int DoReadSiteDateTimeImage(int h, int64_t* number, CZvImageJPEG* image) override {
    ++doCalls;
    if (Routed(h)) return ReadSiteDateTimeImage(h, number, image);
    const auto found = pictures.find(*number);
    return found != pictures.end() && image->Load(found->second.c_str()) == 1 ? RESULT_DONE
                                                                              : RESULT_FAILED;
  }

 private:
  // True when handle h of this provider was routed on to a provider below.
  bool Routed(int h) {
    int providerHandle = -1;
    return GetHandleProvider(h, &providerHandle) != nullptr;
  }

  template <class Fill>
  int Page(int h, int64_t* position, int maxCount, int* count, int total, Fill fill) {
    if (GetHandleInfo(h) == nullptr) return RESULT_BAD_HANDLE;
    *count = 0;
    while (*count < maxCount && *position < total) {
      fill(static_cast<int>(*position), *count);
      ++*count;
      ++*position;
    }
    return *position >= total ? RESULT_DONE : RESULT_MORE;
  }

};

// A reader that ignores notifications but counts them.
class TestLoaderClient : public CZvReportLoaderClient {
 public:
  ~TestLoaderClient() override { ReadCloseAll(); }
  void OnUpdate(int, int, const ReportStamp*) override { updates.fetch_add(1); }
  void OnNotify(int) override { notifies.fetch_add(1); }
  void OnNotifyEx(int, int) override { notifies.fetch_add(1); }
  std::atomic<int> updates{0};
  std::atomic<int> notifies{0};
};

}  // namespace zv::test
