// The library's version ("0.1.0"), as the build names it. Constant; any thread.
#pragma once

namespace zv::foundation {

const char* Version();

}  // namespace zv::foundation
