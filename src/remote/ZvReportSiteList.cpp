#include "remote/ZvReportSiteList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Coding.h"

using namespace zv::coding;
using namespace zv::remote;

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

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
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
  static std::atomic<unsigned> serial{0};
  std::vector<uint8_t> bytes;
  std::string tmp;
  try {
    bytes.assign(kSiteHeaderSize + kSiteRecordSize * static_cast<size_t>(GetCount()), 0);
    tmp = std::string(path) + ".tmp." + std::to_string(getpid()) + "." +
          std::to_string(serial.fetch_add(1));
  } catch (...) {
    return 0;
  }
  EncodeSettings(bytes.data());
  PutI32(bytes.data() + kSiteSettingsSize, GetCount());
  uint8_t* out = bytes.data() + kSiteHeaderSize;
  for (Node* n = GetHeadNode(); n != nullptr; n = n->next, out += kSiteRecordSize) {
    EncodeSite(n->value, out);
  }

  // A new file beside the old one, complete and on disk before it takes the old one's name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  struct stat old;
  if (::stat(path, &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);  // keep the permissions of the file it replaces
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path) == 0) return 1;
  ::unlink(tmp.c_str());
  return 0;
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
