/*
 * Opens a picture below the root, checks its size and fills the image from the descriptor, which
 * it closes itself.
 */
#include "archive/ArchivePicture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "format/ReportFormat.h"
#include "platform/ConfinedRoot.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::archive {

bool LoadArchivePicture(const zv::platform::ConfinedRoot& root, const char* relative,
                        CZvImageJPEG* image) {
  struct stat st{};
  const int fd = root.OpenFile(relative, &st);
  if (fd < 0) return false;
  // Too long a file skips both branches, so the image keeps its earlier bytes.
  bool loaded = st.st_size <= kMaxPictureFileBytes;
  if (loaded && st.st_size == 0) image->Clear();
  else if (loaded) loaded = image->LoadFrom(fd, static_cast<uint32_t>(st.st_size)) == 1;
  close(fd);
  return loaded;
}

}  // namespace zv::archive
