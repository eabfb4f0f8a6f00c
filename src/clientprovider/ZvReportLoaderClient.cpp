/*
 * Opens, reads and closes history handles by passing each call down a chain of providers, each of
 * which is itself a client with its own handle table. Opening takes a free slot, matches the start
 * of the path against the linked providers and opens the rest of it on the match; the slot keeps
 * that provider and the number it gave back. Reads and closes look up the slot and call its
 * provider with that stored number. One recursive lock covers the table and the provider list, and
 * stays held during the call into the provider.
 */
#include "clientprovider/ZvReportLoaderClient.h"

#include <algorithm>
#include <cstring>

#include "clientprovider/ZvReportLoaderProvider.h"

namespace {

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

CZvReportLoaderClient::CZvReportLoaderClient() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportLoaderClient::CZvReportLoaderClient", "");
}

// Handles are closed while the links still stand, because OnPeerRemoved clears the provider
// pointers ReadClose needs to pass the close on. Virtual calls made here resolve to this class, so
// a derived OnReadClose does not run; a derived class that keeps something in context has to close
// its handles in its own destructor.
CZvReportLoaderClient::~CZvReportLoaderClient() {
  ReadCloseAll();
  ProviderLink::Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportLoaderClient::~CZvReportLoaderClient", "");
}

void CZvReportLoaderClient::OnPeerRemoved(CZvReportLoaderProvider* provider) {
  // Handles routed to a provider that goes away lose it: later reads answer
  // RESULT_NO_PROVIDER instead of calling into a destroyed object.
  for (auto* node = m_handles.GetHeadNode(); node; node = node->next) {
    // Free slots are visited too, since ReadClose leaves the old provider pointer in them.
    HandleInfo& record = node->value;
    if (record.provider == provider) {
      record.provider = nullptr;
      // The slot stays in use and its owner still closes it. With -1 here ReadClose finds nothing
      // to pass on and just frees the slot.
      record.providerHandle = -1;
    }
  }
}

void CZvReportLoaderClient::OnReadCreate(HandleInfo*) {}
void CZvReportLoaderClient::OnReadClose(HandleInfo*) {}

int CZvReportLoaderClient::ReadCreate(int type, const char* path, const ReportStamp* stamp,
                                      int* handle, int parent) {
  // Only a reader's own open has its path and stamp checked. A nested open receives what is left
  // of the path after matching, which may be empty at the last site. READ_SITE needs neither
  // value, and READ_SITE_DATE needs just the path.
  if (parent == -1) {
    if (type == READ_SITE_DATE && IsEmpty(path)) return RESULT_BAD_PARAMETER;
    if (type >= READ_SITE_DATE_TIME && type <= READ_SITE_DATE_TIME_IMAGE &&
        (IsEmpty(path) || stamp == nullptr))
      return RESULT_BAD_PARAMETER;
  }
  if (handle == nullptr) return RESULT_BAD_PARAMETER;
  // A path of 259 characters fits the slot with its terminator, and one of 260 is refused. The
  // strcpy below relies on this.
  if (path != nullptr && strnlen(path, kSiteSlotSize) >= static_cast<size_t>(kSiteSlotSize)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadCreate",
                   "Path is too long");
    return RESULT_BAD_PARAMETER;
  }

  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  int number = -1;
  // Closed slots are reused from the lowest number up: with 0 and 2 open, the next handle is 1. A
  // handle number therefore identifies an open only until it is closed.
  for (auto* node = m_handles.GetHeadNode(); node; node = node->next) {
    if (!node->value.inUse) {
      number = node->index;
      break;
    }
  }
  if (number < 0) {
    if (!m_handles.AddEmpty()) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadCreate",
                     "Handle can't be allocated");
      return RESULT_NO_HANDLE;
    }
    // The new slot is appended, so its index is the last one.
    number = m_handles.GetCount() - 1;
  }
  *handle = number;

  HandleInfo& record = m_handles.GetAt(number);
  // A reused slot still holds its former values, so each field is overwritten except context,
  // which belongs to the OnReadCreate and OnReadClose hooks.
  record.inUse = 1;
  record.type = type;
  memset(record.path, 0, sizeof record.path);
  if (path != nullptr) strcpy(record.path, path);
  record.stamp = stamp ? *stamp : ReportStamp{};
  record.parent = parent;
  record.provider = nullptr;
  record.providerHandle = -1;
  // The hook runs before routing, so it sees no provider yet and a providerHandle of -1.
  OnReadCreate(&record);
  // An empty path means the route ends at this object, so the handle stays without a provider.
  if (record.path[0] == '\0') return RESULT_DONE;

  for (auto* node = GetHeadNode(); node; node = node->next) {
    CZvReportLoaderProvider* provider = node->value;
    const char* rest = nullptr;
    // The first match in link order wins. For "Remote\North\Camera" a reader matches Remote and
    // passes on "North\Camera".
    if (provider != nullptr && provider->MatchPath(record.path, &rest)) {
      record.provider = provider;
      CZvReportLoaderClient* inner = provider;  // virtual: providers may override
      // Passing this slot's number as parent marks the inner open as nested. If it fails, the slot
      // here stays in use and *handle is already set, so the caller still has a handle to close.
      return inner->ReadCreate(type, rest, stamp, &record.providerHandle, number);
    }
  }
  // A path no provider matches still opens; the forwarded reads on it then answer
  // RESULT_NO_PROVIDER.
  return RESULT_DONE;
}

