// A loader provider that serves one site's whole history from memory, for the browser's tests
// and benchmarks: dates and sessions (in the order they were added), and per session the
// filter, sensor and event records, a background picture and numbered pictures (kept as pixel
// rows and encoded to JPEG when read). It can play a slow remote site: every read answers
// "nothing yet" (RESULT_MORE with no entries) a given number of times per handle before it
// delivers. Sites below it are the providers linked to its client side. The owner builds the
// data before reads start; reads run under the provider's client-side lock; counters are
// atomic.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "format/ReportFormat.h"
#include "clientprovider/ZvReportLoaderProvider.h"
#include "platform/ZvBitmap.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::test {

// A 24-bit picture: w x h pixels, left half one colour and right half another, and a white
// top row so that flips and fits can be told apart.
struct TestPicture {
  BITMAPINFOHEADER header = {};
  std::vector<uint8_t> bits;  // bottom-up BGR rows padded to 4 bytes

  TestPicture() = default;
  TestPicture(int width, int height, uint32_t leftRgb, uint32_t rightRgb) {
    const size_t stride = static_cast<size_t>(zv::platform::DibStride(width, 24));
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(height));
    bits.assign(header.biSizeImage, 0);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bits.data() + stride * static_cast<size_t>(height - 1 - y);  // y from top
      for (int x = 0; x < width; ++x) {
        const uint32_t rgb = y == 0 ? 0xFFFFFFu : (x < width / 2 ? leftRgb : rightRgb);
        row[3 * x + 0] = static_cast<uint8_t>(rgb);
        row[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
      }
    }
  }

  bool EncodeInto(CZvImageJPEG* image) const {
    return image != nullptr && image->Create(&header, bits.data(), 66) == 1;
  }
};

struct MemorySession {
  ReportStamp stamp = {};
  std::vector<uint8_t> filters;  // 101-byte records
  std::vector<uint8_t> sensors;  // 108-byte records
  std::vector<uint8_t> events;   // 169-byte records
  std::shared_ptr<TestPicture> background;
  std::map<int64_t, TestPicture> pictures;

  void AddFilter(uint8_t id, const char* name) {
    zv::archive::FilterRecord r;
    r.id = id;
    zv::archive::CutName(name, r.name);
    Append(filters, r, zv::archive::kFilterRecordSize);
  }
  void AddSensor(const char* name, float value1 = 0, float value2 = 0) {
    zv::archive::SensorRecord r;
    r.value1 = value1;
    r.value2 = value2;
    zv::archive::CutName(name, r.name);
    Append(sensors, r, zv::archive::kSensorRecordSize);
  }
  void AddEvent(const zv::archive::EventRecord& r) {
    Append(events, r, zv::archive::kEventRecordSize);
  }
  int EventCount() const {
    return static_cast<int>(events.size() / zv::archive::kEventRecordSize);
  }

 private:
  template <class Record>
  static void Append(std::vector<uint8_t>& to, const Record& r, size_t size) {
    const size_t at = to.size();
    to.resize(at + size);
    r.Encode(to.data() + at);
  }
};

class MemorySiteProvider : public CZvReportLoaderProvider {
 public:
  explicit MemorySiteProvider(const char* name) { SetName(name); }
  ~MemorySiteProvider() override { ReadCloseAll(); }

  // Adds a session; its date is listed when first used. Returns it for filling.
  MemorySession& AddSession(const ReportStamp& stamp) {
    m_sessions.push_back(std::make_unique<MemorySession>());
    m_sessions.back()->stamp = stamp;
    return *m_sessions.back();
  }

  // How many times each read on a fresh handle answers "nothing yet" before it delivers.
  std::atomic<int> stallPolls{0};
  std::atomic<int> doCalls{0};
  std::atomic<int> eventReads{0};
  std::atomic<int> pictureReads{0};

