/// @file
/// The platform types that appear in the public interface, in the global namespace as the host
/// sees them. Their layouts are fixed: SYSTEMTIME is stored inside event records, and the
/// bitmap headers describe the pixel buffers a host passes in.
#pragma once

#include <cstdint>

// The integer types the interface is written in, with the sizes they have in the original
// interface (DWORD is 32 bits here too, not a 64-bit long). They are the same types as
// uint8_t, uint16_t and uint32_t, so code written with either kind of name works.
typedef uint8_t BYTE;    ///< An unsigned 8-bit integer (uint8_t).
typedef uint16_t WORD;   ///< An unsigned 16-bit integer (uint16_t).
typedef uint32_t DWORD;  ///< An unsigned 32-bit integer (uint32_t), also on 64-bit machines.
typedef int BOOL;        ///< A truth value as an int: 0 false, anything else true.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
#ifndef FALSE
#define FALSE 0  ///< The BOOL false.
#endif
#ifndef TRUE
#define TRUE 1  ///< The BOOL true.
#endif

/// Local time as eight 16-bit fields (16 bytes). ZvToSystemTime (zvreport/ZvTime.h) fills one
/// from the standard clock; filled by hand, every field counts, wDayOfWeek included.
struct SYSTEMTIME {
  uint16_t wYear;          ///< The year, e.g. 2026.
  uint16_t wMonth;         ///< 1 = January to 12.
  uint16_t wDayOfWeek;     ///< 0 = Sunday to 6 = Saturday.
  uint16_t wDay;           ///< The day of the month, 1 to 31.
  uint16_t wHour;          ///< 0 to 23.
  uint16_t wMinute;        ///< 0 to 59.
  uint16_t wSecond;        ///< 0 to 59.
  uint16_t wMilliseconds;  ///< 0 to 999.
};
static_assert(sizeof(SYSTEMTIME) == 16);

/// A signed 64-bit value, addressable as two 32-bit halves.
union LARGE_INTEGER {
  /// The two halves.
  struct {
    uint32_t LowPart;  ///< The low 32 bits.
    int32_t HighPart;  ///< The high 32 bits, with the sign.
  } u;
  int64_t QuadPart;  ///< The whole value.
};
static_assert(sizeof(LARGE_INTEGER) == 8);

#pragma pack(push, 2)
/// The 40-byte header of a device-independent bitmap.
struct BITMAPINFOHEADER {
  uint32_t biSize;          ///< The header's size: 40.
  int32_t biWidth;          ///< The width in pixels.
  int32_t biHeight;         ///< The height in pixels: > 0: rows bottom-up; < 0: rows top-down.
  uint16_t biPlanes;        ///< 1.
  uint16_t biBitCount;      ///< Bits per pixel: 1, 4, 8, 16, 24 or 32.
  uint32_t biCompression;   ///< BI_RGB (uncompressed).
  uint32_t biSizeImage;     ///< The rows' size in bytes; 0 stands for the size they take.
  int32_t biXPelsPerMeter;  ///< Horizontal resolution; not used.
  int32_t biYPelsPerMeter;  ///< Vertical resolution; not used.
  uint32_t biClrUsed;       ///< Entries of the colour table (0: all 2^biBitCount).
  uint32_t biClrImportant;  ///< Not used.
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

/// One entry of a bitmap's colour table.
struct RGBQUAD {
  uint8_t rgbBlue;      ///< Blue, 0 to 255.
  uint8_t rgbGreen;     ///< Green, 0 to 255.
  uint8_t rgbRed;       ///< Red, 0 to 255.
  uint8_t rgbReserved;  ///< 0.
};
static_assert(sizeof(RGBQUAD) == 4);

/// A bitmap header followed by its colour table.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;  ///< The header.
  RGBQUAD bmiColors[1];        ///< The first entry of the colour table.
};

#ifndef BI_RGB
#define BI_RGB 0u  ///< biCompression of an uncompressed bitmap.
#endif

struct ZvBitmap;
/// A screen-compatible 32-bit pixel image owned by the platform layer (see ZvBitmap.h).
typedef ZvBitmap* HBITMAP;

class QWidget;
/// A window: the Qt widget that owns a dialog, or null.
typedef QWidget* HWND;

/// A rectangle in pixels: left and top inside, right and bottom just outside.
struct RECT {
  int32_t left;    ///< The first column inside.
  int32_t top;     ///< The first row inside.
  int32_t right;   ///< The first column outside.
  int32_t bottom;  ///< The first row outside.
};
static_assert(sizeof(RECT) == 16);

class QPainter;
/// A drawing surface: the Qt painter of a window or of an off-screen picture, or null.
typedef QPainter* HDC;
