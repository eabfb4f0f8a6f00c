#include "read/SiteReader.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace zv::read {
namespace {
constexpr int kPage = 256;
// Steps a read takes, without waiting, once its site was given up at the deadline.
constexpr int kLateSteps = 2;
}  // namespace

std::string DescribeResult(int result) {
  switch (result) {
    case RESULT_NO_PROVIDER: return "no such site";
    case RESULT_FAILED: return "no such data (unknown date, session or picture, or unreadable)";
    case RESULT_MORE: return "timed out waiting for the data";
    case RESULT_BAD_PARAMETER: return "invalid arguments";
    case RESULT_BAD_HANDLE: return "the site closed the read";
    case RESULT_NO_HANDLE: return "out of read handles";
    default: return "read failed with result " + std::to_string(result);
  }
}

void SiteReader::Notice() {
  {
    std::lock_guard<std::mutex> lock(m_noticeLock);
    ++m_notices;
  }
  m_noticed.notify_all();
}

uint64_t SiteReader::Notices() {
  std::lock_guard<std::mutex> lock(m_noticeLock);
  return m_notices;
}

bool SiteReader::WaitForNotice(uint64_t seen, Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_noticeLock);
  return m_noticed.wait_until(lock, until, [&] { return m_notices != seen; });
}

std::chrono::milliseconds SiteReader::NextRetry(std::chrono::milliseconds retry,
                                                bool noticed) const {
  return noticed ? m_retry.first : std::min(retry * 2, m_retry.most);
}

SiteReader::Clock::time_point SiteReader::WaitEnd(std::chrono::milliseconds wait) const {
  const auto now = Clock::now();
  return m_deadline - now < wait ? m_deadline : now + wait;
}

bool SiteReader::WaitUntil(const std::function<bool()>& condition, Clock::time_point until) {
  std::chrono::milliseconds retry = m_retry.first;
  while (true) {
    const uint64_t notices = Notices();
    if (condition()) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    retry = NextRetry(retry, WaitForNotice(notices, std::min(until, now + retry)));
  }
}

template <class Step>
int SiteReader::Run(int type, const std::string& path, const ReportStamp* stamp, Step step) {
  int handle = -1;
  int result = ReadCreate(type, path.c_str(), stamp, &handle, -1);
  if (result != RESULT_DONE) return result;
  result = Drive(handle, type, path, step);
  ReadClose(handle);
  return result;
}

template <class Step>
int SiteReader::Drive(int handle, int type, const std::string& path, Step step) {
  // Lists and records come in pages; a picture or a background whole or not at all.
  const bool paged = type != READ_SITE_DATE_TIME_BACKGROUND && type != READ_SITE_DATE_TIME_IMAGE;
  auto deadline = WaitEnd(m_timeout);
  std::chrono::milliseconds retry = m_retry.first;
  bool any = false;
  bool away = false;
  // Steps that found nothing after the site was given up at the deadline: its cache answers
  // at the next one or the one after (a request it had sent is dropped first).
  int late = 0;
  int result = RESULT_MORE;
  while (true) {
    Progress progress;
    // Both before the call: a notice or a connection change while it runs is not missed.
    const uint64_t notices = Notices();
    const SiteWatch::Mark before = m_site.Take();
    result = step(handle, &progress);
    const auto now = Clock::now();
    any = any || progress.progressed;
    if (progress.whole) return result;
    if (progress.progressed) {
      deadline = WaitEnd(m_timeout);
      retry = m_retry.first;
    }
    // The site was away for some of the call: the answer is its cache's ("failed", or "done"
    // at the end of a list). The provider keeps the handle across a reconnect, so the read
    // goes on from the position reached.
    const bool cacheAnswer = result == RESULT_FAILED || (paged && result == RESULT_DONE);
    away = cacheAnswer && !m_site.Held(before);
    if (away && (!m_site.WaitWhileAway() || now >= deadline)) {
      m_site.NoteCacheOnly();
      break;
    }
    if (!away && result != RESULT_MORE) break;
    if (progress.progressed) continue;
    if (now >= deadline) {
      if (deadline != m_deadline || !m_site.GiveUp() || ++late > kLateSteps) return result;
      continue;
    }
    retry = NextRetry(retry, WaitForNotice(notices, std::min(deadline, now + retry)));
  }
  // A paged read that failed at the end of a cache: the cache of this station's site while it
  // was away, or a relay's, for a site it could not reach (any list it fails; records only
  // with some sent, or once its site was found out of reach: otherwise they are unreadable).
  if (paged && result == RESULT_FAILED &&
      (away || type <= READ_SITE_DATE_TIME || any || m_site.CacheOnly())) {
    if (!away) m_site.NoteUnreached(path);
    result = RESULT_DONE;
  }
  return result;
}

int SiteReader::Sites(const std::string& path, std::vector<std::string>* out) {
  int64_t position = 0;
  std::vector<char> names(kPage * kSiteSlotSize);
  return Run(READ_SITE, path, nullptr, [&](int handle, Progress* progress) {
    int count = 0;
    int result = ReadSite(handle, &position, names.data(), kPage, &count);
    for (int i = 0; i < count; ++i) out->emplace_back(names.data() + i * kSiteSlotSize);
    progress->progressed = count > 0;
    return result;
  });
}

