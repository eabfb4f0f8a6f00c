/*
 * Reads lists, records and pictures of a site through handles of the read API and waits for data
 * that is still on its way. The public methods differ only in the call they make for one step; Run
 * opens the handle, repeats that step, decides when the answer is final and closes the handle. The
 * watch in m_site tells Run whether an answer came while the site was connected, so Watch has to
 * name the site before its reads. Run also notes there when a result may be incomplete, which
 * callers can look up after the read.
 */
#include "SiteReader.h"

#include <thread>

namespace zv::tool {
namespace {
// Entries asked for in one call; the page buffers below are sized by it.
constexpr int kPage = 256;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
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

// The step makes one read call and sets *progressed when it brought something new. It may run many
// times on the same handle, so it has to keep its own position between calls.
template <class Step>
int SiteReader::Run(int type, const std::string& path, const ReportStamp* stamp, Step step) {
  int handle = -1;
  // When this fails the read ends at once, and ReadClose is not called.
  int result = ReadCreate(type, path.c_str(), stamp, &handle, -1);
  if (result != RESULT_DONE) return result;
  // A background or an image is one answer, so "done" for it is complete even from a cache; for a
  // list, "done" may only mean the end of what the cache holds.
  const bool paged = type != READ_SITE_DATE_TIME_BACKGROUND && type != READ_SITE_DATE_TIME_IMAGE;
  auto deadline = std::chrono::steady_clock::now() + m_timeout;
  bool any = false;
  bool away = false;
  while (true) {
    bool progressed = false;
    // Taken before the step, so a connection lost and regained during the call still shows as a
    // change.
    const SiteWatch::Mark before = m_site.Take();
    result = step(handle, &progressed);
    any = any || progressed;
    const auto now = std::chrono::steady_clock::now();
    // The timeout measures silence, not the whole read: with 30 s, a page arriving at 25 s moves
    // the deadline to 55 s.
    if (progressed) deadline = now + m_timeout;
    // The site was away for some of the call: the answer is its cache's. The provider keeps
    // the handle across a reconnect, so the read goes on from the position reached.
    const bool cacheAnswer = result == RESULT_FAILED || (paged && result == RESULT_DONE);
    away = cacheAnswer && !m_site.Held(before);
    // If the wait succeeds in time, the loop goes round again on the same handle; otherwise the
    // cache's answer stands and is noted.
    if (away && (!m_site.WaitWhileAway() || now >= deadline)) {
      m_site.NoteCacheOnly();
      break;
    }
    if (!away && result != RESULT_MORE) break;
    // After a page with entries the next one is asked for at once; only an empty answer checks the
    // deadline and pauses.
    if (!progressed) {
      if (now >= deadline) break;
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  ReadClose(handle);
  // A paged read that failed at the end of a cache: the cache of this station's site while it
  // was away, or a relay's, for a site it could not reach (any list it fails; records only
  // with some sent, or once its site was found out of reach: otherwise they are unreadable).
  if (paged && result == RESULT_FAILED &&
      (away || type <= READ_SITE_DATE_TIME || any || m_site.CacheOnly())) {
    // When the site was away the loop has already noted it, so only the relay's case is noted
    // here.
    if (!away) m_site.NoteUnreached(path);
    result = RESULT_DONE;
  }
  return result;
}

int SiteReader::Sites(const std::string& path, std::vector<std::string>* out) {
  // The position lives outside the step, so each call goes on where the last one stopped, also
  // after a reconnect.
  int64_t position = 0;
  std::vector<char> names(kPage * kSiteSlotSize);
  return Run(READ_SITE, path, nullptr, [&](int handle, bool* progressed) {
    int count = 0;
    int result = ReadSite(handle, &position, names.data(), kPage, &count);
    // Names lie in slots of fixed size, each read up to its terminating zero: entry 2 starts at 2
    // * kSiteSlotSize.
    for (int i = 0; i < count; ++i) out->emplace_back(names.data() + i * kSiteSlotSize);
    *progressed = count > 0;
    return result;
  });
}

int SiteReader::Dates(const std::string& site, std::vector<ReportDate>* out) {
  int64_t position = 0;
  ReportDate page[kPage];
  return Run(READ_SITE_DATE, site, nullptr, [&](int handle, bool* progressed) {
    int count = 0;
    int result = ReadSiteDate(handle, &position, page, kPage, &count);
    // Entries are added whatever the result, so what came before an error or a timeout stays in
    // *out, which is not cleared first.
    out->insert(out->end(), page, page + count);
    *progressed = count > 0;
    return result;
  });
}

int SiteReader::Sessions(const std::string& site, const ReportDate& date,
                         std::vector<ReportStamp>* out) {
  int64_t position = 0;
  // The read is for a whole day, so the time is left at zero.
  ReportStamp stamp{date, 0, 0, 0};
  ReportStamp page[kPage];
  return Run(READ_SITE_DATE_TIME, site, &stamp, [&](int handle, bool* progressed) {
    int count = 0;
    int result = ReadSiteDateTime(handle, &position, page, kPage, &count);
    out->insert(out->end(), page, page + count);
    *progressed = count > 0;
    return result;
  });
}

int SiteReader::Records(int type, const std::string& site, const ReportStamp& stamp,
                        size_t recordSize, std::vector<uint8_t>* out) {
  int64_t position = 0;
  // recordSize has to be the size of one record of this type, as the read call is told only the
  // number of records.
  std::vector<uint8_t> page(kPage * recordSize);
  return Run(type, site, &stamp, [&](int handle, bool* progressed) {
    int count = 0, result;
    if (type == READ_SITE_DATE_TIME_FILTER_EVENT)
      result = ReadSiteDateTimeFilterEvent(handle, &position, page.data(), kPage, &count);
    else if (type == READ_SITE_DATE_TIME_FILTER_SOURCE)
      result = ReadSiteDateTimeFilterSource(handle, &position, page.data(), kPage, &count);
    else
      result = ReadSiteDateTimeEvent(handle, &position, page.data(), kPage, &count);
    // Only the filled part of the page is copied: 3 records of 40 bytes add 120 bytes.
    out->insert(out->end(), page.begin(), page.begin() + static_cast<long>(count * recordSize));
    *progressed = count > 0;
    return result;
  });
}

int SiteReader::Picture(const std::string& site, const ReportStamp& stamp, int64_t number,
                        CZvImageJPEG* image) {
  return Run(READ_SITE_DATE_TIME_IMAGE, site, &stamp,
             [&](int handle, bool* progressed) {
               *progressed = false;
               // The call gets a pointer to the number, so each try starts from a fresh copy and
               // asks for the same picture.
               int64_t n = number;
               return ReadSiteDateTimeImage(handle, &n, image);
             });
}

int SiteReader::Background(const std::string& site, const ReportStamp& stamp,
                           CZvImageJPEG* image) {
  return Run(READ_SITE_DATE_TIME_BACKGROUND, site, &stamp,
             [&](int handle, bool* progressed) {
               *progressed = false;
               // No progress is reported, so the timeout runs from the start of the read.
               return ReadSiteDateTimeBackground(handle, image);
             });
}

}  // namespace zv::tool
