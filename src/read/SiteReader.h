// A reader of history: a loader client linked to every site the station knows, reading through
// the read API as the report dialog does. A read a site answers "more, but nothing yet" (a
// remote site still fetching) sleeps until a provider's update notice (a response placed in a
// cache, a connection that changed) and then reads on. Since a remote site sends the paced
// repeat of a request only when it is read again, a read also comes back on its own after a
// retry interval that grows as the site's pacing does; it gives up when nothing new has come
// for the timeout. An answer a remote site's cache gave alone while the site was away is not
// taken as the end: a site that was reached is waited for (up to the timeout) and the read
// goes on from where it stopped once the site is back; otherwise the answer stands and the
// watch notes it as possibly incomplete. So does a list that a relay answers "failed": it
// could not reach the site behind it and sent what its cache holds.
//
// Threads: one thread at a time reads (the one that owns or borrowed the reader). The notices
// (OnUpdate, OnNotify, OnNotifyEx) come on the providers' threads, socket threads among them;
// they only count up m_notices under m_noticeLock and wake the reader. The count is taken
// before each read call, so that a notice raised while the call runs is not missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clientprovider/ZvReportLoaderClient.h"
#include "read/SiteWatch.h"
#include "remote/RepeatPacer.h"

class CZvImageJPEG;

namespace zv::read {

// How long a read that found nothing new waits for a notice before it reads again anyway:
// `first`, doubled after each wait in vain up to `most`, back to `first` after a notice. By
// default the pace at which a remote site repeats a request answered "more" with nothing.
struct ReadRetry {
  std::chrono::milliseconds first{CZvRepeatPacer::kFirstDelayMs};
  std::chrono::milliseconds most{CZvRepeatPacer::kMostDelayMs};
};

class SiteReader : public CZvReportLoaderClient {
 public:
  using Retry = ReadRetry;

  explicit SiteReader(std::chrono::milliseconds timeout, Retry retry = {})
      : m_timeout(timeout), m_retry(retry) {}
  ~SiteReader() override {
    ReadCloseAll();
    Unlink(nullptr);  // before any part goes: a remote site's thread may notify meanwhile
  }

  void OnUpdate(int, int, const ReportStamp*) override { Notice(); }
  void OnNotify(int) override { Notice(); }
  void OnNotifyEx(int, int) override { Notice(); }

  std::chrono::milliseconds Timeout() const { return m_timeout; }
  // One deadline for every read from now on (a command's whole run): no read waits beyond it,
  // however much came before. When it passes while a remote site still owes an answer, the
  // site answers from its cache alone from then on (SiteWatch::GiveUp), as an unreachable site
  // does. Without one (the default), a read waits up to the timeout after its last progress.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
  // The end of a wait of `wait` that starts now: the deadline when it comes first.
  std::chrono::steady_clock::time_point WaitEnd(std::chrono::milliseconds wait) const;
  // The site the next reads go to (the first component of their paths).
  void Watch(const SiteWatch& site) { m_site = site; }
  const SiteWatch& Site() const { return m_site; }
  // Waits until condition holds, looking again at each notice (and at each retry), up to
  // `until`; whether it holds.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::steady_clock::time_point until);

  // Each reads a whole enumeration and returns the last result: RESULT_DONE on success,
  // RESULT_MORE when the deadline passed first, or the error result.
  int Sites(const std::string& path, std::vector<std::string>* out);
  int Dates(const std::string& site, std::vector<ReportDate>* out);
  int Sessions(const std::string& site, const ReportDate& date, std::vector<ReportStamp>* out);
  // Records of `type` (filters, sensors or events) as raw bytes of recordSize each: those at
  // read positions first to first + count - 1 (count < 0: to the end), no others.
  int Records(int type, const std::string& site, const ReportStamp& stamp, size_t recordSize,
              std::vector<uint8_t>* out, int64_t first = 0, int64_t count = -1);
  // The number of records of `type` in the session, found by reading one record at chosen
  // positions (a read past the end finds none): strides that double from `held` on until
  // one finds none, then halving, about 2 log2(n) such reads. The caller may know that there
  // are records below position `held` and none at position `beyond` (-1: not known).
  int RecordCount(int type, const std::string& site, const ReportStamp& stamp,
                  size_t recordSize, int64_t* total, int64_t held = 0, int64_t beyond = -1);
  int Picture(const std::string& site, const ReportStamp& stamp, int64_t number,
              CZvImageJPEG* image);
  int Background(const std::string& site, const ReportStamp& stamp, CZvImageJPEG* image);

 private:
  using Clock = std::chrono::steady_clock;

  // What one step of a read brought: something new (the deadline starts over), or the whole
  // answer, which stands whatever the site's connection did meanwhile.
  struct Progress {
    bool progressed = false;
    bool whole = false;
  };

  // Opens a handle, drives `step` on it, closes it.
  template <class Step>
  int Run(int type, const std::string& path, const ReportStamp* stamp, Step step);
  // Runs `step` on a handle of `type` at `path` until it is not "more" or the deadline
  // passes. The answer of a site's cache alone while the site is away ("failed", or "done" at
  // the end of a list) ends the read only when the site is not waited for. A paged read that
  // ends "failed" with what a cache holds (the site away here, or out of a relay's reach)
  // gives RESULT_DONE, noted in the watch as possibly incomplete.
  template <class Step>
  int Drive(int handle, int type, const std::string& path, Step step);
  // One page of session records of `type`.
  int ReadRecordPage(int type, int handle, int64_t* position, void* records, int maxCount,
                     int* count);

  void Notice();
  uint64_t Notices();
  // Sleeps until a notice beyond `seen` or until `until`; true when one came.
  bool WaitForNotice(uint64_t seen, Clock::time_point until);
  // The wait before the next look, and the one after it (noticed: the last wait was woken).
  std::chrono::milliseconds NextRetry(std::chrono::milliseconds retry, bool noticed) const;

  const std::chrono::milliseconds m_timeout;
  const Retry m_retry;
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
  SiteWatch m_site;

  std::mutex m_noticeLock;
  std::condition_variable m_noticed;
  uint64_t m_notices = 0;  // guarded by m_noticeLock
};

// A one-line explanation of a failed read.
std::string DescribeResult(int result);

}  // namespace zv::read
