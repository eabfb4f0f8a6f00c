/*
 * Maps a handle's site path and stamp to folders and files below one cache root, reads whole
 * records from them, and stores received lists, session records and pictures there. RelativeFolder
 * builds the part below the root; Folder, File and PictureFile put the root before it for writes,
 * while reads pass the relative name to m_files. List entries go through PlaceListKept, which
 * drops duplicates and appends; session records go through PlaceRecords to PlaceRecordsAt, which
 * keeps each at its own record number. SetRoot comes first: while m_root is empty, no write path
 * can be built.
 */
#include "remote/RemoteCacheLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "archive/ArchivePicture.h"
#include "format/ReportFormat.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "platform/FileIO.h"
#include "remote/RemoteStampCheck.h"

using zv::platform::IsSafeRelativePath;
using zv::platform::PathAppend;
using zv::platform::SitePathToDiskPath;

namespace {

constexpr size_t kPath = CZvRemoteCacheLayout::kPath;

// Opens path (flags include O_CREAT; a link or FIFO in its place is refused), making its folder
// and the folder's parents when they are missing. The descriptor, or -1.
int OpenMakingFolders(const char* path, const char* folder, int flags) {
  flags |= O_NOFOLLOW | O_NONBLOCK;
  const int fd = open(path, flags, 0666);
  // With O_CREAT set, ENOENT means that a parent folder is missing, so only that error is worth
  // making folders for. Any other failure is returned as it is, and the open is tried again just
  // once.
  if (fd >= 0 || errno != ENOENT || !CZvRemoteCacheLayout::MakeFolders(folder)) return fd;
  return open(path, flags, 0666);
}

// A received site name that may become a folder below the cache root: terminated within its
// slot, not empty, and leading nowhere outside.
bool SafeSiteName(const uint8_t* slot, char* name) {
  // The search stops at the slot's end, so a name that fills the slot without a terminator is
  // refused and not read past.
  const void* end = memchr(slot, 0, kSiteSlotSize);
  if (end == nullptr) return false;
  // The terminator is copied too: a five-letter name copies six bytes. The caller's buffer must
  // hold kSiteSlotSize bytes.
  memcpy(name, slot, static_cast<size_t>(static_cast<const uint8_t*>(end) - slot) + 1);
  return name[0] != '\0' && IsSafeRelativePath(name);
}

// The whole records of an open file; closes it.
std::vector<uint8_t> ReadAllAndClose(int fd, size_t size) {
  std::vector<uint8_t> all;
  // A failed open reads as an empty file, so callers can pass the result of their open on
  // unchecked.
  if (fd < 0) return all;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Rounds down to whole records, so a cut-off tail is never returned: 350 bytes of 169-byte
    // records give 338, two records. size must not be zero.
    all.resize(static_cast<size_t>(st.st_size) / size * size);
    // The file may give fewer bytes than fstat promised, so the result is rounded down once more
    // to what was really read.
    const ssize_t got = zv::platform::ReadAt(fd, all.data(), all.size(), 0);
    all.resize(got > 0 ? static_cast<size_t>(got) / size * size : 0);
  }
  close(fd);
  return all;
}

}  // namespace

void CZvRemoteCacheLayout::SetRoot(const char* root) {
  // Clearing the whole buffer and copying at most one byte less than it holds keeps m_root
  // terminated. A null root leaves it empty, which Folder and PictureFile refuse.
  memset(m_root, 0, sizeof m_root);
  if (root != nullptr) strncpy(m_root, root, sizeof m_root - 1);
  MakeFolders(m_root);
  m_files.SetRoot(m_root);
}

size_t CZvRemoteCacheLayout::RecordSize(int type) {
  // The answer to a list request carries a message number two above the handle type, and the
  // record size is looked up by that number.
  return zv::net::ListResponse::RecordSize(static_cast<uint32_t>(type) + 2);
}

