/*
 * Joins the local archive, the remote sites and the external access of a station into one object,
 * which turns the host's sensors, filters, events and pictures into archive records and JPEGs. The
 * site list read by the constructor drives Create, which opens the archive, then builds the sites,
 * then lets peers in. Frames and connect notices of the sockets come in through the OnReport
 * callbacks, which find the target by site index or connection and hand it over. The socket
 * threads read the site index without a lock, so it changes only while no site socket runs.
 * Destroy takes everything down in the order that this sharing demands.
 */
#include "library/ZvReportStorage.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Version.h"
#include "foundation/ZvLogLimiter.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace {
// Applies to bitmaps encoded here; pictures that arrive as JPEG are stored as they come.
constexpr int kJpegQuality = 66;
}

// m_dialogs may end up null; m_noDialogs then holds the reason, which the Dlg methods log.
CZvReportStorage::CZvReportStorage() : m_dialogs(CreateReportDialogs(&m_noDialogs)) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorage::CZvReportStorage", "");
  // A write of the configuration cut short by a kill leaves its temporary file: gone before
  // this station reads (and later writes) the file.
  CZvReportSiteList::RemoveUnfinishedWrites(kSiteFile);
  m_siteList.Read(kSiteFile);
}

CZvReportStorage::~CZvReportStorage() {
  // The list goes back to disk only when m_saveSiteList is set, so an ordinary run leaves the file
  // as it was read.
  if (m_saveSiteList) m_siteList.Write(kSiteFile);
  Destroy();
  // The archive unlinks its clients when it is destroyed; this side unlinks it first so no
  // callback reaches a half-destroyed root.
  Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorage::~CZvReportStorage", "");
}

// A failed step returns 0 at once and undoes nothing itself: the host pointer, for one, stays set
// until Destroy. Call Destroy before trying again.
int CZvReportStorage::Create(const char* root, int days, CZvReportInterface* host) {
  if (host == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Invalid parameters (%p)", static_cast<void*>(host));
    return 0;
  }
  // Set before the archive is linked and opened, since OnSessionStart and OnQueryPrune answer 0
  // while there is no host.
  m_host.store(host);
  LogStart(root);
  Link(&m_archive);
  if (m_dialogs && !m_dialogs->ReportReader()->Link(&m_archive)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Dialog link provider failed");
    return 0;
  }
  m_remoteClient.SetListener(this);
  if (!m_remoteClient.Link(&m_archive)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Can't link provider to client");
    return 0;
  }
  // The remote caches keep the same history, from the start-up run on.
  for (int i = 0; root != nullptr && i < m_siteList.GetCount(); ++i) {
    const char* name = m_siteList.GetAt(i).name;
    // The array starts zero-filled and strncpy leaves its last byte alone, so a root that is too
    // long is cut but still terminated. With root "/data" and site "North" the folder becomes
    // "/data/North", the same path CreateRemoteSites builds. The name test is the same too, so a
    // site skipped there gets no pruned folder here.
    char cacheRoot[zv::platform::kMaxPath] = "";
    strncpy(cacheRoot, root, sizeof cacheRoot - 1);
    if (IsUsableSiteName(name) && zv::platform::PathAppend(cacheRoot, sizeof cacheRoot, name))
      m_cachePruner.AddRoot(cacheRoot);
  }
  // Has to come before the archive's Create, or the start-up run would pass over the remote
  // caches.
  m_archive.SetPruneHook(&m_cachePruner);
  if (!m_archive.Create(m_siteList.GetLocalName(), root, days)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "CZvReportRemoteProviderEx::Create for <%s> failed",
                   m_siteList.GetLocalName());
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                   "Local archive <%s> can't be opened", root ? root : "(null)");
    return 0;
  }
  if (!CreateRemoteSites(root)) return 0;
  // Peers are served once every site is linked: a request that came earlier would find a
  // site missing and be answered as if it did not exist.
  if (m_siteList.GetAccessEnabled()) Listen(m_siteList.GetAccessPort() & 0xFFFF);
  // Reached even when Listen failed or a site's socket did not start: neither stops the station
  // from recording.
  return 1;
}

