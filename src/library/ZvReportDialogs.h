// CZvReportDialogs: the report browser and the setup dialog as the storage root sees them.
// Owned by the storage root; every member is called on the host's user-interface thread,
// except ReportReader, which the root's controlling thread uses to link the browser to its
// sites.
//
// Where they come from, so that libzvreport.so and the headless tool never load Qt:
// - libzvreport.so: its CreateReportDialogs (ZvReportDialogsLoader.cpp) loads the dialog
//   plugin "zvreport/libzvreport-dialogs.so" from the library's own folder (package
//   zvreport-browser) and asks its one exported function, ZvReportDialogsCreate, for the
//   dialogs. The plugin carries the core and the UI itself; its logger hands its lines to the
//   library's. Without the plugin the dialog calls fail and log why, naming the package.
// - a program that links the UI objects itself (the tests, the browser, the plugin): the
//   Qt CreateReportDialogs of src/ui replaces the default.
// - anything else (the tool, a build without the UI): the weak default, no dialogs.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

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

// Makes the dialogs of this process; null, with the reason for the log in *why, when it has
// none.
std::unique_ptr<CZvReportDialogs> CreateReportDialogs(std::string* why);

// The dialog plugin's entry. The plugin and the library share objects (the browser's reader
// is linked to the library's sites), so they must come from the same build: the plugin
// refuses a library of another version. The caller owns the result; null when refused.
struct ZvReportDialogsHost {
  const char* version;  // the library's zv::foundation::Version()
  int (*log)(int level, int kind, const void* object, const char* function, const char* format,
             va_list args);
  int logLevel;
  int logFlags;
};
constexpr const char* kReportDialogsPlugin = "zvreport/libzvreport-dialogs.so";
constexpr const char* kReportDialogsEntry = "ZvReportDialogsCreate";
extern "C" CZvReportDialogs* ZvReportDialogsCreate(const ZvReportDialogsHost* host);
