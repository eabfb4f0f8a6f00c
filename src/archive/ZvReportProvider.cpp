/*
 * Connects the host's store calls and the readers' read calls to the parts that do the work. A
 * store goes to m_writer and, once it has succeeded, is announced to the readers through Notify. A
 * read has its arguments checked, then passes through ReadFrame, which routes it to a linked
 * provider or runs it on m_reader after letting go of the handle-table lock. m_history supplies
 * the time for session stamps and the body of the history thread. Create sets name, root and
 * retention before it stamps a session and starts that thread.
 */
#include "archive/ZvReportProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clientprovider/ZvReportStorageClient.h"
#include "foundation/ZvLogger.h"
#include "platform/Directory.h"
#include "platform/Event.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::archive;
using zv::platform::PathAppend;

namespace {

constexpr size_t kPath = zv::platform::kMaxPath;
// Room kept after the archive root for the longest name below it:
// "/DATE_yyy_mm_dd/TIME_hh_mm_ss/image00000000/image000.jpg" and a terminator.
constexpr size_t kRootReserve = 64;

// snprintf returns the length it wanted to write, so n == kPath already means one character was
// cut. On false, out holds the shortened text.
bool CopyPath(char* out, const char* in) {
  int n = snprintf(out, kPath, "%s", in);
  return n >= 0 && static_cast<size_t>(n) < kPath;
}

// A refused call returns before the callers zero *count, so *count then keeps its old value.
bool PagedArgumentsValid(const int64_t* position, const void* out, int maxCount,
                         const int* count) {
  return position != nullptr && *position >= 0 && out != nullptr && maxCount >= 1 &&
         count != nullptr;
}

}  // namespace

CZvReportProvider::CZvReportProvider() {
  // m_history and m_writer were given m_root in their initialisers, before this line fills it, so
  // their constructors must not read its text.
  CopyPath(m_root, "/REPORT");
  m_reader.SetRoot(m_root);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportProvider::CZvReportProvider", "");
}

CZvReportProvider::~CZvReportProvider() {
  {
    // Each link lock is released before the thread is stopped below. The history thread takes the
    // storage-link lock to ask the host, so waiting for it with that lock held could block both.
    std::lock_guard<std::recursive_mutex> guard(ClientLink::LinkLock());
    ClientLink::Unlink(nullptr);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
    CZvReportStorageProvider::Unlink(nullptr);
  }
  // Must run here, not in a base destructor: the thread uses m_history, and closing handles calls
  // OnReadClose, which needs m_reader.
  ReadCloseAll();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportProvider::~CZvReportProvider", "");
}

int CZvReportProvider::Create(const char* name, const char* root, int retentionDays) {
  if (!OpenForReading(name, root)) return 0;
  m_history.SetRetention(retentionDays);
  m_history.GetSpace().SetRoot(m_root);
  m_history.RemoveStaleTemporaries();
  if (!DoReset()) return 0;
  if (!m_startHistoryThread) return 1;
  // If the thread does not start, Create returns 0 although the session is already stamped.
  return CThread::Create(0);
}

int CZvReportProvider::OpenForReading(const char* name, const char* root) {
  if (!SetName(name)) return 0;
  // The longest name takes 56 characters, 60 while a picture is written as image000.jpg.tmp, and
  // 61 with the terminator, which fits the reserve of 64. A refused root leaves the earlier root
  // and thread as they were, but the name is already replaced.
  if (root == nullptr || root[0] == '\0' || strlen(root) + kRootReserve > kPath) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::Create",
                   "Invalid archive root <%s>", root ? root : "(null)");
    return 0;
  }
  CThread::Stop(1);  // a history thread of an earlier Create reads the root
  std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
  CopyPath(m_root, root);
  m_reader.SetRoot(m_root);
  return 1;
}

void CZvReportProvider::SetClockForTest(LocalClock clock, NextRunRule nextRun) {
  m_history.SetClockForTest(std::move(clock), std::move(nextRun));
}

// The storage link and m_writer are left alone, so stores still succeed afterwards.
void CZvReportProvider::ReadCloseAll() {
  CThread::Stop(1);
  CZvReportLoaderClient::ReadCloseAll();
}

// The stamp points into m_writer, so a client that needs it after the callback must copy it.
void CZvReportProvider::Notify(int code) { OnUpdate(code, 0, &m_writer.SessionStamp()); }

// ---------------------------------------------------------------------------------------------
// Write side

int CZvReportProvider::DoReset() { return m_writer.Reset(m_history.Now()); }

// Runs from inside the first store of a session, so readers get READ_SITE_DATE_TIME before the
// code of the record itself.
void CZvReportProvider::OnSessionOpened() {
  std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
  CallSessionStart();
  Notify(READ_SITE_DATE_TIME);
}

int CZvReportProvider::DoWriteFilterSource(const SensorRecord* record) {
  if (!m_writer.WriteFilterSource(record)) return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_SOURCE);
  return 1;
}

int CZvReportProvider::DoWriteFilterEvent(const FilterRecord* record) {
  if (!m_writer.WriteFilterEvent(record)) return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_EVENT);
  return 1;
}

int CZvReportProvider::DoWriteBackground(CZvImageJPEG& image) {
  if (!m_writer.WriteBackground(image)) return 0;
  Notify(READ_SITE_DATE_TIME_BACKGROUND);
  return 1;
}

