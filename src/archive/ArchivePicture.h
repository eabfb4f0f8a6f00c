// Reading one picture file of an archive or of a remote site's cache. The file is opened
// beneath the root (no symbolic link followed, nothing but a regular file, no waiting) and
// read whole when it holds at most kMaxPictureFileBytes. Its bytes are handed out as they are,
// a damaged picture's too (empty, or without the JPEG markers): the reader tells it from a
// good one (images/JpegMarkers.h) and names it damaged rather than missing. Stateless;
// callable from any thread (the image carries its lock).
#pragma once

class CZvImageJPEG;

namespace zv::platform {
class ConfinedRoot;
}

namespace zv::archive {

// Replaces the image's bytes with the picture file at relative below root (an empty file: the
// image is empty). False when there is no such file, it is refused or longer than a picture
// may be, or it cannot be read; the image then holds nothing or what it held before.
bool LoadArchivePicture(const zv::platform::ConfinedRoot& root, const char* relative,
                        CZvImageJPEG* image);

}  // namespace zv::archive
