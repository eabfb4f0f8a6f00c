// Reading one picture file of an archive or of a remote site's cache. The file is opened
// beneath the root (no symbolic link followed, nothing but a regular file, no waiting), and it
// is a picture only when it holds a JPEG stream (its first bytes the start marker FF D8) of at
// most kMaxPictureFileBytes. Stateless; callable from any thread (the image carries its lock).
#pragma once

class CZvImageJPEG;

namespace zv::platform {
class ConfinedRoot;
}

namespace zv::archive {

// Replaces the image's bytes with the picture file at relative below root. False when there is
// no such file or it is refused; the image then holds nothing or what it held before.
bool LoadArchivePicture(const zv::platform::ConfinedRoot& root, const char* relative,
                        CZvImageJPEG* image);

}  // namespace zv::archive
