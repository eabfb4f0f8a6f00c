// The tool's reader: a loader client linked to every site the station knows, reading through
// the read API as the report dialog does. Reads poll while a site answers "more, but nothing
// yet" (a remote site still fetching), until nothing new has come for the timeout. An answer
// a remote site's cache gave alone while the site was away is not taken as the end: a site
// that was reached is waited for (up to the timeout) and the read goes on from where it
// stopped once the site is back; otherwise the answer stands and the watch notes it as
// possibly incomplete. So does a list that a relay answers "failed": it could not reach the
// site behind it and sent what its cache holds. Used on the tool's main thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "SiteWatch.h"
#include "clientprovider/ZvReportLoaderClient.h"

class CZvImageJPEG;

namespace zv::tool {

class SiteReader : public CZvReportLoaderClient {
 public:
  explicit SiteReader(std::chrono::milliseconds timeout) : m_timeout(timeout) {}
  ~SiteReader() override {
    ReadCloseAll();
    Unlink(nullptr);  // before any part goes: a remote site's thread may notify meanwhile
  }

  void OnUpdate(int, int, const ReportStamp*) override {}
  void OnNotify(int) override {}
  void OnNotifyEx(int, int) override {}

  // The site the next reads go to (the first component of their paths).
  void Watch(const SiteWatch& site) { m_site = site; }
  const SiteWatch& Site() const { return m_site; }

  // Each reads a whole enumeration and returns the last result: RESULT_DONE on success,
  // RESULT_MORE when the deadline passed first, or the error result.
  int Sites(const std::string& path, std::vector<std::string>* out);
  int Dates(const std::string& site, std::vector<ReportDate>* out);
  int Sessions(const std::string& site, const ReportDate& date, std::vector<ReportStamp>* out);
  // Records of `type` (filters, sensors or events) as raw bytes of recordSize each.
  int Records(int type, const std::string& site, const ReportStamp& stamp, size_t recordSize,
              std::vector<uint8_t>* out);
  int Picture(const std::string& site, const ReportStamp& stamp, int64_t number,
              CZvImageJPEG* image);
  int Background(const std::string& site, const ReportStamp& stamp, CZvImageJPEG* image);

 private:
  // Opens a handle, runs `step` until it is not "more" or the deadline passes, closes it.
  // The answer of a site's cache alone while the site is away ("failed", or "done" at the end
  // of an enumeration) ends the read only when the site is not waited for. A paged read that
  // ends "failed" with what a cache holds (the site away here, or out of a relay's reach)
  // gives RESULT_DONE, noted in the watch as possibly incomplete.
  template <class Step>
  int Run(int type, const std::string& path, const ReportStamp* stamp, Step step);

  std::chrono::milliseconds m_timeout;
  SiteWatch m_site;
};

// A one-line explanation of a failed read.
std::string DescribeResult(int result);

}  // namespace zv::tool
