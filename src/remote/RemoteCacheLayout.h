// CZvRemoteCacheLayout: the files of one remote site's cache below its cache root. The cache is
// laid out like the local archive with one extra level for a handle's site path
// (root / site path / DATE_… / TIME_… / files and pictures) and three list files of its own:
// site.dat beside the site folders, date.dat beside the date folders, time.dat inside a date
// folder beside its session folders. It finds the folders and files of a handle, reads records
// from them, places list records (without duplicates, making their folders) and session records
// (at their own record numbers), and writes pictures whole.
//
// Reads open the cache's files beneath the root through m_files (a ConfinedRoot): no symbolic
// link planted below the root is followed, a FIFO or device is refused at once, and a cached
// picture must be a JPEG stream within the frame limit. Writes do not follow a link in place of
// the file they write either (O_NOFOLLOW; pictures and replaced lists are renamed into place).
// Every write, rename and folder made goes through the file layer (platform/FileIO.h), so that
// its fault hook can fail them: a write that fails leaves what the cache held readable, and
// the next one is tried afresh.
//
// Owned by value by CZvReportRemoteProvider, which sets the root once (Create) and calls it
// under its own lock, except for the reads of record files and pictures, which it makes between
// two holds (only whole records below a file's size are read, and those are written before it
// grows; a record of a session that may still change can be rewritten in place meanwhile).
// The object has no lock of its own but m_files' and the one of the list files it warned about
// (any thread); the root does not change while
// the provider is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clientprovider/ZvReportLoaderProvider.h"
#include "platform/ConfinedRoot.h"
#include "platform/Path.h"
#include "remote/RemoteCacheFile.h"

class CZvImageJPEG;

class CZvRemoteCacheLayout {
 public:
  static constexpr size_t kPath = zv::platform::kMaxPath;
  static constexpr const char* kSiteListFile = "site.dat";
  static constexpr const char* kDateListFile = "date.dat";
  static constexpr const char* kTimeListFile = "time.dat";

  // Sets the root and creates it with its parents (a failure shows later as an empty cache).
  void SetRoot(const char* root);
  const char* Root() const { return m_root; }

  // The record size and the file of a list or session-record handle type (0 / null for the
  // picture types), and how many folder levels below the site path hold it: none for the site
  // and date lists, the date folder for the session list, date and session folders for the rest.
  static size_t RecordSize(int type);
  static const char* RecordFile(int type);
  static int Levels(int type);

  // site path / [DATE_… / [TIME_… /]] (name) below the root, as reads name them ("" for the
  // root itself). False when the handle's path could leave the root or the result does not fit.
  bool RelativeFolder(const HandleInfo& record, int levels, char* out) const;
  bool RelativeFile(const HandleInfo& record, int levels, const char* name, char* out) const;
  bool RelativePictureFile(const HandleInfo& record, int64_t number, char* file) const;
  // The same with the root before them, as writes name them.
  bool Folder(const HandleInfo& record, int levels, char* out) const;
  bool File(const HandleInfo& record, int levels, const char* name, char* out) const;
  bool PictureFile(const HandleInfo& record, int64_t number, char* folder, char* file) const;

  // Reads up to maxCount entries of a list file (type: a list handle type, relative: its file
  // below the root, date: the date of a session list) from entry *position on and advances
  // *position. Entries that name no real
  // date, no real session of the list's date or no site (what a damaged file holds) are
  // skipped, and do not count as positions; the first read that meets such entries in a file
  // logs one warning for owner, later reads of that file none.
  int ReadList(int type, const ReportDate& date, const char* relative, int64_t* position,
               void* out, int maxCount, const void* owner);
  // Reads up to maxCount records of size bytes from record position on of the session-record
  // file at relative below the root through the handle's kept descriptor of that file (see
  // CZvRemoteCacheFile). A missing (or refused) file reads as empty.
  CZvRemoteCacheFile::Found ReadKept(CZvRemoteCacheFile* file, const char* relative, size_t size,
                                     int64_t position, void* out, int maxCount) const {
    return file->Read(m_files, relative, size, position, out, maxCount);
  }
  // The whole records of the file at relative below the root (none when it is missing).
  std::vector<uint8_t> ReadAll(const char* relative, size_t size) const;
  // The whole records of a list file named by its whole path (none when it is missing or is
  // not a regular file of its own: a link in its place is not followed).
  static std::vector<uint8_t> ReadListFile(const char* path, size_t size);
  // The picture at relative below the root into image; false when it is not cached or refused.
  bool LoadPicture(const char* relative, CZvImageJPEG* image) const;

  // List placement (type: a list handle type): appends the records not yet in the file after
  // its last whole entry (a cut-off tail is cut away) and makes their folders; keep(i) refuses record i (it is neither listed nor given a folder).
  // Received site names that would lead out of the root are skipped.
  template <class Keep>
  bool PlaceList(const HandleInfo& record, int type, const uint8_t* records, uint32_t n,
                 Keep keep) {
    std::vector<bool> kept(n);
    for (uint32_t i = 0; i < n; ++i) kept[i] = keep(records + i * RecordSize(type));
    return PlaceListKept(record, type, records, n, kept);
  }
  // Session records (type: a session-record handle type) at their own record numbers from
  // position on, which must lie at or before the cached end. Only the records beyond the end
  // are written, unless overwrite: then all n are (the remote station's records replace what
  // was cached for them). Written through kept's descriptor for writing when kept is given
  // (see CZvRemoteCacheFile), else through one opened and closed for this call.
  bool PlaceRecords(const HandleInfo& record, int type, int64_t position,
                    const uint8_t* records, uint32_t n, bool overwrite,
                    CZvRemoteCacheFile* kept = nullptr) const;
  // A picture, written beside and renamed, so that a cached picture is always whole.
  static bool WritePicture(const char* folder, const char* file, const uint8_t* bytes,
                           uint32_t n);

  // Creates path and its missing parents (the file layer's MakeFolders). False when it is not
  // a folder afterwards.
  static bool MakeFolders(const char* path);
  // Replaces path with bytes atomically (a temporary file beside it, renamed over it).
  static bool ReplaceFile(const char* path, const uint8_t* bytes, size_t n);

 private:
  bool PlaceListKept(const HandleInfo& record, int type, const uint8_t* records, uint32_t n,
                     const std::vector<bool>& kept);
  // PlaceRecords into the open file fd at path, which holds bytes bytes.
  static bool PlaceRecordsAt(int fd, int64_t bytes, size_t size, int64_t position,
                             const uint8_t* records, uint32_t n, bool overwrite,
                             const char* path);

  char m_root[kPath] = {};
  zv::platform::ConfinedRoot m_files;
  std::mutex m_warnedLock;
  std::set<std::string> m_warned;  // list files whose damaged entries were logged; m_warnedLock
};