// On success position receives the record's byte offset in event.dat: 0 for the first event, 169
// for the second. A failed store leaves it unchanged.
int CZvReportProvider::DoWriteEvent(const EventRecord* record, LARGE_INTEGER* position) {
  if (!m_writer.WriteEvent(record, position)) return 0;
  Notify(READ_SITE_DATE_TIME_EVENT);
  return 1;
}

// position is the offset DoWriteEvent gave, and the picture is listed in that event. With null the
// picture is saved but unlisted, and the next one reuses its number and overwrites it.
int CZvReportProvider::DoWriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) {
  if (!m_writer.WriteImage(image, position)) return 0;
  Notify(READ_SITE_DATE_TIME_IMAGE);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Read side

template <class Routed, class Local>
int CZvReportProvider::ReadFrame(int providerHandle, Routed routed, Local local) {
  zv::archive::ArchiveReader::Handle handle;
  {
    std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
    const HandleInfo* open = GetHandleInfo(providerHandle);
    if (open == nullptr) return RESULT_BAD_HANDLE;
    // -1 marks a handle this archive serves itself. A routed read runs entirely under the lock,
    // which is recursive, so the routed call may take it again.
    if (open->providerHandle != -1) return routed();
    // open must not be used beyond this block: without the lock another thread may close the
    // handle.
    m_reader.Begin(*open, &handle);
  }
  // The files are read without the lock, on the handle's state: the reads of other handles
  // (other readers) go on at the same time.
  return local(handle);
}

void CZvReportProvider::OnReadCreate(HandleInfo* record) { m_reader.Open(record); }

// Also closes the record file that the handle's reads have kept open.
void CZvReportProvider::OnReadClose(HandleInfo* record) { m_reader.Close(record); }

int CZvReportProvider::DoReadSite(int providerHandle, int64_t* position, char* names,
                                  int maxCount, int* count) {
  // The sites below the archive are the providers linked to its client side: none.
  return CZvReportLoaderClient::ReadSite(providerHandle, position, names, maxCount, count);
}

// position counts entries. With ten dates and maxCount 10, the first call returns RESULT_MORE and
// position 10, and the next returns RESULT_DONE with count 0: a full page doesn't prove that more
// follows.
int CZvReportProvider::DoReadSiteDate(int providerHandle, int64_t* position, ReportDate* dates,
                                      int maxCount, int* count) {
  if (!PagedArgumentsValid(position, dates, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDate(providerHandle, position, dates, maxCount, count); },
      [&](const Handle&) { return m_reader.ReadDates(position, dates, maxCount, count); });
}

// The handle's stamp selects the date. A date without a folder gives RESULT_DONE and no entries.
int CZvReportProvider::DoReadSiteDateTime(int providerHandle, int64_t* position,
                                          ReportStamp* stamps, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, stamps, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDateTime(providerHandle, position, stamps, maxCount, count); },
      [&](const Handle& handle) {
        return m_reader.ReadSessions(handle, position, stamps, maxCount, count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeBackground(int providerHandle, CZvImageJPEG* image) {
  if (image == nullptr) return RESULT_BAD_PARAMETER;
  return ReadFrame(
      providerHandle, [&] { return ReadSiteDateTimeBackground(providerHandle, image); },
      [&](const Handle& handle) { return m_reader.ReadBackground(handle, image); });
}

// A session folder without filter.dat reads as an empty list, while a missing session fails.
int CZvReportProvider::DoReadSiteDateTimeFilterEvent(int providerHandle, int64_t* position,
                                                     void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] {
        return ReadSiteDateTimeFilterEvent(providerHandle, position, records, maxCount, count);
      },
      [&](const Handle& handle) {
        return m_reader.ReadFilters(handle, position, records, maxCount, count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeFilterSource(int providerHandle, int64_t* position,
                                                      void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] {
        return ReadSiteDateTimeFilterSource(providerHandle, position, records, maxCount, count);
      },
      [&](const Handle& handle) {
        return m_reader.ReadSensors(handle, position, records, maxCount, count);
      });
}

// position is a record index here, not the byte offset DoWriteEvent returns: the second event is
// 1, not 169. records must have room for maxCount encoded records. An incomplete record at the end
// of the file is not returned.
int CZvReportProvider::DoReadSiteDateTimeEvent(int providerHandle, int64_t* position,
                                               void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDateTimeEvent(providerHandle, position, records, maxCount, count); },
      [&](const Handle& handle) {
        return m_reader.ReadEvents(handle, position, records, maxCount, count);
      });
}

// Picture 1000 is image00000001/image000.jpg. RESULT_DONE does not mean the bytes are a JPEG
// stream: an empty or foreign file is returned as it is.
int CZvReportProvider::DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                                               CZvImageJPEG* image) {
  if (number == nullptr || *number < 0 || image == nullptr) return RESULT_BAD_PARAMETER;
  return ReadFrame(
      providerHandle, [&] { return ReadSiteDateTimeImage(providerHandle, number, image); },
      [&](const Handle& handle) { return m_reader.ReadImage(handle, *number, image); });
}

// ---------------------------------------------------------------------------------------------
// History

int CZvReportProvider::ThreadProc() { return m_history.RunThread(GetStopEvent()); }
