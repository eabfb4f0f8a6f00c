// The vocabulary of the read API, shared by readers, providers, the report protocol and the
// browser: handle types, result codes and the client's record of one open handle.
#pragma once

#include <cstdint>

#include "format/ReportFormat.h"

class CZvReportLoaderProvider;

// Handle types: what a handle reads.
constexpr int READ_SITE = 0;
constexpr int READ_SITE_DATE = 1;
constexpr int READ_SITE_DATE_TIME = 2;
constexpr int READ_SITE_DATE_TIME_BACKGROUND = 3;
constexpr int READ_SITE_DATE_TIME_FILTER_EVENT = 4;
constexpr int READ_SITE_DATE_TIME_FILTER_SOURCE = 5;
constexpr int READ_SITE_DATE_TIME_EVENT = 6;
constexpr int READ_SITE_DATE_TIME_IMAGE = 7;

// Results of every read operation (they travel in the report protocol too).
constexpr int RESULT_NO_PROVIDER = 1;
constexpr int RESULT_FAILED = 2;
constexpr int RESULT_DONE = 3;
constexpr int RESULT_MORE = 4;
constexpr int RESULT_BAD_PARAMETER = 5;
constexpr int RESULT_BAD_HANDLE = 6;
constexpr int RESULT_NO_HANDLE = 8;

// The size of a site path or name slot, terminator included.
constexpr int kSiteSlotSize = 260;

// A loader client's record of one handle; the index in the client's table is the handle number.
struct HandleInfo {
  int inUse = 0;
  int type = 0;
  char path[kSiteSlotSize] = {};
  ReportStamp stamp = {};
  int parent = -1;          // the routing client's handle, -1 for a reader's own open
  int providerHandle = -1;  // the handle the provider gave back, -1 while none
  CZvReportLoaderProvider* provider = nullptr;
  uintptr_t context = 0;  // owned by the table's class, set in OnReadCreate, released in OnReadClose
};
