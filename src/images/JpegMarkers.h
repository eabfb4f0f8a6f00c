// The check that tells a picture file from a damaged one: a JPEG stream begins with the start
// marker (FF D8) and ends with the end marker (FF D9). A file without both (empty, cut short,
// or something else saved under a picture's name) is damaged. The archive and the remote
// sites' caches hand a picture file's bytes out as they are; whoever answers with one (the
// tool, the web viewer, the export, the browser's views) checks it here. Looks at the first
// and last two bytes only: no decoding. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CZvImageJPEG;

namespace zv::images {

// Why a picture without both markers is damaged, for the messages that name one.
inline constexpr const char* kNoJpegMarkers =
    "not a whole JPEG picture (empty, or without its start or end marker)";

// Whether the bytes begin with FF D8 and end with FF D9 (four bytes at least).
bool HasJpegMarkers(const uint8_t* data, size_t size);
// The same for the bytes an image holds; an empty image has none.
bool HasJpegMarkers(const CZvImageJPEG& image);

}  // namespace zv::images