const char* CZvRemoteCacheLayout::RecordFile(int type) {
  switch (type) {
    case READ_SITE: return kSiteListFile;
    case READ_SITE_DATE: return kDateListFile;
    case READ_SITE_DATE_TIME: return kTimeListFile;
    case READ_SITE_DATE_TIME_FILTER_EVENT: return zv::archive::kFilterFile;
    case READ_SITE_DATE_TIME_FILTER_SOURCE: return zv::archive::kSensorFile;
    case READ_SITE_DATE_TIME_EVENT: return zv::archive::kEventFile;
    default: return nullptr;
  }
}

int CZvRemoteCacheLayout::Levels(int type) {
  // Depends on the numeric order of the handle types: the site list and date list types must not
  // be above READ_SITE_DATE.
  if (type <= READ_SITE_DATE) return 0;
  if (type == READ_SITE_DATE_TIME) return 1;
  return 2;
}

// Builds the folder from left to right in out. Site path "Local" with the stamp 26-12-16 10:00:00
// gives "Local/DATE_26_12_16/TIME_10_00_00" at two levels, and "Local/DATE_26_12_16" at one. When
// it returns false, out may hold a half-built path and must not be used.
bool CZvRemoteCacheLayout::RelativeFolder(const HandleInfo& record, int levels,
                                          char* out) const {
  out[0] = '\0';
  // An empty site path is allowed and stands for the root itself, where the list of sites lies.
  // Any other path is checked before it is turned into its form on disk.
  if (record.path[0] != '\0' &&
      (!IsSafeRelativePath(record.path) || !SitePathToDiskPath(record.path, out, kPath)))
    return false;
  char name[kPath];
  if (levels >= 1 && (!zv::archive::MakeDateFolderName(name, kPath, record.stamp.date) ||
                      !PathAppend(out, kPath, name)))
    return false;
  if (levels >= 2 && (!zv::archive::MakeSessionFolderName(name, kPath, record.stamp) ||
                      !PathAppend(out, kPath, name)))
    return false;
  return true;
}

bool CZvRemoteCacheLayout::RelativeFile(const HandleInfo& record, int levels, const char* name,
                                        char* out) const {
  return RelativeFolder(record, levels, out) && PathAppend(out, kPath, name);
}

bool CZvRemoteCacheLayout::RelativePictureFile(const HandleInfo& record, int64_t number,
                                               char* file) const {
  // The folder and file names are made from an int, so a number that would change in the cast is
  // refused here.
  if (number < 0 || number > INT_MAX) return false;
  char name[kPath];
  if (!RelativeFolder(record, 2, file) ||
      !zv::archive::MakeImageFolderName(name, kPath, static_cast<int>(number)) ||
      !PathAppend(file, kPath, name))
    return false;
  // name is used again: it held the image folder, which is already in file. Picture 1 ends in
  // "image00000000/image001.jpg".
  return zv::archive::MakeImageFileName(name, kPath, static_cast<int>(number)) &&
         PathAppend(file, kPath, name);
}

// The root, then what lies below it.
bool CZvRemoteCacheLayout::Folder(const HandleInfo& record, int levels, char* out) const {
  char relative[kPath];
  if (m_root[0] == '\0' || !RelativeFolder(record, levels, relative)) return false;
  // Copies the whole array, terminator included, so out must have room for kPath bytes.
  memcpy(out, m_root, kPath);
  return PathAppend(out, kPath, relative);
}

bool CZvRemoteCacheLayout::File(const HandleInfo& record, int levels, const char* name,
                                char* out) const {
  return Folder(record, levels, out) && PathAppend(out, kPath, name);
}

bool CZvRemoteCacheLayout::PictureFile(const HandleInfo& record, int64_t number, char* folder,
                                       char* file) const {
  char relative[kPath];
  if (m_root[0] == '\0' || !RelativePictureFile(record, number, relative)) return false;
  memcpy(file, m_root, kPath);
  if (!PathAppend(file, kPath, relative)) return false;
  // The folder is the same path cut at its last slash, so the two results cannot disagree. The
  // slash is there because the picture's name was just appended to a folder.
  memcpy(folder, file, kPath);
  *strrchr(folder, '/') = '\0';
  return true;
}

