#include "zvreport/ZvImageJPEG.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/ZvLogger.h"
#include "images/DibFormat.h"
#include "platform/FileIO.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

using zv::images::AbsHeight;
using zv::images::ColourTable;
using zv::images::HasValidRows;
using zv::images::kHeadersBytes;
using zv::images::SuppliedColours;
using zv::platform::DibStride;

constexpr int kMaxJpegSide = 65535;

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using MallocBlock = std::unique_ptr<uint8_t, FreeDeleter>;

// Usable bytes of a block from the malloc family; 0 for null.
size_t Capacity(void* block) { return block ? malloc_usable_size(block) : 0; }

// Rows of another depth turned into 24-bit BGR rows of their own, in the same order;
// toBgr(row, x, out) writes pixel x of a source row as three bytes.
template <class ToBgr>
MallocBlock WidenRows(const uint8_t* rows, int width, int64_t height, int bitCount,
                      size_t* stride24, ToBgr toBgr) {
  const size_t in = static_cast<size_t>(DibStride(width, bitCount));
  const size_t out = static_cast<size_t>(DibStride(width, 24));
  MallocBlock block(static_cast<uint8_t*>(malloc(out * static_cast<size_t>(height))));
  if (!block) return block;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* s = rows + in * static_cast<size_t>(y);
    uint8_t* d = block.get() + out * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x, d += 3) toBgr(s, x, d);
  }
  *stride24 = out;
  return block;
}

// 5-5-5 rows widened to 24-bit BGR rows.
MallocBlock WidenRows16(const uint8_t* rows, int width, int64_t height, size_t* stride24) {
  const auto widen = [](const uint8_t* row, int x, uint8_t* d) {
    const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
    const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
    d[0] = static_cast<uint8_t>((b << 3) | (b >> 2));
    d[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
    d[2] = static_cast<uint8_t>((r << 3) | (r >> 2));
  };
  return WidenRows(rows, width, height, 16, stride24, widen);
}

// True when the colour table of an 8-bit bitmap is the grey ramp (entry i is i, i, i), so the
// indices are the grey levels themselves.
bool IsGreyRamp(const RGBQUAD* table, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (table[i].rgbBlue != i || table[i].rgbGreen != i || table[i].rgbRed != i) return false;
  }
  return true;
}

// 8-bit rows looked up in their colour table, as 24-bit BGR rows; indices past the table
// give black.
MallocBlock ExpandIndexedRows(const uint8_t* rows, const RGBQUAD* table, uint32_t count,
                              int width, int64_t height, size_t* stride24) {
  RGBQUAD full[256] = {};
  memcpy(full, table, sizeof(RGBQUAD) * count);
  const auto lookUp = [&full](const uint8_t* row, int x, uint8_t* d) {
    const RGBQUAD& c = full[row[x]];
    d[0] = c.rgbBlue;
    d[1] = c.rgbGreen;
    d[2] = c.rgbRed;
  };
  return WidenRows(rows, width, height, 8, stride24, lookUp);
}

// Releases a block and clears the three outputs of Decode.
int DropDecoded(void** buffer, BITMAPINFOHEADER** header, uint8_t** bits) {
  free(*buffer);
  *buffer = nullptr;
  *header = nullptr;
  *bits = nullptr;
  return 0;
}


// How the decoded samples become the rows of the bitmap, by the stream's channels.
enum class Layout {
  kDirect,    // grey or colour as BGR, or any other channel count as it is
  kAdobeInk,  // Adobe CMYK/YCCK: inverted ink times key, to BGR
  kYccAlpha,  // Y, Cb, Cr and alpha without an Adobe marker: BGRA
};

// What one decoding ran into besides its result.
struct DecodeRun {
  bool allocated = false;           // the caller's block was replaced
  int warnings = 0;                 // data the decoder stepped over
  char firstWarning[JMSG_LENGTH_MAX] = {};
  unsigned long trailingBytes = 0;  // bytes after the end of the picture
};

