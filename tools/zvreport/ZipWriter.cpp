#include "ZipWriter.h"

#include <zip.h>

namespace zv::tool {

ZipWriter::ZipWriter(time_t modified) : m_modified(modified) {
  zip_error_t error;
  zip_error_init(&error);
  m_buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (m_buffer != nullptr) m_zip = zip_open_from_source(m_buffer, ZIP_TRUNCATE, &error);
  if (m_zip != nullptr) {
    zip_source_keep(m_buffer);  // the archive owns one reference; this writer keeps another
  } else {
    m_error = std::string("cannot start a zip archive: ") + zip_error_strerror(&error);
  }
  zip_error_fini(&error);
}

ZipWriter::~ZipWriter() {
  if (m_zip != nullptr) zip_discard(m_zip);
  if (m_buffer != nullptr) zip_source_free(m_buffer);
}

bool ZipWriter::Failed(const std::string& what) {
  if (m_error.empty()) m_error = what + ": " + (m_zip ? zip_strerror(m_zip) : "no archive");
  return false;
}

bool ZipWriter::Add(const std::string& name, std::string bytes, bool compress) {
  if (m_zip == nullptr) return Failed("cannot add " + name);
  const std::string& body = m_bodies.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(m_zip, body.data(), body.size(), 0);
  if (source == nullptr) return Failed("cannot add " + name);
  const zip_int64_t index = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return Failed("cannot add " + name);
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(m_zip, entry, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_mtime(m_zip, entry, m_modified, 0) != 0)
    return Failed("cannot add " + name);
  return true;
}

std::optional<std::string> ZipWriter::Finish() {
  if (m_zip == nullptr) return Failed("cannot write the zip archive"), std::nullopt;
  if (zip_close(m_zip) != 0) {
    Failed("cannot write the zip archive");
    zip_discard(m_zip);
    m_zip = nullptr;
    return std::nullopt;
  }
  m_zip = nullptr;
  m_bodies.clear();
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::string out;
  bool read = zip_source_stat(m_buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
              zip_source_open(m_buffer) == 0;
  if (read) {
    out.resize(stat.size);
    read = zip_source_read(m_buffer, out.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    zip_source_close(m_buffer);
  }
  if (!read) {
    m_error = std::string("cannot read the zip archive back: ") +
              zip_error_strerror(zip_source_error(m_buffer));
    return std::nullopt;
  }
  return out;
}

}  // namespace zv::tool
