// CZvReportDialogs: the report browser and the setup dialog as the storage root sees them.
// The Qt implementation lives in the UI library and replaces the default factory; a build
// without the UI has no dialogs (CreateReportDialogs returns null). Owned by the storage root;
// every member is called on the host's user-interface thread, except ReportReader, which the
// root's controlling thread uses to link the browser to its sites.
#pragma once

#include <memory>

#include "zvreport/PlatformTypes.h"

class CZvReportLoaderClient;
class CZvReportSiteList;

class CZvReportDialogs {
 public:
  virtual ~CZvReportDialogs() = default;

  // The report browser's reader, linked to every site in the storage root's Create.
  virtual CZvReportLoaderClient* ReportReader() = 0;
  virtual int ReportCreate(HWND parent) = 0;
  virtual int ReportDoModal(HWND parent) = 0;
  virtual void ReportDestroy() = 0;
  // Edits siteList modally; the dialog result.
  virtual int SetupDoModal(HWND parent, CZvReportSiteList& siteList) = 0;
};

// Makes the dialogs of this build: null without the UI library.
std::unique_ptr<CZvReportDialogs> CreateReportDialogs();
