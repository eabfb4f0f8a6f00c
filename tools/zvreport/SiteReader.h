// The tool's reader: a loader client linked to every site the station knows, reading through
// the read API as the report dialog does. Reads poll while a site answers "more, but nothing
// yet" (a remote site still fetching), up to a deadline. Used on the tool's main thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "clientprovider/ZvReportLoaderClient.h"

class CZvImageJPEG;

namespace zv::tool {

class SiteReader : public CZvReportLoaderClient {
 public:
  explicit SiteReader(std::chrono::milliseconds timeout) : m_timeout(timeout) {}
  ~SiteReader() override { ReadCloseAll(); }

  void OnUpdate(int, int, const ReportStamp*) override {}
  void OnNotify(int) override {}
  void OnNotifyEx(int, int) override {}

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
  template <class Step>
  int Run(int type, const std::string& path, const ReportStamp* stamp, Step step);

  std::chrono::milliseconds m_timeout;
};

// A one-line explanation of a failed read.
std::string DescribeResult(int result);

}  // namespace zv::tool