// Logs one line per start: program "/opt/zv/station" shows as "station", and a root "data" with
// the working directory "/home/zv" as "/home/zv/data".
void CZvReportStorage::LogStart(const char* root) {
  char program[zv::platform::kMaxPath] = "";
  if (!zv::platform::ExecutablePath(program, sizeof program)) strcpy(program, "(unknown)");
  const char* slash = strrchr(program, '/');
  // The archive as an absolute path; it may not exist yet.
  std::string folder = root ? root : "(null)";
  // If getcwd fails, the root is logged as it was given.
  char here[zv::platform::kMaxPath] = "";
  if (root != nullptr && root[0] != '/' && getcwd(here, sizeof here) != nullptr)
    folder = std::string(here) + "/" + root;
  CZvLogger::Log(LOG_ALWAYS, LOG_INFO, this, "CZvReportStorage::Create",
                 "%s started with zvreport %s on the archive <%s>",
                 slash ? slash + 1 : program, zv::foundation::Version(), folder.c_str());
}

void CZvReportStorage::Listen(unsigned port) {
  // Recording goes on without it, so the reason is logged whatever the log level.
  if (m_remoteClient.Create(port)) return;
  // An empty bind address stands for all interfaces, hence the substitute text in the message.
  const std::string& address = m_remoteClient.GetBindAddress();
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                 "External access cannot listen on %s port %u: %s; other stations cannot read "
                 "this one",
                 address.empty() ? "every interface," : address.c_str(), port,
                 strerror(m_remoteClient.GetLastError()));
}

// The real local port is asked, not the configured one, so a server that was given port 0 and got
// an ephemeral port counts as serving.
bool CZvReportStorage::IsServing() const { return m_remoteClient.GetLocalPort() != 0; }

// The name must not be null. Both slashes are refused because "/" separates folders and "\"
// separates the parts of a site path such as "North\Local".
bool CZvReportStorage::IsUsableSiteName(const char* name) {
  return name[0] != '\0' && strpbrk(name, "/\\") == nullptr &&
         zv::platform::IsSafeRelativePath(name);
}

// Works in two passes: the first builds and links every provider, the second starts the sockets.
// An unusable name is skipped and a socket that fails to start is only logged, but a failure to
// add, link or create a provider ends the whole call with 0.
int CZvReportStorage::CreateRemoteSites(const char* root) {
  // Skipped names make the two numberings differ. With entries "North", "a/b", "South" this holds
  // {0, 2}: South has site index 1 but its address is read from entry 2.
  std::vector<int> configured;  // the site list's entry of each site made, by site index
  for (int i = 0; i < m_siteList.GetCount(); ++i) {
    const ReportSite& site = m_siteList.GetAt(i);
    // The name becomes a folder below the archive root and a component of site paths: one
    // that could lead elsewhere or split a path is refused.
    if (!IsUsableSiteName(site.name)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                     "Site name <%s> is not usable, site skipped", site.name);
      continue;
    }
    if (!m_remoteSites.AddEmpty()) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                     "Can't create new provider <%s>", site.name);
      return 0;
    }
    CZvReportRemoteProviderEx& element = m_remoteSites.GetAt(m_remoteSites.GetCount() - 1);
    // Entered before the steps that can fail, so Destroy also reaches a site whose set-up broke
    // off. The index keeps the element's address, so elements must stay in place while
    // m_remoteSites grows.
    m_siteIndex.push_back(&element);
    configured.push_back(i);
    if (m_dialogs && !m_dialogs->ReportReader()->Link(&element)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                     "Dialog link for <%s> failed", site.name);
      return 0;
    }
    if (!m_remoteClient.Link(&element)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                     "Client link for <%s> failed", site.name);
      return 0;
    }
    char cacheRoot[zv::platform::kMaxPath] = "";
    strncpy(cacheRoot, root, sizeof cacheRoot - 1);
    if (!zv::platform::PathAppend(cacheRoot, sizeof cacheRoot, site.name) ||
        !element.Create(site.name, cacheRoot)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                     "CZvReportRemoteProviderEx::Create for <%s> failed", site.name);
      return 0;
    }
    m_cachePruner.Add(&element);
    // Set before the socket starts, so that its first connect notice already comes through this
    // object.
    element.SetListener(this);
  }
  // The sockets start once the site index is whole: their threads read it without a lock.
  for (size_t index = 0; index < m_siteIndex.size(); ++index) {
    // The index given to Create is the socket's cookie and returns as siteIndex in
    // OnReportClientPacket and OnReportClientConnect. Only the low 16 bits of the port are used.
    const ReportSite& site = m_siteList.GetAt(configured[index]);
    // A site whose socket cannot start is read from its cache only; the others go on.
    if (!m_siteIndex[index]->Create(static_cast<int>(index), site.address,
                                    static_cast<unsigned>(site.port) & 0xFFFF)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::Create",
                     "CZvReportRemoteProviderEx::Create for <%s> failed", site.name);
    }
  }
  return 1;
}

