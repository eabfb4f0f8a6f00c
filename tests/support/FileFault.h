// A fault of the file layer for the length of a test: every file operation goes through
// `fault` (zv::platform::SetFileFaultForTest), which answers an errno value to fail it with or
// 0; the hook is cleared when the object goes. Helpers build the usual faults.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "platform/FileIO.h"

namespace zv::test {

class FileFault {
 public:
  explicit FileFault(zv::platform::FileFault fault) {
    zv::platform::SetFileFaultForTest(std::move(fault));
  }
  ~FileFault() { zv::platform::SetFileFaultForTest(nullptr); }
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;

  // Fails `op` on paths containing `part` with `error`.
  static zv::platform::FileFault On(zv::platform::FileOp op, std::string part, int error) {
    return [op, part = std::move(part), error](zv::platform::FileOp seen, const char* path) {
      return seen == op && strstr(path, part.c_str()) != nullptr ? error : 0;
    };
  }
};

}  // namespace zv::test