int CZvReportLoaderClient::ReadClose(int handle) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  HandleInfo* record = GetHandleInfo(handle);
  if (record == nullptr) return RESULT_BAD_HANDLE;
  // Cleared before the hook and the inner close, so a second close of the same number answers
  // RESULT_BAD_HANDLE. The lock keeps the slot from being reused until the close has gone all the
  // way down.
  record->inUse = 0;
  OnReadClose(record);
  if (record->providerHandle != -1) {
    if (record->provider != nullptr) {
      CZvReportLoaderClient* inner = record->provider;  // virtual: providers may override
      int result = inner->ReadClose(record->providerHandle);
      // An inner failure is logged but not returned, because the slot at this level is free either
      // way.
      if (result != RESULT_DONE) {
        CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadClose",
                       "Provider has returned result %d (0x%08X)", result, result);
      }
    } else {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadClose",
                     "Provider is invalid for handle <%d> with type <%d>", handle, record->type);
    }
  }
  return RESULT_DONE;
}

void CZvReportLoaderClient::ReadCloseAll() {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  // Closing marks a slot free without removing it, so the indexes and the count stay put during
  // the loop.
  for (int i = 0; i < m_handles.GetCount(); ++i) {
    if (m_handles.GetAt(i).inUse) ReadClose(i);
  }
}

HandleInfo* CZvReportLoaderClient::GetHandleInfo(int handle) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  if (handle < 0 || handle >= m_handles.GetCount()) return nullptr;
  HandleInfo& record = m_handles.GetAt(handle);
  return record.inUse ? &record : nullptr;
}

CZvReportLoaderProvider* CZvReportLoaderClient::GetHandleProvider(int handle,
                                                                  int* providerHandle) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  HandleInfo* record = GetHandleInfo(handle);
  // An unknown handle and an open one without a provider both give null, so callers cannot tell
  // them apart by the return value. Only the second case writes *providerHandle.
  if (record == nullptr) return nullptr;
  if (providerHandle) *providerHandle = record->providerHandle;
  return record->provider;
}

// A routed handle lists the sites below its provider, each prefixed with the provider's name;
// without a provider the linked providers themselves are listed. The names buffer must hold
// maxCount slots of kSiteSlotSize bytes.
int CZvReportLoaderClient::ReadSite(int handle, int64_t* position, char* names, int maxCount,
                                    int* count) {
  if (position == nullptr || *position < 0 || count == nullptr || names == nullptr ||
      maxCount < 1) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadSite",
                   "Parameter are incorrect (%p,%p)", static_cast<void*>(position),
                   static_cast<void*>(count));
    return RESULT_BAD_PARAMETER;
  }
  *count = 0;
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  int providerHandle = -1;
  if (CZvReportLoaderProvider* provider = GetHandleProvider(handle, &providerHandle)) {
    int result = provider->DoReadSite(providerHandle, position, names, maxCount, count);
    char name[kSiteSlotSize];
    provider->GetName(name, sizeof name);
    // The second bound keeps the loop inside the caller's buffer whatever count the provider
    // reports.
    for (int i = 0; i < *count && i < maxCount; ++i) {
      char* slot = names + static_cast<size_t>(i) * kSiteSlotSize;
      char entry[kSiteSlotSize];
      // The entry is copied out because its slot is about to be rebuilt in place, and it is
      // terminated here in case the provider filled all 260 bytes.
      memcpy(entry, slot, kSiteSlotSize);
      entry[kSiteSlotSize - 1] = '\0';
      // name + '\\' + entry, cut to the slot: a site path never overruns its 260 bytes.
      memset(slot, 0, kSiteSlotSize);
      size_t used = 0;
      for (const char* part : {static_cast<const char*>(name), "\\", static_cast<const char*>(entry)}) {
        // At most 259 characters are copied in total, so the zeroed last byte remains as
        // terminator. After a 6-character name and the backslash, 252 are left for the entry.
        // Since used never passes 259, the subtraction cannot wrap.
        size_t n = std::min(strlen(part), static_cast<size_t>(kSiteSlotSize - 1) - used);
        memcpy(slot + used, part, n);
        used += n;
      }
    }
    return result;
  }
  int providers = GetCount();
  while (*count < maxCount && *position < providers) {
    char* slot = names + static_cast<size_t>(*count) * kSiteSlotSize;
    CZvReportLoaderProvider* provider = GetAt(static_cast<int>(*position));
    if (provider) provider->GetName(slot, kSiteSlotSize);
    else memset(slot, 0, kSiteSlotSize);
    // A null provider gives a blank slot that still counts, which keeps *position in step with the
    // link order.
    ++*count;
    ++*position;
  }
  // With 5 providers and maxCount 2, successive calls return 2, 2 and 1 names and answer
  // RESULT_MORE, RESULT_MORE and RESULT_DONE. A page that ends exactly on the last provider
  // already answers RESULT_DONE.
  return *position >= providers ? RESULT_DONE : RESULT_MORE;
}

