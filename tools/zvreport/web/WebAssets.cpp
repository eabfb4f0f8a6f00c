#include "WebAssets.h"

// Made by CMake from web/assets: kIndexHtml, kAppJs and kAppCss as raw string literals.
#include "WebAssetData.h"

namespace zv::tool::web {

const std::vector<WebAsset>& WebAssets() {
  static const std::vector<WebAsset> assets = {
      {"/", "text/html; charset=utf-8", kIndexHtml},
      {"/app.js", "text/javascript; charset=utf-8", kAppJs},
      {"/app.css", "text/css; charset=utf-8", kAppCss},
  };
  return assets;
}

}  // namespace zv::tool::web
