// The web page's files (index.html, app.js, app.css), compiled into the binary from
// web/assets at configure time. Constant data; any thread.
#pragma once

#include <vector>

namespace zv::tool::web {

struct WebAsset {
  const char* path;         // "/", "/app.js", "/app.css"
  const char* contentType;
  const char* body;
};

const std::vector<WebAsset>& WebAssets();

}  // namespace zv::tool::web