// Reads the whole file on every call and filters it in memory. Positions count valid entries, so a
// file offset cannot be worked out from *position.
int CZvRemoteCacheLayout::ReadList(int type, const ReportDate& date, const char* relative,
                                   int64_t* position, void* out, int maxCount,
                                   const void* owner) {
  const size_t size = RecordSize(type);
  const std::vector<uint8_t> all = ReadAll(relative, size);
  auto valid = [&](const uint8_t* item) {
    if (type == READ_SITE) {
      char name[kSiteSlotSize];
      return SafeSiteName(item, name);
    }
    ReportStamp stamp{};
    // A date entry is shorter than a stamp and fills only its leading date; a session entry fills
    // all of it.
    memcpy(&stamp, item, size);
    if (type == READ_SITE_DATE) return CZvRemoteStampCheck::IsValidDate(stamp.date);
    // A session of another date is refused even if its stamp is valid, since its folder would not
    // lie in the date folder this list belongs to.
    return CZvRemoteStampCheck::IsValidStamp(stamp) && stamp.date == date;
  };
  int64_t index = 0;
  int found = 0;
  int damaged = 0;
  for (size_t at = 0; at < all.size(); at += size) {
    const uint8_t* item = all.data() + at;
    if (!valid(item)) {
      ++damaged;
      continue;
    }
    // index moves on for valid entries only. With *position 1 and maxCount 1, the first valid
    // entry is passed over and the second copied. The loop runs on after the buffer is full, so
    // that damaged covers the whole file.
    if (index++ < *position || found >= maxCount) continue;
    memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(found) * size, item, size);
    ++found;
  }
  *position += found;
  if (damaged > 0) {
    std::lock_guard<std::mutex> guard(m_warnedLock);
    // insert reports true only the first time a list file is added, which limits the warning to
    // one per file for the life of this object.
    if (m_warned.insert(relative).second) {
      CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, owner, "CZvRemoteCacheLayout::ReadList",
                     "%d damaged entries of <%s/%s> skipped", damaged, m_root, relative);
    }
  }
  return found;
}

std::vector<uint8_t> CZvRemoteCacheLayout::ReadAll(const char* relative, size_t size) const {
  return ReadAllAndClose(m_files.OpenFile(relative), size);
}

std::vector<uint8_t> CZvRemoteCacheLayout::ReadListFile(const char* path, size_t size) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file check in
  // ReadAllAndClose then turns it away.
  return ReadAllAndClose(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), size);
}

bool CZvRemoteCacheLayout::LoadPicture(const char* relative, CZvImageJPEG* image) const {
  return zv::archive::LoadArchivePicture(m_files, relative, image);
}