// A second call finds the index empty and has no site left to stop, so the destructor may call
// this after the owner did.
int CZvReportStorage::Destroy() {
  m_archive.ReadCloseAll();  // stops the history thread, then closes its read handles
  // The remote client reads from the archive and the sites, so it closes its handles while they
  // still exist.
  m_remoteClient.Destroy();
  // Every site's socket stops before any element is deleted, so no socket thread routes a
  // frame to a site that is going away.
  for (CZvReportRemoteProviderEx* site : m_siteIndex) site->Destroy();
  m_siteIndex.clear();
  // The pruner was given pointers to the elements, so it lets go of them before RemoveAll deletes
  // them.
  m_cachePruner.RemoveAll();
  int result = m_remoteSites.RemoveAll();
  m_host.store(nullptr);
  return result;
}

int CZvReportStorage::OnSessionStart() {
  // Loaded once, so the null test and the call use the same pointer even if Destroy clears m_host
  // in between.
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
  // Only the lowest bit of each argument counts: 1 sets the flag, 2 does not.
  record.flags = static_cast<uint8_t>((sourceIsSensor & 1) ? zv::archive::kEventFromSensor : 0) |
                 static_cast<uint8_t>((positionValid & 1) ? zv::archive::kEventHasPosition : 0);
  record.x = x;
  record.y = y;
  record.imageCount = 0;
  record.filterId = filterId;
  record.sensorId = sensorId;
  // Without a time the record keeps the one it was constructed with.
  if (time != nullptr) record.time = *time;
  char text[zv::archive::kNameFieldSize + 1];
  // Longer text is cut to kNameFieldSize characters plus the terminator; n then exceeds the
  // buffer, which does no harm as only its sign is used. The call consumes args, so the caller
  // must not read on from them.
  int n = vsnprintf(text, sizeof text, format ? format : "", args);
  // After a formatting error the buffer's content can't be relied on; the event is still stored,
  // with empty text.
  if (n < 0) text[0] = '\0';
  zv::archive::CutEventText(text, record.text);
  return WriteEvent(&record, position);
}

int CZvReportStorage::Encode(CZvImageDIB& image, CZvImageJPEG* jpeg) {
  // Held through the whole encoding, so header and bits belong to the same picture. The mutex is
  // recursive: a caller that already holds it can come in here.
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

namespace {
// Megabytes in bytes; negative is no bound, and an absurd figure is as good as the largest.
long long MegabytesToBytes(long long megabytes) {
  // 8796093022207, the largest count of megabytes whose shift by 20 bits still fits a long long.
  constexpr long long kMost = LLONG_MAX >> 20;
  // 5 gives 5242880; 0 and below give 0; anything above kMost is clamped before the shift, so the
  // result can't overflow.
  return megabytes <= 0 ? 0 : (megabytes > kMost ? kMost : megabytes) << 20;
}
}  // namespace

int CZvReportStorage::SetMaxStoreSize(long long megabytes) {
  m_archive.SetMaxStoreSize(MegabytesToBytes(megabytes));
  return 1;
}

int CZvReportStorage::SetMinFreeSpace(long long megabytes) {
  m_archive.SetMinFreeSpace(MegabytesToBytes(megabytes));
  return 1;
}

int CZvReportStorage::SetSyncInterval(int milliseconds) {
  m_archive.SetSyncInterval(milliseconds);
  return 1;
}

// Call it after Create, since the sites enter m_siteIndex there. When a link fails, those made
// before it stay.
int CZvReportStorage::LinkReader(CZvReportLoaderClient* reader) {
  if (reader == nullptr || !reader->Link(&m_archive)) return 0;
  for (CZvReportRemoteProviderEx* site : m_siteIndex)
    if (!reader->Link(site)) return 0;
  return 1;
}

CZvReportRemoteProviderEx* CZvReportStorage::FindRemoteSite(const char* name) {
  for (CZvReportRemoteProviderEx* site : m_siteIndex) {
    char siteName[kSiteSlotSize];
    site->GetName(siteName, sizeof siteName);
    // The match is exact, case included, and a null name finds nothing. The pointer returned is
    // good until Destroy.
    if (name != nullptr && strcmp(siteName, name) == 0) return site;
  }
  return nullptr;
}

// The name in function only labels the log line, so that the entry shows which callback got the
// bad index.
CZvReportRemoteProviderEx* CZvReportStorage::SiteAt(int siteIndex, const char* function) {
  if (siteIndex < 0 || siteIndex >= static_cast<int>(m_siteIndex.size())) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Provider index is wrong");
    return nullptr;
  }
  return m_siteIndex[static_cast<size_t>(siteIndex)];
}

