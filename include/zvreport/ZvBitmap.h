/// @file
/// Screen-compatible bitmaps for the host: a host that stores pictures given as bitmap handles
/// (CZvReport::StoreImage, CZvImageDIB::Create) makes the handle here from 32-bit BGRX pixel
/// rows and deletes it when it no longer needs it. The creator owns the handle; the library only
/// reads it during a call. A bitmap's pixels never change after creation, so any thread may read
/// it while its owner keeps it alive.
#pragma once

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"

/// Makes a bitmap of width x height pixels from top-down rows of 32-bit pixels in blue, green,
/// red, unused byte order, `stride` bytes apart (0: width * 4). Null pixels give a black
/// bitmap. Returns null for a size below 1 or above 65535 on either side, a stride shorter
/// than a row, or when memory runs out.
ZVREPORT_API HBITMAP ZvCreateBitmap(int width, int height, const void* pixels, int stride);

/// Frees a bitmap made by ZvCreateBitmap. Returns 1, or 0 for a null handle.
ZVREPORT_API int ZvDeleteBitmap(HBITMAP bitmap);
