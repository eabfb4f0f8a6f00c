#include "zvreport/ZvImageJPEG.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/ZvLogger.h"
#include "images/DibFormat.h"

namespace {

using zv::images::AbsHeight;
using zv::images::HasValidRows;
using zv::images::kHeadersBytes;
using zv::platform::DibStride;

constexpr int kMaxJpegSide = 65535;

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using MallocBlock = std::unique_ptr<uint8_t, FreeDeleter>;

// Usable bytes of a block from the malloc family; 0 for null.
size_t Capacity(void* block) { return block ? malloc_usable_size(block) : 0; }

// 5-5-5 rows widened to 24-bit BGR rows in the same order.
MallocBlock WidenRows16(const uint8_t* rows, int width, int64_t height, size_t* stride24) {
  const size_t in = static_cast<size_t>(DibStride(width, 16));
  const size_t out = static_cast<size_t>(DibStride(width, 24));
  MallocBlock block(static_cast<uint8_t*>(malloc(out * static_cast<size_t>(height))));
  if (!block) return block;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* s = rows + in * static_cast<size_t>(y);
    uint8_t* d = block.get() + out * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x, s += 2, d += 3) {
      const unsigned v = s[0] | (s[1] << 8);
      const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
      d[0] = static_cast<uint8_t>((b << 3) | (b >> 2));
      d[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
      d[2] = static_cast<uint8_t>((r << 3) | (r >> 2));
    }
  }
  *stride24 = out;
  return block;
}

// Releases a block and clears the three outputs of Decode.
int DropDecoded(void** buffer, BITMAPINFOHEADER** header, uint8_t** bits) {
  free(*buffer);
  *buffer = nullptr;
  *header = nullptr;
  *bits = nullptr;
  return 0;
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

  // The output buffer holds the codec's worst case, so that small pictures, whose headers
  // alone outweigh their pixels, still encode. It is kept and reused by later encodings.
  const int subsampling = bitCount == 8 ? TJSAMP_GRAY : TJSAMP_420;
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
  int pixelFormat = TJPF_BGR;
  MallocBlock widened;
  switch (bitCount) {
    case 8:
      pixelFormat = TJPF_GRAY;
      break;
    case 16:
      widened = WidenRows16(rows, width, height, &pitch);
      if (!widened) {
        CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, kFunction,
                       "Can't allocate memory for JPEG buffer 1 (%d bytes)",
                       static_cast<int>(DibStride(width, 24) * static_cast<uint64_t>(height)));
        tjDestroy(codec);
        return 0;
      }
      rows = widened.get();
      break;
    case 32:
      if (bottomUp) {
        pixelFormat = TJPF_BGRX;
      } else {
        // Top-down rows are turned into red-green-blue-alpha order in the caller's buffer.
        auto* p = static_cast<uint8_t*>(const_cast<void*>(bits));
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count; ++i, p += 4) {
          const uint8_t first = p[0];
          p[0] = p[2];
          p[2] = first;
        }
        pixelFormat = TJPF_RGBX;
      }
      break;
    default:
      break;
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
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    close(fd);
    return 0;
  }
  const size_t fileSize = static_cast<size_t>(st.st_size);
  if (Capacity(m_data) < fileSize) {
    void* grown = realloc(m_data, fileSize);
    if (!grown) {
      m_size = 0;
      close(fd);
      return 0;
    }
    m_data = static_cast<uint8_t*>(grown);
  }
  size_t done = 0;
  while (done < fileSize) {
    const ssize_t n = read(fd, m_data + done, fileSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != fileSize) {
    m_size = 0;
    return 0;
  }
  m_size = static_cast<uint32_t>(fileSize);
  return 1;
}

int CZvImageJPEG::Decode(void** buffer, BITMAPINFOHEADER** header, uint8_t** bits) const {
  if (!buffer || !header || !bits) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_data || m_size == 0) return 0;
  tjhandle codec = tjInitDecompress();
  if (!codec) return 0;
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(codec, m_data, m_size, &width, &height, &subsampling, &colourspace) !=
          0 ||
      width <= 0 || height <= 0) {
    tjDestroy(codec);
    return 0;
  }
  const uint64_t stride = DibStride(width, 24);
  const uint64_t rowsBytes = stride * static_cast<uint64_t>(height);
  if (rowsBytes > UINT32_MAX - kHeadersBytes) {
    tjDestroy(codec);
    return 0;
  }
  void* grown = realloc(*buffer, kHeadersBytes + rowsBytes);
  if (!grown) {
    tjDestroy(codec);
    return DropDecoded(buffer, header, bits);
  }
  *buffer = grown;
  auto* block = static_cast<uint8_t*>(grown);
  *header = reinterpret_cast<BITMAPINFOHEADER*>(block + zv::images::kFileHeaderBytes);
  *bits = block + kHeadersBytes;

  // Damaged data stops the decoder at the first fault instead of filling the rest.
  const int flags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  bool decoded = false;
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
    // CMYK pictures (stored inverted, as Adobe writes them) are converted to BGR here.
    MallocBlock cmyk(static_cast<uint8_t*>(
        malloc(static_cast<size_t>(width) * 4 * static_cast<size_t>(height))));
    if (cmyk && tjDecompress2(codec, m_data, m_size, cmyk.get(), width, width * 4, height,
                              TJPF_CMYK, flags) == 0) {
      for (int y = 0; y < height; ++y) {
        const uint8_t* s = cmyk.get() + static_cast<size_t>(y) * width * 4;
        uint8_t* d = *bits + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
          d[0] = static_cast<uint8_t>(s[2] * s[3] / 255);
          d[1] = static_cast<uint8_t>(s[1] * s[3] / 255);
          d[2] = static_cast<uint8_t>(s[0] * s[3] / 255);
        }
      }
      decoded = true;
    }
  } else {
    decoded = tjDecompress2(codec, m_data, m_size, *bits, width, static_cast<int>(stride), height,
                            TJPF_BGR, flags) == 0;
  }
  const bool released = tjDestroy(codec) == 0;
  if (!decoded || !released) return DropDecoded(buffer, header, bits);
  if (stride > rowBytes) {
    for (int y = 0; y < height; ++y)
      memset(*bits + static_cast<size_t>(y) * stride + rowBytes, 0, stride - rowBytes);
  }

  zv::images::PutFileHeader(block, kHeadersBytes + rowsBytes, kHeadersBytes);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<uint32_t>(rowsBytes);
  memcpy(*header, &h, sizeof h);
  return 1;
}

void CZvImageJPEG::Clear() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  free(m_data);
  m_data = nullptr;
  m_size = 0;
}