// The decoder's error handling: a fatal error jumps back into DecodeStream; a warning is
// counted, its first text kept. libjpeg hands the manager back as info->err.
struct DecodeErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  DecodeRun* run;
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  longjmp(reinterpret_cast<DecodeErrors*>(info->err)->jump, 1);
}

void CountWarning(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  DecodeRun* run = reinterpret_cast<DecodeErrors*>(info->err)->run;
  if (run->warnings++ == 0) (*info->err->format_message)(info, run->firstWarning);
}

// Converts one decoded line of four samples per pixel into a row of the bitmap.
void ConvertLine(Layout layout, const uint8_t* s, uint8_t* d, unsigned width) {
  if (layout == Layout::kAdobeInk) {
    // Adobe stores ink inverted: the samples are the levels of red, green and blue, times key.
    for (unsigned x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = static_cast<uint8_t>(s[2] * s[3] / 255);
      d[1] = static_cast<uint8_t>(s[1] * s[3] / 255);
      d[2] = static_cast<uint8_t>(s[0] * s[3] / 255);
    }
  } else {
    // Decoded as YCCK, the colour comes out as 255 minus red, green and blue.
    for (unsigned x = 0; x < width; ++x, s += 4, d += 4) {
      d[0] = static_cast<uint8_t>(255 - s[2]);
      d[1] = static_cast<uint8_t>(255 - s[1]);
      d[2] = static_cast<uint8_t>(255 - s[0]);
      d[3] = s[3];
    }
  }
}

// Decodes a stream into the caller's bitmap block (see CZvImageJPEG::Decode). Only plain
// values live in this frame, so a jump back from the decoder skips no destructor.
int DecodeStream(const uint8_t* data, uint32_t size, void** buffer, BITMAPINFOHEADER** header,
                 uint8_t** bits, DecodeRun* run) {
  jpeg_decompress_struct info;
  DecodeErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnError;
  errors.manager.emit_message = CountWarning;
  errors.run = run;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return run->allocated ? DropDecoded(buffer, header, bits) : 0;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);

  // The decoding table: grey and colour give 24-bit BGR; four channels with an Adobe marker are
  // ink (24 bits), without one Y, Cb, Cr and alpha (32 bits); any other count is kept as it is.
  Layout layout = Layout::kDirect;
  int channels = info.num_components;
  if (channels == 1 || channels == 3) {
    info.out_color_space = JCS_EXT_BGR;
    channels = 3;
  } else if (channels == 4 && info.saw_Adobe_marker) {
    info.out_color_space = JCS_CMYK;
    layout = Layout::kAdobeInk;
    channels = 3;
  } else if (channels == 4) {
    info.jpeg_color_space = JCS_YCCK;
    info.out_color_space = JCS_CMYK;
    layout = Layout::kYccAlpha;
  } else {
    info.jpeg_color_space = JCS_UNKNOWN;
    info.out_color_space = JCS_UNKNOWN;
  }
  jpeg_start_decompress(&info);
  const unsigned width = info.output_width;
  const unsigned height = info.output_height;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const uint64_t stride = (rowBytes + 3) & ~size_t{3};
  const uint64_t rowsBytes = stride * height;
  if (width == 0 || height == 0 || rowsBytes > UINT32_MAX - kHeadersBytes ||
      (layout == Layout::kDirect && info.output_components != channels) ||
      (layout != Layout::kDirect && info.output_components != 4)) {
    jpeg_destroy_decompress(&info);
    return 0;
  }
  void* grown = realloc(*buffer, kHeadersBytes + rowsBytes);
  if (!grown) {
    jpeg_destroy_decompress(&info);
    return DropDecoded(buffer, header, bits);
  }
  run->allocated = true;
  *buffer = grown;
  auto* block = static_cast<uint8_t*>(grown);
  *header = reinterpret_cast<BITMAPINFOHEADER*>(block + zv::images::kFileHeaderBytes);
  *bits = block + kHeadersBytes;

  // Lines come top-down; the bitmap's rows run bottom-up.
  JSAMPARRAY line = layout == Layout::kDirect
                        ? nullptr
                        : (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                    JPOOL_IMAGE, width * 4, 1);
  while (info.output_scanline < height) {
    constexpr unsigned kBatch = 16;
    JSAMPROW rows[kBatch];
    const unsigned first = info.output_scanline;
    const unsigned count = layout == Layout::kDirect ? std::min(kBatch, height - first) : 1;
    for (unsigned k = 0; k < count; ++k)
      rows[k] = layout == Layout::kDirect ? *bits + (height - 1 - first - k) * stride : line[0];
    const unsigned got = jpeg_read_scanlines(&info, rows, count);
    if (got == 0) {
      jpeg_destroy_decompress(&info);
      return DropDecoded(buffer, header, bits);
    }
    if (layout != Layout::kDirect)
      ConvertLine(layout, line[0], *bits + (height - 1 - first) * stride, width);
  }
  jpeg_finish_decompress(&info);
  run->trailingBytes = static_cast<unsigned long>(info.src->bytes_in_buffer);
  jpeg_destroy_decompress(&info);

  if (stride > rowBytes) {
    for (unsigned y = 0; y < height; ++y)
      memset(*bits + y * stride + rowBytes, 0, stride - rowBytes);
  }
  zv::images::PutFileHeader(block, kHeadersBytes + rowsBytes, kHeadersBytes);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = static_cast<int32_t>(width);
  h.biHeight = static_cast<int32_t>(height);
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(8 * channels);
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<uint32_t>(rowsBytes);
  memcpy(*header, &h, sizeof h);
  return 1;
}

}  // namespace