// Reads what the list holds, cuts off a partial tail, then appends each kept entry that is not
// known and makes its folder. A failed write ends the loop with false; entries appended before it
// stay in the file, and a repeated call skips them as known.
bool CZvRemoteCacheLayout::PlaceListKept(const HandleInfo& record, int type,
                                         const uint8_t* records, uint32_t n,
                                         const std::vector<bool>& kept) {
  if (n == 0) return true;
  const size_t size = RecordSize(type);
  char path[kPath];
  char folder[kPath];
  char relative[kPath];
  if (!File(record, Levels(type), RecordFile(type), path) ||
      !Folder(record, Levels(type), folder) ||
      !RelativeFile(record, Levels(type), RecordFile(type), relative))
    return false;

  // What the file already lists (sites as text, dates and stamps as bytes).
  std::vector<uint8_t> known = ReadAll(relative, size);
  // Sites are compared as text because bytes after the terminator do not belong to the name. Dates
  // and stamps use every byte, zeros included, so they need memcmp.
  auto isKnown = [&](const uint8_t* item) {
    for (size_t at = 0; at < known.size(); at += size) {
      const uint8_t* other = known.data() + at;
      if (type == READ_SITE
              ? strncmp(reinterpret_cast<const char*>(other), reinterpret_cast<const char*>(item),
                        kSiteSlotSize) == 0
              : memcmp(other, item, size) == 0)
        return true;
    }
    return false;
  };

  const int out = OpenMakingFolders(path, folder, O_RDWR | O_CREAT | O_CLOEXEC);
  if (out < 0) return false;
  // New entries go after the last whole one: a tail cut off in mid-append is cut away first,
  // so that it cannot shift every entry after it.
  struct stat st{};
  if (fstat(out, &st) != 0) {
    close(out);
    return false;
  }
  // A date list of 8 bytes has two whole 3-byte entries, so end becomes 6 and the last two bytes
  // are cut away.
  off_t end = static_cast<off_t>(static_cast<size_t>(st.st_size) / size * size);
  if (end != st.st_size && ftruncate(out, end) != 0) {
    close(out);
    return false;
  }
  bool placed = true;
  for (uint32_t i = 0; i < n && placed; ++i) {
    if (!kept[i]) continue;
    const uint8_t* item = records + static_cast<size_t>(i) * size;
    // The name is written from a zeroed slot, so whatever the sender left behind the terminator
    // does not reach the file.
    uint8_t slot[kSiteSlotSize] = {};
    char target[kPath];
    if (type == READ_SITE) {
      char name[kSiteSlotSize];
      if (!SafeSiteName(item, name)) continue;  // would lead out of the cache root
      memcpy(slot, name, strlen(name));
      item = slot;
      char disk[kPath];
      memcpy(target, m_root, kPath);
      if (!SitePathToDiskPath(name, disk, kPath) || !PathAppend(target, kPath, disk))
        target[0] = '\0';
    } else {
      // A copy of the handle's record takes the received date or stamp, so that Folder names the
      // folder of the new entry and not the handle's own.
      HandleInfo at = record;
      if (type == READ_SITE_DATE) {
        memcpy(&at.stamp.date, item, sizeof(ReportDate));
      } else {
        memcpy(&at.stamp, item, sizeof(ReportStamp));
      }
      // An empty target means that no folder can be named; the entry is still listed.
      if (!Folder(at, type == READ_SITE_DATE ? 1 : 2, target)) target[0] = '\0';
    }
    if (isKnown(item)) continue;
    if (!zv::platform::WriteAt(out, item, size, end, path)) {
      placed = false;
      break;
    }
    end += static_cast<off_t>(size);
    // Entries just written count as known, so one that comes twice in the same response is listed
    // once.
    known.insert(known.end(), item, item + size);
    if (target[0] != '\0') MakeFolders(target);
  }
  close(out);
  return placed;
}

// Opens the record file, or lets kept supply its descriptor, and hands it with its current size to
// PlaceRecordsAt. Both ways use the same two lambdas, so they place records by the same rules.
// Only the descriptor opened here is closed here.
bool CZvRemoteCacheLayout::PlaceRecords(const HandleInfo& record, int type, int64_t position,
                                        const uint8_t* records, uint32_t n, bool overwrite,
                                        CZvRemoteCacheFile* kept) const {
  if (n == 0) return true;
  const size_t size = RecordSize(type);
  // The file's name is worked out only when it is opened.
  const auto open = [&](char* path) {
    char folder[kPath];
    if (!Folder(record, 2, folder) || !File(record, 2, RecordFile(type), path)) return -1;
    return OpenMakingFolders(path, folder, O_RDWR | O_CREAT | O_CLOEXEC);
  };
  const auto place = [&](int fd, const struct stat& st, const char* path) {
    return PlaceRecordsAt(fd, static_cast<int64_t>(st.st_size), size, position, records, n,
                          overwrite, path);
  };
  if (kept != nullptr) return kept->Place(open, place);
  char path[kPath] = {};
  const int fd = open(path);
  if (fd < 0) return false;
  struct stat st{};
  const bool placed = fstat(fd, &st) == 0 && place(fd, st, path);
  close(fd);
  return placed;
}

