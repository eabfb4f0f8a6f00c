// The exported facade: every member forwards to the storage root. Nothing thrown below it
// crosses into the host: a stray exception is logged and answered with 0.
#include "zvreport/ZvReport.h"

#include <new>

#include "foundation/ZvLogger.h"
#include "library/ZvReportStorage.h"

namespace {

// Runs fn and passes its int through. Anything thrown becomes 0, which members also return when
// there is no storage, so the host cannot tell the two apart. The logged code is a constant: the
// log names the member but not what was thrown. fn must yield an int, hence the return 1 in
// lambdas around void calls.
template <class Fn>
int Guarded(const void* self, const char* function, Fn fn) {
  try {
    return fn();
  } catch (...) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, self, function, "Exception 0x%08X", kCxxExceptionCode);
    return 0;
  }
}

}  // namespace

CZvReport::CZvReport() : m_storage(nullptr) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReport::CZvReport", "");
  Guarded(this, "CZvReport::CZvReport", [&] {
    // Two failures end alike: nothrow new yields null when memory runs out, and a throwing storage
    // constructor skips the assignment, which leaves the null from the initializer. Later members
    // test for that null.
    m_storage = new (std::nothrow) CZvReportStorage;
    return 1;
  });
}

CZvReport::~CZvReport() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReport::~CZvReport", "");
  Guarded(this, "CZvReport::~CZvReport", [&] {
    // Destroy has its own guard, so an exception during shutdown is caught there and the delete
    // still runs. Without storage, Destroy returns at once and deleting null does nothing.
    Destroy();
    delete m_storage;
    m_storage = nullptr;
    return 1;
  });
}

int CZvReport::Create(const char* root, int days) {
  // This test cannot be left to Guarded: a call through a null pointer is undefined behaviour, not
  // a C++ exception it could catch.
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::Create", [&] { return m_storage->Create(root, days, this); });
}

bool CZvReport::IsServing() const {
  if (!m_storage) return false;
  // Guarded deals in int, so the bool travels as 1 or 0; an exception reads as not serving.
  return Guarded(this, "CZvReport::IsServing", [&] { return m_storage->IsServing() ? 1 : 0; }) != 0;
}

void CZvReport::Destroy() {
  if (!m_storage) return;
  // The result is dropped. The storage object stays allocated and m_storage stays set until the
  // destructor, so later members still reach it.
  Guarded(this, "CZvReport::Destroy", [&] { return m_storage->Destroy(); });
}

int CZvReport::Reset() {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::Reset", [&] { return m_storage->Reset(); });
}

int CZvReport::OnSensor(const char* name, float value1, float value2) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::OnSensor",
                 [&] { return m_storage->OnSensor(name, value1, value2); });
}

int CZvReport::OnFilter(unsigned char id, const char* name) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::OnFilter", [&] { return m_storage->OnFilter(id, name); });
}

int CZvReport::StoreEvent(SYSTEMTIME* time, unsigned char filterId, int sourceIsSensor,
                          unsigned short sensorId, int positionValid, float x, float y,
                          LARGE_INTEGER* position, const char* format, ...) {
  if (!m_storage) return 0;
  va_list args;
  // va_start has to run in the variadic function itself, so it cannot move into the lambda. It
  // follows the null test so that the early return leaves no list open.
  va_start(args, format);
  int result = Guarded(this, "CZvReport::StoreEvent", [&] {
    return m_storage->StoreEvent(time, filterId, sourceIsSensor, sensorId, positionValid, x, y,
                                 position, format, args);
  });
  // Reached even when the storage throws, since Guarded has turned that into 0; an escaping
  // exception would skip va_end.
  va_end(args);
  return result;
}

// The StoreImage overloads log under one name, so a logged exception does not show which image
// type was passed.
int CZvReport::StoreImage(HBITMAP bitmap, LARGE_INTEGER* position) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::StoreImage",
                 [&] { return m_storage->StoreImage(bitmap, position); });
}

int CZvReport::StoreImage(CZvImageDIB& image, LARGE_INTEGER* position) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::StoreImage",
                 [&] { return m_storage->StoreImage(image, position); });
}

int CZvReport::StoreImage(CZvImageJPEG& image, LARGE_INTEGER* position) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::StoreImage",
                 [&] { return m_storage->StoreImage(image, position); });
}

int CZvReport::StoreBackground(CZvImageDIB& image) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::StoreBackground",
                 [&] { return m_storage->StoreBackground(image); });
}

int CZvReport::StoreBackground(CZvImageJPEG& image) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::StoreBackground",
                 [&] { return m_storage->StoreBackground(image); });
}

int CZvReport::SetMaxStoreTime(int days) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::SetMaxStoreTime",
                 [&] { return m_storage->SetMaxStoreTime(days); });
}

int CZvReport::SetMaxStoreSize(long long megabytes) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::SetMaxStoreSize",
                 [&] { return m_storage->SetMaxStoreSize(megabytes); });
}

int CZvReport::SetMinFreeSpace(long long megabytes) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::SetMinFreeSpace",
                 [&] { return m_storage->SetMinFreeSpace(megabytes); });
}

int CZvReport::SetSyncInterval(int milliseconds) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::SetSyncInterval",
                 [&] { return m_storage->SetSyncInterval(milliseconds); });
}

int CZvReport::Dlg_Create(HWND parent) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::Dlg_Create", [&] { return m_storage->Dlg_Create(parent); });
}

int CZvReport::Dlg_DoModal(HWND parent) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::Dlg_DoModal", [&] { return m_storage->Dlg_DoModal(parent); });
}

void CZvReport::Dlg_Destroy() {
  if (!m_storage) return;
  Guarded(this, "CZvReport::Dlg_Destroy", [&] {
    m_storage->Dlg_Destroy();
    return 1;
  });
}

int CZvReport::DlgSetup_DoModal(HWND parent) {
  if (!m_storage) return 0;
  return Guarded(this, "CZvReport::DlgSetup_DoModal",
                 [&] { return m_storage->DlgSetup_DoModal(parent); });
}