CZvImageJPEG::CZvImageJPEG() {
  CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvImageJPEG::CZvImageJPEG", "");
}

CZvImageJPEG::~CZvImageJPEG() {
  free(m_data);
  m_data = nullptr;
  m_size = 0;
  CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvImageJPEG::~CZvImageJPEG", "");
}

int CZvImageJPEG::Create(const BITMAPINFOHEADER* header, const void* bits, int quality) {
  // The codec steps keep the library's established log texts ("ijlInit", "ijlWrite",
  // "ijlFree" name the codec's start, encoding and release), so existing log readers still
  // match them; TurboJPEG reports no numeric code, so -1 stands in.
  static const char* const kFunction = "CZvImageJPEG::Create";
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!header || !bits) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction, "DIB parameters are incorrect (%p,%p)",
                   static_cast<const void*>(header), bits);
    return 0;
  }
  BITMAPINFOHEADER h;
  memcpy(&h, header, sizeof h);
  const int bitCount = h.biBitCount;
  if (!HasValidRows(h) || (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) ||
      h.biWidth > kMaxJpegSide || AbsHeight(h) > kMaxJpegSide) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction,
                   "DIB header is incorrect (W:%d,H:%d,BC:%d,SI:%u,C:%u)", h.biWidth, h.biHeight,
                   bitCount, h.biSizeImage, h.biCompression);
    return 0;
  }
  const int width = h.biWidth;
  const int height = static_cast<int>(AbsHeight(h));
  const bool bottomUp = h.biHeight > 0;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;

  tjhandle codec = tjInitCompress();
  if (!codec) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction, "ijlInit failed with %d", -1);
    return 0;
  }

  // An 8-bit bitmap is grey when its colour table is the grey ramp; other tables are looked
  // up into colour rows.
  const bool grey = bitCount == 8 && IsGreyRamp(ColourTable(header), SuppliedColours(h));

  // The output buffer holds the codec's worst case, so that small pictures, whose headers
  // alone outweigh their pixels, still encode. It is kept and reused by later encodings.
  const int subsampling = grey ? TJSAMP_GRAY : TJSAMP_420;
  const unsigned long need = tjBufSize(width, height, subsampling);
  m_size = 0;
  if (need == static_cast<unsigned long>(-1) || Capacity(m_data) < need) {
    void* grown = need == static_cast<unsigned long>(-1) ? nullptr : realloc(m_data, need);
    if (!grown) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction,
                     "Can't allocate memory for JPEG buffer 1 (%d bytes)", static_cast<int>(need));
      tjDestroy(codec);
      return 0;
    }
    m_data = static_cast<uint8_t*>(grown);
  }

  const auto* rows = static_cast<const uint8_t*>(bits);
  size_t pitch = static_cast<size_t>(DibStride(width, bitCount));
  // 32 bits: blue, green, red and a fourth byte, in either row order; the caller's rows are
  // only read. 16 bits and coloured 8 bits are first turned into 24-bit rows of their own.
  const int pixelFormat = bitCount == 32 ? TJPF_BGRX : grey ? TJPF_GRAY : TJPF_BGR;
  MallocBlock widened;
  if (bitCount == 16 || (bitCount == 8 && !grey)) {
    widened =
        bitCount == 16 ? WidenRows16(rows, width, height, &pitch)
                       : ExpandIndexedRows(rows, ColourTable(header), SuppliedColours(h), width,
                                           height, &pitch);
    if (!widened) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction,
                     "Can't allocate memory for JPEG buffer 1 (%d bytes)",
                     static_cast<int>(DibStride(width, 24) * static_cast<uint64_t>(height)));
      tjDestroy(codec);
      return 0;
    }
    rows = widened.get();
  }

  unsigned char* out = m_data;
  unsigned long length = 0;
  const int flags = TJFLAG_NOREALLOC | (bottomUp ? TJFLAG_BOTTOMUP : 0);
  if (tjCompress2(codec, rows, width, static_cast<int>(pitch), height, pixelFormat, &out, &length,
                  subsampling, quality, flags) != 0 ||
      out != m_data || length == 0 || length > UINT32_MAX) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction, "ijlWrite failed with %d", -1);
    tjDestroy(codec);
    return 0;
  }
  m_size = static_cast<uint32_t>(length);
  if (tjDestroy(codec) != 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction, "ijlFree failed with %d", -1);
    return 0;
  }
  return 1;
}

