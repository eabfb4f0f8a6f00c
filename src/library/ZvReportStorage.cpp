#include "library/ZvReportStorage.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr int kJpegQuality = 66;
}

CZvReportStorage::CZvReportStorage() : m_dialogs(CreateReportDialogs()) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorage::CZvReportStorage", "");
  m_siteList.Read(kSiteFile);
}

CZvReportStorage::~CZvReportStorage() {
  if (m_saveSiteList) m_siteList.Write(kSiteFile);
  Destroy();
  // The archive unlinks its clients when it is destroyed; this side unlinks it first so no
  // callback reaches a half-destroyed root.
  Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorage::~CZvReportStorage", "");
}

int CZvReportStorage::Create(const char* root, int days, CZvReportInterface* host) {
  if (host == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Invalid parameters (%p)", static_cast<void*>(host));
    return 0;
  }
  m_host.store(host);
  Link(&m_archive);
  if (m_dialogs && !m_dialogs->ReportReader()->Link(&m_archive)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Dialog link provider failed");
    return 0;
  }
  // (remote access is linked here)
  if (!m_archive.Create(m_siteList.GetLocalName(), root, days)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "CZvReportRemoteProviderEx::Create for <%s> failed",
                   m_siteList.GetLocalName());
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Local archive <%s> can't be opened", root ? root : "(null)");
    return 0;
  }
  return 1;
}

int CZvReportStorage::Destroy() {
  m_archive.ReadCloseAll();  // stops the history thread, then closes its read handles
  // (remote access shuts down here)
  m_host.store(nullptr);
  return 1;
}

int CZvReportStorage::OnSessionStart() {
  CZvReportInterface* host = m_host.load();
  return host ? host->OnSessionStart() : 0;
}

int CZvReportStorage::OnQueryPrune() {
  CZvReportInterface* host = m_host.load();
  return host ? host->OnQueryPrune() : 0;
}

int CZvReportStorage::OnSensor(const char* name, float value1, float value2) {
  zv::archive::SensorRecord record;
  record.value1 = value1;
  record.value2 = value2;
  zv::archive::CutName(name, record.name);
  return WriteFilterSource(&record);
}

int CZvReportStorage::OnFilter(unsigned char id, const char* name) {
  zv::archive::FilterRecord record;
  record.id = id;
  zv::archive::CutName(name, record.name);
  return WriteFilterEvent(&record);
}

int CZvReportStorage::StoreEvent(SYSTEMTIME* time, unsigned char filterId, int sourceIsSensor,
                                 unsigned short sensorId, int positionValid, float x, float y,
                                 LARGE_INTEGER* position, const char* format, va_list args) {
  zv::archive::EventRecord record;
  record.flags = static_cast<uint8_t>((sourceIsSensor & 1) ? zv::archive::kEventFromSensor : 0) |
                 static_cast<uint8_t>((positionValid & 1) ? zv::archive::kEventHasPosition : 0);
  record.x = x;
  record.y = y;
  record.imageCount = 0;
  record.filterId = filterId;
  record.sensorId = sensorId;
  if (time != nullptr) record.time = *time;
  char text[zv::archive::kNameFieldSize + 1];
  int n = vsnprintf(text, sizeof text, format ? format : "", args);
  if (n < 0) text[0] = '\0';
  zv::archive::CutEventText(text, record.text);
  return WriteEvent(&record, position);
}

int CZvReportStorage::Encode(CZvImageDIB& image, CZvImageJPEG* jpeg) {
  std::lock_guard<std::recursive_mutex> guard(image.GetLock());
  return jpeg->Create(image.GetHeader(), image.GetBits(), kJpegQuality);
}

int CZvReportStorage::StoreImage(HBITMAP bitmap, LARGE_INTEGER* position) {
  CZvImageDIB image;
  if (!image.Create(bitmap, nullptr)) return 0;
  return StoreImage(image, position);
}

int CZvReportStorage::StoreImage(CZvImageDIB& image, LARGE_INTEGER* position) {
  CZvImageJPEG jpeg;
  if (!Encode(image, &jpeg)) return 0;
  return WriteImage(jpeg, position);
}

int CZvReportStorage::StoreImage(CZvImageJPEG& image, LARGE_INTEGER* position) {
  return WriteImage(image, position);
}

int CZvReportStorage::StoreBackground(CZvImageDIB& image) {
  CZvImageJPEG jpeg;
  if (!Encode(image, &jpeg)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::StoreBackground",
                   "Can't create jpeg");
    return 0;
  }
  return WriteBackground(jpeg);
}

int CZvReportStorage::StoreBackground(CZvImageJPEG& image) { return WriteBackground(image); }

int CZvReportStorage::SetMaxStoreTime(int days) {
  m_archive.SetMaxStoreTime(days);
  return 1;
}

int CZvReportStorage::LinkReader(CZvReportLoaderClient* reader) {
  if (reader == nullptr) return 0;
  return reader->Link(&m_archive);
}

namespace {
void LogNoDialogs(const void* self, const char* function) {
  CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, self, function,
                 "This build has no user interface (built without ZVREPORT_UI)");
}
}  // namespace

int CZvReportStorage::Dlg_Create(HWND parent) {
  if (!m_dialogs) return LogNoDialogs(this, "CZvReportStorage::Dlg_Create"), 0;
  return m_dialogs->ReportCreate(parent);
}

int CZvReportStorage::Dlg_DoModal(HWND parent) {
  if (!m_dialogs) return LogNoDialogs(this, "CZvReportStorage::Dlg_DoModal"), 0;
  return m_dialogs->ReportDoModal(parent);
}

void CZvReportStorage::Dlg_Destroy() {
  if (m_dialogs) m_dialogs->ReportDestroy();
}

int CZvReportStorage::DlgSetup_DoModal(HWND parent) {
  if (!m_dialogs) return LogNoDialogs(this, "CZvReportStorage::DlgSetup_DoModal"), 0;
  return m_dialogs->SetupDoModal(parent, m_siteList);
}