int SiteReader::Dates(const std::string& site, std::vector<ReportDate>* out) {
  int64_t position = 0;
  ReportDate page[kPage];
  return Run(READ_SITE_DATE, site, nullptr, [&](int handle, Progress* progress) {
    int count = 0;
    int result = ReadSiteDate(handle, &position, page, kPage, &count);
    out->insert(out->end(), page, page + count);
    progress->progressed = count > 0;
    return result;
  });
}

int SiteReader::Sessions(const std::string& site, const ReportDate& date,
                         std::vector<ReportStamp>* out) {
  int64_t position = 0;
  ReportStamp stamp{date, 0, 0, 0};
  ReportStamp page[kPage];
  return Run(READ_SITE_DATE_TIME, site, &stamp,
             [&](int handle, Progress* progress) {
               int count = 0;
               int result = ReadSiteDateTime(handle, &position, page, kPage, &count);
               out->insert(out->end(), page, page + count);
               progress->progressed = count > 0;
               return result;
             });
}

int SiteReader::ReadRecordPage(int type, int handle, int64_t* position, void* records,
                               int maxCount, int* count) {
  if (type == READ_SITE_DATE_TIME_FILTER_EVENT)
    return ReadSiteDateTimeFilterEvent(handle, position, records, maxCount, count);
  if (type == READ_SITE_DATE_TIME_FILTER_SOURCE)
    return ReadSiteDateTimeFilterSource(handle, position, records, maxCount, count);
  return ReadSiteDateTimeEvent(handle, position, records, maxCount, count);
}

int SiteReader::Records(int type, const std::string& site, const ReportStamp& stamp,
                        size_t recordSize, std::vector<uint8_t>* out, int64_t first,
                        int64_t count) {
  constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
  if (first < 0) return RESULT_BAD_PARAMETER;
  const int64_t end = count < 0 || count > kNoEnd - first ? kNoEnd : first + count;
  if (first == end) return RESULT_DONE;
  int64_t position = first;
  // Every byte of the page that is copied out was read into it: it is never cleared.
  const auto page = std::make_unique_for_overwrite<uint8_t[]>(kPage * recordSize);
  return Run(type, site, &stamp, [&](int handle, Progress* progress) {
    const int wanted = static_cast<int>(std::min<int64_t>(kPage, end - position));
    int got = 0;
    const int result = ReadRecordPage(type, handle, &position, page.get(), wanted, &got);
    out->insert(out->end(), page.get(), page.get() + got * recordSize);
    progress->progressed = got > 0;
    progress->whole = position >= end;  // every record asked for is read
    return progress->whole ? RESULT_DONE : result;
  });
}

int SiteReader::RecordCount(int type, const std::string& site, const ReportStamp& stamp,
                            size_t recordSize, int64_t* total, int64_t held, int64_t beyond) {
  if (held < 0 || (beyond >= 0 && beyond < held)) return RESULT_BAD_PARAMETER;
  int handle = -1;
  int result = ReadCreate(type, site.c_str(), &stamp, &handle, -1);
  if (result != RESULT_DONE) return result;
  std::vector<uint8_t> record(recordSize);
  // Whether a record lies at position `at`: a read of one record there.
  bool found = false;
  auto probe = [&](int64_t at) {
    int64_t position = at;
    result = Drive(handle, type, site, [&](int h, Progress* progress) {
      int got = 0;
      const int read = ReadRecordPage(type, h, &position, record.data(), 1, &got);
      progress->progressed = progress->whole = got > 0;
      return got > 0 ? RESULT_DONE : read;
    });
    found = position > at;
    return result == RESULT_DONE;
  };
  // Records lie below `low`; none at `high` once it is known.
  int64_t low = held;
  int64_t high = beyond;
  for (int64_t stride = 1; high < 0; stride = std::min(stride * 2, int64_t{1} << 40)) {
    const int64_t at = low + stride - 1;
    if (!probe(at)) break;
    if (found) low = at + 1;
    else high = at;
  }
  while (result == RESULT_DONE && low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (!probe(middle)) break;
    if (found) low = middle + 1;
    else high = middle;
  }
  ReadClose(handle);
  if (result == RESULT_DONE) *total = low;
  return result;
}

int SiteReader::Picture(const std::string& site, const ReportStamp& stamp, int64_t number,
                        CZvImageJPEG* image) {
  return Run(READ_SITE_DATE_TIME_IMAGE, site, &stamp,
             [&](int handle, Progress*) {
               int64_t n = number;
               return ReadSiteDateTimeImage(handle, &n, image);
             });
}

int SiteReader::Background(const std::string& site, const ReportStamp& stamp,
                           CZvImageJPEG* image) {
  return Run(READ_SITE_DATE_TIME_BACKGROUND, site, &stamp,
             [&](int handle, Progress*) { return ReadSiteDateTimeBackground(handle, image); });
}

}  // namespace zv::read
