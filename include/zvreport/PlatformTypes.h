// The platform types that appear in the public interface, in the global namespace as the host
// sees them. Their layouts are fixed: SYSTEMTIME is stored inside event records, and the
// bitmap headers describe the pixel buffers a host passes in.
#pragma once

#include <cstdint>

// The integer types the interface is written in, with the sizes they have in the original
// interface (DWORD is 32 bits here too, not a 64-bit long). They are the same types as
// uint8_t, uint16_t and uint32_t, so code written with either kind of name works.
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int BOOL;
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// Local time as eight 16-bit fields (16 bytes).
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// A signed 64-bit value, addressable as two 32-bit halves.
union LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } u;
  int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

#pragma pack(push, 2)
// The 40-byte header of a device-independent bitmap.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // > 0: rows bottom-up; < 0: rows top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

#ifndef BI_RGB
#define BI_RGB 0u
#endif

// A screen-compatible 32-bit pixel image owned by the platform layer (see ZvBitmap.h).
struct ZvBitmap;
typedef ZvBitmap* HBITMAP;

// A window: the Qt widget that owns a dialog, or null.
class QWidget;
typedef QWidget* HWND;

// A rectangle in pixels: left and top inside, right and bottom just outside.
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(RECT) == 16);

// A drawing surface: the Qt painter of a window or of an off-screen picture, or null.
class QPainter;
typedef QPainter* HDC;