int CZvReportStorage::OnReportClientPacket(int siteIndex, unsigned char frameType,
                                           const void* body, int length) {
  if (frameType != 1) {
    // The peer chooses the frame type, as often as it likes.
    static CZvLogLimiter limiter;
    // The limiter is static, so all sites share one.
    limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::OnReportClientPacket",
                "Unacceptable packet type <%d>", frameType);
    return 0;
  }
  CZvReportRemoteProviderEx* site = SiteAt(siteIndex, "CZvReportStorage::OnReportClientPacket");
  // The length is the frame's total with its 8-byte header, although body starts after it: 20
  // bytes of body come with length 28.
  return site ? site->DispatchPacket(body, length) : 0;
}

int CZvReportStorage::OnReportClientConnect(int siteIndex, int connected) {
  CZvReportRemoteProviderEx* site = SiteAt(siteIndex, "CZvReportStorage::OnReportClientConnect");
  // The provider must have taken the notice by the time this returns: on a drop, the wrapper then
  // discards the output still queued for the old connection.
  return site ? site->DispatchConnect(connected) : 0;
}

int CZvReportStorage::OnReportServerPacket(CZvReportSocket* connection, unsigned char frameType,
                                           const void* body, int length) {
  if (frameType != 1) {
    // The peer chooses the frame type, as often as it likes.
    static CZvLogLimiter limiter;
    limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportStorage::OnReportServerPacket",
                "Unacceptable packet type <%d>", frameType);
    return 0;
  }
  return m_remoteClient.DispatchPacket(connection, body, length);
}

int CZvReportStorage::OnReportServerConnect(CZvReportSocket* connection, int connected) {
  return m_remoteClient.DispatchConnect(connection, connected);
}

namespace {
void LogNoDialogs(const void* self, const char* function, const std::string& why) {
  CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, self, function, "%s", why.c_str());
}
}  // namespace

int CZvReportStorage::Dlg_Create(HWND parent) {
  // The comma expression logs the reason and then yields 0 as the result.
  if (!m_dialogs) return LogNoDialogs(this, "CZvReportStorage::Dlg_Create", m_noDialogs), 0;
  return m_dialogs->ReportCreate(parent);
}

int CZvReportStorage::Dlg_DoModal(HWND parent) {
  if (!m_dialogs) return LogNoDialogs(this, "CZvReportStorage::Dlg_DoModal", m_noDialogs), 0;
  return m_dialogs->ReportDoModal(parent);
}

void CZvReportStorage::Dlg_Destroy() {
  if (m_dialogs) m_dialogs->ReportDestroy();
}

int CZvReportStorage::DlgSetup_DoModal(HWND parent) {
  if (!m_dialogs) return LogNoDialogs(this, "CZvReportStorage::DlgSetup_DoModal", m_noDialogs), 0;
  // The dialog gets this object's own list, but the running sites are not rebuilt from it: only
  // Create does that.
  return m_dialogs->SetupDoModal(parent, m_siteList);
}
