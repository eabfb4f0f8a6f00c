#include "remote/ZvReportSiteList.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "platform/AtomicFile.h"
#include "platform/Directory.h"

using namespace zv::coding;
using namespace zv::remote;
using zv::platform::AtomicFile;

namespace {

// Offsets inside the settings block and a site record.
constexpr size_t kSettingsLocalName = 0;
constexpr size_t kSettingsAccessEnabled = 260;
constexpr size_t kSettingsAccessPort = 264;
constexpr size_t kSiteName = 0;
constexpr size_t kSiteAddress = 260;
constexpr size_t kSitePort = 520;

static_assert(kSettingsAccessPort + 4 == kSiteSettingsSize);
static_assert(kSitePort + 2 == kSiteRecordSize);
static_assert(kSiteHeaderSize == 272);
static_assert(kSiteHeaderSize + 2 * kSiteRecordSize == 1316);
static_assert(sizeof(ReportSite::name) == kSiteTextSize && sizeof(ReportSite::address) == kSiteTextSize);

// Copies text into a field of kSiteTextSize bytes, cut to 259 characters, zero-filled.
void CopyText(char* out, const char* text) {
  PutText(reinterpret_cast<uint8_t*>(out), kSiteTextSize, text);
}

// The writes of site lists in this process take turns: a write goes through "<name>.tmp", one
// temporary file for every write of that name.
std::mutex g_writeLock;

// Whether name is what an interrupted write of base left: "<base>.tmp", or "<base>.tmp.PID.N"
// as earlier versions named their temporary files.
bool IsUnfinishedWrite(const std::string& name, const std::string& base) {
  const std::string tmp = base + ".tmp";
  if (name.compare(0, tmp.size(), tmp) != 0) return false;
  const char* rest = name.c_str() + tmp.size();
  if (*rest == '\0') return true;
  const size_t pid = *rest == '.' ? strspn(rest + 1, "0123456789") : 0;
  if (pid == 0 || rest[1 + pid] != '.') return false;
  rest += 2 + pid;
  const size_t serial = strspn(rest, "0123456789");
  return serial > 0 && rest[serial] == '\0';
}

}  // namespace

CZvReportSiteList::CZvReportSiteList() : m_accessEnabled(0), m_accessPort(kDefaultAccessPort) {
  CopyText(m_localName, kDefaultLocalName);
}

CZvReportSiteList::~CZvReportSiteList() = default;

void CZvReportSiteList::SetLocalName(const char* name) { CopyText(m_localName, name); }

ReportSite CZvReportSiteList::MakeSite(const char* name, const char* address, int port) {
  ReportSite site{};
  CopyText(site.name, name);
  CopyText(site.address, address);
  site.port = port;
  return site;
}

void CZvReportSiteList::EncodeSettings(uint8_t* out) const {
  PutText(out + kSettingsLocalName, kSiteTextSize, m_localName);
  PutI32(out + kSettingsAccessEnabled, m_accessEnabled);
  PutI32(out + kSettingsAccessPort, m_accessPort);
}

void CZvReportSiteList::DecodeSettings(const uint8_t* in) {
  GetText(in + kSettingsLocalName, kSiteTextSize, m_localName);
  m_accessEnabled = GetI32(in + kSettingsAccessEnabled);
  m_accessPort = GetI32(in + kSettingsAccessPort);
}

void CZvReportSiteList::EncodeSite(const ReportSite& site, uint8_t* out) {
  PutText(out + kSiteName, kSiteTextSize, site.name);
  PutText(out + kSiteAddress, kSiteTextSize, site.address);
  PutU16(out + kSitePort, static_cast<uint16_t>(site.port & 0xFFFF));
}

ReportSite CZvReportSiteList::DecodeSite(const uint8_t* in) {
  ReportSite site{};
  GetText(in + kSiteName, kSiteTextSize, site.name);
  GetText(in + kSiteAddress, kSiteTextSize, site.address);
  site.port = GetU16(in + kSitePort);
  return site;
}

int CZvReportSiteList::Read(const char* path) {
  RemoveAll();
  if (path == nullptr) return 0;
  FILE* file = fopen(path, "rbe");
  if (file == nullptr) return 0;

  int result = 0;
  uint8_t settings[kSiteSettingsSize];
  uint8_t countBytes[kSiteCountSize];
  if (fread(settings, 1, sizeof settings, file) == sizeof settings) {
    // The settings change only once their whole block is there.
    DecodeSettings(settings);
    if (fread(countBytes, 1, sizeof countBytes, file) == sizeof countBytes) {
      const int32_t count = GetI32(countBytes);
      result = count >= 0 ? 1 : 0;
      // One record at a time: a count the file does not back ends at the first short read,
      // so a corrupt count costs no more than the file's own size.
      uint8_t record[kSiteRecordSize];
      for (int32_t i = 0; i < count; ++i) {
        if (fread(record, 1, sizeof record, file) != sizeof record) {
          result = 0;
          break;
        }
        if (!Add(DecodeSite(record))) {
          CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSiteList::Read",
                         "Can't add site %d", i);
          result = 0;
          break;
        }
      }
    }
  }
  fclose(file);
  return result;
}

int CZvReportSiteList::Write(const char* path) const {
  if (path == nullptr || *path == '\0') return 0;
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(kSiteHeaderSize + kSiteRecordSize * static_cast<size_t>(GetCount()), 0);
  } catch (...) {
    return 0;
  }
  EncodeSettings(bytes.data());
  PutI32(bytes.data() + kSiteSettingsSize, GetCount());
  uint8_t* out = bytes.data() + kSiteHeaderSize;
  for (Node* n = GetHeadNode(); n != nullptr; n = n->next, out += kSiteRecordSize) {
    EncodeSite(n->value, out);
  }

  // A new file beside the old one, complete and on disk, with the old one's permissions, before
  // it takes the old one's name.
  std::lock_guard<std::mutex> guard(g_writeLock);
  AtomicFile file;
  return file.OpenReplacing(path) && file.KeepPermissions() &&
                 file.Write(bytes.data(), bytes.size()) && file.Commit()
             ? 1
             : 0;
}

void CZvReportSiteList::RemoveUnfinishedWrites(const char* path) {
  if (path == nullptr || *path == '\0') return;
  const std::string whole = path;
  const size_t slash = whole.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  const std::string base = slash == std::string::npos ? whole : whole.substr(slash + 1);
  std::vector<zv::platform::DirectoryEntry> entries;
  std::lock_guard<std::mutex> guard(g_writeLock);
  if (base.empty() || !zv::platform::ListDirectory(folder.c_str(), &entries)) return;
  for (const zv::platform::DirectoryEntry& entry : entries) {
    if (!entry.isDirectory && IsUnfinishedWrite(entry.name, base))
      (void)unlink((folder + "/" + entry.name).c_str());
  }
}

int CZvReportSiteList::CopyFrom(const CZvReportSiteList& other) {
  if (&other == this) return 1;
  RemoveAll();
  for (Node* n = other.GetHeadNode(); n != nullptr; n = n->next) {
    if (!Add(n->value)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSiteList::CopyFrom",
                     "Can't add site <%s>", n->value.name);
      return 0;
    }
  }
  memcpy(m_localName, other.m_localName, sizeof m_localName);
  m_accessEnabled = other.m_accessEnabled;
  m_accessPort = other.m_accessPort;
  return 1;
}
