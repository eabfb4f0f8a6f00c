// CZvReportSiteList: the site configuration of one station. It is the list of remote sites
// the station reads, in the order the setup dialog shows them, plus the station settings: the
// name its own archive is offered under, and whether and on which port other stations may
// read it. It is kept in the binary file "report.dat" (see Read/Write for the layout).
// Owned by value by the storage root, which reads it at construction and writes it at
// destruction; the setup dialog holds a second one as its working copy. Takes no lock of its
// own: it is read and changed only on the host's thread (construction, Create, the setup
// dialog, destruction); Write and RemoveUnfinishedWrites take turns on one process-wide lock,
// since every write of a name goes through the same temporary file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZvArray.h"

// One configured remote site.
struct ReportSite {
  char name[260];     // zero-terminated; tree label, first read-path component, cache folder
  char address[260];  // zero-terminated; dotted IPv4 address or host name
  int port;           // the remote station's listening port; only the low 16 bits are used
};

namespace zv::remote {

// The configuration file, relative: it lies in the process's current directory.
constexpr const char* kSiteListFile = "report.dat";

// "report.dat": settings block, site count, then one record per site. Little-endian.
constexpr size_t kSiteTextSize = 260;
constexpr size_t kSiteSettingsSize = 268;  // local name 260, access enabled 4, access port 4
constexpr size_t kSiteCountSize = 4;
constexpr size_t kSiteRecordSize = 522;    // name 260, address 260, port 2 (unsigned)
constexpr size_t kSiteHeaderSize = kSiteSettingsSize + kSiteCountSize;

constexpr const char* kDefaultLocalName = "Local";
constexpr int kDefaultAccessPort = 3000;

}  // namespace zv::remote

class CZvReportSiteList : public CZvArray<ReportSite> {
 public:
  // The defaults: local name "Local", access off, access port 3000, no sites.
  CZvReportSiteList();
  ~CZvReportSiteList() override;

  // Empties the site list, then loads the file. 1 when the whole file was read; 0 when it
  // cannot be opened (the settings stay as they are) or is cut short or malformed: a short
  // settings block leaves the settings as they were, a short site record keeps the sites read
  // before it. A count larger than the file holds stops at the end of the file; a negative
  // count reads no site. Nothing is logged.
  int Read(const char* path);

  // Writes the settings, the count and every site (port cut to its low 16 bits) to
  // "<path>.tmp", syncs it, renames it over `path` and syncs the folder (AtomicFile), so that
  // an interrupted write never leaves a partial configuration. The file replaced keeps its
  // permissions; a link in its place is replaced, not followed. Writes in one process take
  // turns. 1 on success; 0 when the file cannot be written, `path` then being left as it was
  // (or, when only the folder's sync failed, already replaced). Nothing is logged.
  int Write(const char* path) const;
  // Removes the temporary files an interrupted Write of `path` left beside it ("<path>.tmp",
  // and "<path>.tmp.PID.N" of earlier versions). The station calls it where it first reads its
  // configuration, before any Write of its own; takes turns with Write.
  static void RemoveUnfinishedWrites(const char* path);

  // Replaces sites and settings by a copy of `other`. 1, or 0 when out of memory (logged).
  int CopyFrom(const CZvReportSiteList& other);

  const char* GetLocalName() const { return m_localName; }
  void SetLocalName(const char* name);  // cut to 259 characters
  int GetAccessEnabled() const { return m_accessEnabled; }
  void SetAccessEnabled(int enabled) { m_accessEnabled = enabled; }  // 0 or 1
  int GetAccessPort() const { return m_accessPort; }  // only the low 16 bits are used
  void SetAccessPort(int port) { m_accessPort = port; }

  // A site with the given texts (cut to 259 characters) and port.
  static ReportSite MakeSite(const char* name, const char* address, int port);

  // Encoders of the file's parts, by explicit offset.
  void EncodeSettings(uint8_t* out) const;  // kSiteSettingsSize bytes
  void DecodeSettings(const uint8_t* in);
  static void EncodeSite(const ReportSite& site, uint8_t* out);  // kSiteRecordSize bytes
  static ReportSite DecodeSite(const uint8_t* in);

 private:
  char m_localName[zv::remote::kSiteTextSize];
  int m_accessEnabled;
  int m_accessPort;
};