int CZvImageJPEG::GetBuffer(uint8_t** data, uint32_t* size) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_data || m_size == 0 || !data || !size) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvImageJPEG::GetBuffer",
                   "Parameters are incorrect (%p,%p,%p,%p)", static_cast<void*>(m_data),
                   reinterpret_cast<void*>(static_cast<uintptr_t>(m_size)),
                   static_cast<void*>(data), static_cast<void*>(size));
    return 0;
  }
  *data = m_data;
  *size = m_size;
  return 1;
}

int CZvImageJPEG::Save(const char* path) const {
  if (!path) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_data || m_size == 0) return 0;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < m_size) {
    const ssize_t n = write(fd, m_data + done, m_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool closed = close(fd) == 0;
  return done == m_size && closed ? 1 : 0;
}

int CZvImageJPEG::Load(const char* path) {
  if (!path) return 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int loaded = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= UINT32_MAX)
    loaded = LoadFrom(fd, static_cast<uint32_t>(st.st_size));
  close(fd);
  return loaded;
}

int CZvImageJPEG::LoadFrom(int fd, uint32_t size) {
  if (size == 0) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (Capacity(m_data) < size) {
    void* grown = realloc(m_data, size);
    if (!grown) {
      m_size = 0;
      return 0;
    }
    m_data = static_cast<uint8_t*>(grown);
  }
  m_size = zv::platform::ReadAt(fd, m_data, size, 0) == static_cast<ssize_t>(size) ? size : 0;
  return m_size != 0 ? 1 : 0;
}

int CZvImageJPEG::Decode(void** buffer, BITMAPINFOHEADER** header, uint8_t** bits) const {
  if (!buffer || !header || !bits) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_data || m_size == 0) return 0;
  DecodeRun run;
  const int result = DecodeStream(m_data, m_size, buffer, header, bits, &run);
  if (result == 1 && run.warnings > 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CZvImageJPEG::Decode",
                   "Damaged picture shown as far as it decodes (%s)", run.firstWarning);
  } else if (result == 1 && run.trailingBytes > 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CZvImageJPEG::Decode",
                   "Picture followed by %lu bytes after its end", run.trailingBytes);
  }
  return result;
}

void CZvImageJPEG::Clear() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  free(m_data);
  m_data = nullptr;
  m_size = 0;
}