// The common shape of the reads that the handle's provider answers directly.
#define ZV_FORWARD_READ(call)                                                   \
  std::lock_guard<std::recursive_mutex> guard(LinkLock());                      \
  int providerHandle = -1;                                                      \
  CZvReportLoaderProvider* provider = GetHandleProvider(handle, &providerHandle); \
  if (provider == nullptr) return RESULT_NO_PROVIDER;                           \
  return provider->call

// Expands to several statements and uses the caller's own position, count and maxCount, so it has
// to stand alone at the top of a function with those parameters. Zeroing *count here means a read
// that finds no provider still reports no entries.
#define ZV_CHECK_PAGED(function, buffer)                                            \
  if (position == nullptr || *position < 0 || count == nullptr || (buffer) == nullptr || \
      maxCount < 1) {                                                               \
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function,                           \
                   "Parameter are incorrect (%p,%p)", static_cast<void*>(position), \
                   static_cast<void*>(count));                                      \
    return RESULT_BAD_PARAMETER;                                                    \
  }                                                                                 \
  *count = 0

int CZvReportLoaderClient::ReadSiteDate(int handle, int64_t* position, ReportDate* dates,
                                        int maxCount, int* count) {
  if (position == nullptr || *position < 0 || dates == nullptr || count == nullptr ||
      maxCount < 1) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadSiteDate",
                   "Parameter are incorrect (%p,%p,%p)", static_cast<void*>(position),
                   static_cast<void*>(dates), static_cast<void*>(count));
    return RESULT_BAD_PARAMETER;
  }
  *count = 0;
  // The macro declares the lock guard in this function's scope and ends in a return, so the lock
  // covers the provider's whole call and nothing can follow it.
  ZV_FORWARD_READ(DoReadSiteDate(providerHandle, position, dates, maxCount, count));
}

int CZvReportLoaderClient::ReadSiteDateTime(int handle, int64_t* position, ReportStamp* stamps,
                                            int maxCount, int* count) {
  ZV_CHECK_PAGED("CZvReportLoaderClient::ReadSiteDateTime", stamps);
  ZV_FORWARD_READ(DoReadSiteDateTime(providerHandle, position, stamps, maxCount, count));
}

int CZvReportLoaderClient::ReadSiteDateTimeBackground(int handle, CZvImageJPEG* image) {
  if (image == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this,
                   "CZvReportLoaderClient::ReadSiteDateTimeBackground",
                   "Parameter are incorrect (%p)", static_cast<void*>(image));
    return RESULT_BAD_PARAMETER;
  }
  ZV_FORWARD_READ(DoReadSiteDateTimeBackground(providerHandle, image));
}

int CZvReportLoaderClient::ReadSiteDateTimeFilterEvent(int handle, int64_t* position,
                                                       void* records, int maxCount,
                                                       int* count) {
  // The records buffer is untyped and only checked for null. The caller must make it large enough
  // for maxCount records of the kind the handle reads.
  ZV_CHECK_PAGED("CZvReportLoaderClient::ReadSiteDateTimeFilterEvent", records);
  ZV_FORWARD_READ(
      DoReadSiteDateTimeFilterEvent(providerHandle, position, records, maxCount, count));
}

int CZvReportLoaderClient::ReadSiteDateTimeFilterSource(int handle, int64_t* position,
                                                        void* records, int maxCount,
                                                        int* count) {
  ZV_CHECK_PAGED("CZvReportLoaderClient::ReadSiteDateTimeFilterSource", records);
  ZV_FORWARD_READ(
      DoReadSiteDateTimeFilterSource(providerHandle, position, records, maxCount, count));
}

int CZvReportLoaderClient::ReadSiteDateTimeEvent(int handle, int64_t* position, void* records,
                                                 int maxCount, int* count) {
  ZV_CHECK_PAGED("CZvReportLoaderClient::ReadSiteDateTimeEvent", records);
  ZV_FORWARD_READ(DoReadSiteDateTimeEvent(providerHandle, position, records, maxCount, count));
}

int CZvReportLoaderClient::ReadSiteDateTimeImage(int handle, int64_t* number,
                                                 CZvImageJPEG* image) {
  // One image is read per call, so there is no count to clear. The number goes down by pointer,
  // which lets the provider change it.
  if (number == nullptr || *number < 0 || image == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportLoaderClient::ReadSiteDateTimeImage",
                   "Parameter are incorrect (%p)", static_cast<void*>(number));
    return RESULT_BAD_PARAMETER;
  }
  ZV_FORWARD_READ(DoReadSiteDateTimeImage(providerHandle, number, image));
}