  int DoReadSite(int h, int64_t* position, char* names, int maxCount, int* count) override {
    ++doCalls;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Stalled(h, count)) return RESULT_MORE;
    return ReadSite(h, position, names, maxCount, count);
  }

  int DoReadSiteDate(int h, int64_t* position, ReportDate* out, int maxCount,
                     int* count) override {
    ++doCalls;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDate(h, position, out, maxCount, count);
    if (Stalled(h, count)) return RESULT_MORE;
    std::vector<ReportDate> dates;
    for (const auto& s : m_sessions) {
      bool seen = false;
      for (const ReportDate& d : dates) seen = seen || d == s->stamp.date;
      if (!seen) dates.push_back(s->stamp.date);
    }
    return Page(h, position, maxCount, count, dates.size(),
                [&](size_t i, int k) { out[k] = dates[i]; });
  }

  int DoReadSiteDateTime(int h, int64_t* position, ReportStamp* out, int maxCount,
                         int* count) override {
    ++doCalls;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDateTime(h, position, out, maxCount, count);
    if (Stalled(h, count)) return RESULT_MORE;
    const ReportDate date = GetHandleInfo(h) ? GetHandleInfo(h)->stamp.date : ReportDate{};
    std::vector<ReportStamp> stamps;
    for (const auto& s : m_sessions)
      if (s->stamp.date == date) stamps.push_back(s->stamp);
    return Page(h, position, maxCount, count, stamps.size(),
                [&](size_t i, int k) { out[k] = stamps[i]; });
  }

  int DoReadSiteDateTimeBackground(int h, CZvImageJPEG* image) override {
    ++doCalls;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDateTimeBackground(h, image);
    int none = 0;
    if (Stalled(h, &none)) return RESULT_MORE;
    const MemorySession* s = Session(h);
    if (s == nullptr || !s->background) return RESULT_FAILED;
    return s->background->EncodeInto(image) ? RESULT_DONE : RESULT_FAILED;
  }

  int DoReadSiteDateTimeFilterEvent(int h, int64_t* position, void* records, int maxCount,
                                    int* count) override {
    ++doCalls;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDateTimeFilterEvent(h, position, records, maxCount, count);
    return Records(h, position, records, maxCount, count, &MemorySession::filters,
                   zv::archive::kFilterRecordSize);
  }

  int DoReadSiteDateTimeFilterSource(int h, int64_t* position, void* records, int maxCount,
                                     int* count) override {
    ++doCalls;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDateTimeFilterSource(h, position, records, maxCount, count);
    return Records(h, position, records, maxCount, count, &MemorySession::sensors,
                   zv::archive::kSensorRecordSize);
  }

  int DoReadSiteDateTimeEvent(int h, int64_t* position, void* records, int maxCount,
                              int* count) override {
    ++doCalls;
    ++eventReads;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDateTimeEvent(h, position, records, maxCount, count);
    return Records(h, position, records, maxCount, count, &MemorySession::events,
                   zv::archive::kEventRecordSize);
  }

  int DoReadSiteDateTimeImage(int h, int64_t* number, CZvImageJPEG* image) override {
    ++doCalls;
    ++pictureReads;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (Routed(h)) return ReadSiteDateTimeImage(h, number, image);
    int none = 0;
    if (Stalled(h, &none)) return RESULT_MORE;
    const MemorySession* s = Session(h);
    if (s == nullptr) return RESULT_FAILED;
    auto found = s->pictures.find(*number);
    if (found == s->pictures.end()) return RESULT_FAILED;
    return found->second.EncodeInto(image) ? RESULT_DONE : RESULT_FAILED;
  }

 protected:
  void OnReadCreate(HandleInfo* record) override {
    m_stalls[HandleNumber(record)] = 0;  // a reused number starts over
  }

  // The lock every read runs under: a subclass that changes the data while it is read takes it.
  std::recursive_mutex& Lock() { return CZvReportLoaderClient::LinkLock(); }

 private:

  int HandleNumber(const HandleInfo* record) {
    for (auto* node = m_handles.GetHeadNode(); node; node = node->next)
      if (&node->value == record) return node->index;
    return -1;
  }

  // True while handle h is still to answer "nothing yet"; *count is then 0.
  bool Stalled(int h, int* count) {
    if (GetHandleInfo(h) == nullptr) return false;
    int& polls = m_stalls[h];
    if (polls >= stallPolls.load()) return false;
    ++polls;
    *count = 0;
    return true;
  }

  bool Routed(int h) {
    int providerHandle = -1;
    return GetHandleProvider(h, &providerHandle) != nullptr;
  }

  const MemorySession* Session(int h) {
    const HandleInfo* info = GetHandleInfo(h);
    if (info == nullptr) return nullptr;
    for (const auto& s : m_sessions)
      if (s->stamp == info->stamp) return s.get();
    return nullptr;
  }

  int Records(int h, int64_t* position, void* records, int maxCount, int* count,
              std::vector<uint8_t> MemorySession::*field, size_t size) {
    if (GetHandleInfo(h) == nullptr) return RESULT_BAD_HANDLE;
    if (Stalled(h, count)) return RESULT_MORE;
    const MemorySession* s = Session(h);
    if (s == nullptr) return RESULT_FAILED;
    const std::vector<uint8_t>& data = s->*field;
    return Page(h, position, maxCount, count, data.size() / size, [&](size_t i, int k) {
      memcpy(static_cast<uint8_t*>(records) + static_cast<size_t>(k) * size,
             data.data() + i * size, size);
    });
  }

  template <class Fill>
  int Page(int h, int64_t* position, int maxCount, int* count, size_t total, Fill fill) {
    if (GetHandleInfo(h) == nullptr) return RESULT_BAD_HANDLE;
    *count = 0;
    while (*count < maxCount && static_cast<size_t>(*position) < total) {
      fill(static_cast<size_t>(*position), *count);
      ++*count;
      ++*position;
    }
    return static_cast<size_t>(*position) >= total ? RESULT_DONE : RESULT_MORE;
  }

  std::vector<std::unique_ptr<MemorySession>> m_sessions;
  std::map<int, int> m_stalls;  // handle -> "nothing yet" answers given since it was opened
};

}  // namespace zv::test
