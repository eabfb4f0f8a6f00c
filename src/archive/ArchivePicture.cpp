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
  const bool loaded = st.st_size >= 2 && st.st_size <= kMaxPictureFileBytes &&
                      image->LoadFrom(fd, static_cast<uint32_t>(st.st_size)) == 1;
  close(fd);
  if (!loaded) return false;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (image->GetBuffer(&data, &size) && data[0] == 0xFF && data[1] == 0xD8) return true;
  image->Clear();
  return false;
}

}  // namespace zv::archive