bool CZvRemoteCacheLayout::PlaceRecordsAt(int fd, int64_t bytes, size_t size, int64_t position,
                                          const uint8_t* records, uint32_t n, bool overwrite,
                                          const char* path) {
  // Every record lands at its own record number: the response must start at or before the
  // end of what is cached, so that no gap is left.
  const int64_t cached = bytes / static_cast<int64_t>(size);
  // Starting exactly at the end is allowed: with three records cached, position 3 appends and
  // position 4 is refused.
  bool placed = position <= cached;
  if (placed && overwrite) {
    // Only the records that differ are written again (a record being rewritten may be read
    // half old, half new meanwhile; the next refresh mends that reader's view). Only the
    // records the file already holds are read to compare.
    const int64_t overlap = cached - position < static_cast<int64_t>(n) ? cached - position : n;
    std::vector<uint8_t> old(static_cast<size_t>(overlap > 0 ? overlap : 0) * size);
    const ssize_t got =
        old.empty() ? 0
                    : zv::platform::ReadAt(fd, old.data(), old.size(),
                             static_cast<off_t>(position * static_cast<int64_t>(size)));
    // Records that could not be read back count as different, so a short or failed read leads to
    // more writing and never to a skipped change.
    const size_t have = got > 0 ? static_cast<size_t>(got) / size : 0;
    const auto same = [&](uint32_t i) {
      return i < have && memcmp(old.data() + static_cast<size_t>(i) * size,
                                records + static_cast<size_t>(i) * size, size) == 0;
    };
    // Each run of records that differ (or are new) goes to the file in one write.
    for (uint32_t i = 0; i < n && placed;) {
      if (same(i)) {
        ++i;
        continue;
      }
      // With "abcd" cached and "aXcY" received at 0, this makes two writes, record 1 and record 3.
      // New records never compare as same, so a run can go on past the old end.
      uint32_t end = i + 1;
      while (end < n && !same(end)) ++end;
      placed = zv::platform::WriteAt(fd, records + static_cast<size_t>(i) * size,
                                     static_cast<size_t>(end - i) * size,
                                     (position + i) * static_cast<int64_t>(size), path);
      i = end;
    }
  } else if (placed && position + static_cast<int64_t>(n) > cached) {
    // Leaves out the records already cached: with 5 cached, position 3 and n 4, skip is 2 and the
    // last two go to record 5. When all n are cached, nothing is written and the call succeeds.
    const uint32_t skip = static_cast<uint32_t>(cached - position);
    placed = zv::platform::WriteAt(fd, records + static_cast<size_t>(skip) * size,
                                   static_cast<size_t>(n - skip) * size,
                                   cached * static_cast<int64_t>(size), path);
  }
  return placed;
}

bool CZvRemoteCacheLayout::WritePicture(const char* folder, const char* file,
                                        const uint8_t* bytes, uint32_t n) {
  // The pictures of a session share their folders: they are made only when the file cannot
  // be written without them.
  if (ReplaceFile(file, bytes, n)) return true;
  // Any failure of the first try leads here, not just a missing folder; the second try decides the
  // result.
  return MakeFolders(folder) && ReplaceFile(file, bytes, n);
}

bool CZvRemoteCacheLayout::ReplaceFile(const char* path, const uint8_t* bytes, size_t n) {
  // The extra bytes hold ".part" and the terminator for the longest path.
  char temporary[kPath + 8];
  snprintf(temporary, sizeof temporary, "%s.part", path);
  // The temporary file lies in the target's own folder, so the rename stays within one file
  // system. O_TRUNC clears what an interrupted write may have left under that name.
  const int fd =
      open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = zv::platform::WriteAll(fd, bytes, n, temporary);
  close(fd);
  // The rename happens only after every byte is written. On failure the temporary file is removed
  // and the old file at path is untouched.
  if (!written || !zv::platform::RenameFile(temporary, path)) {
    unlink(temporary);
    return false;
  }
  return true;
}

bool CZvRemoteCacheLayout::MakeFolders(const char* path) {
  return zv::platform::MakeFolders(path);
}
