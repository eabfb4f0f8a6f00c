#include "ExportPage.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "WebAssetData.h"

namespace zv::tool {
namespace {

// Whether text holds "</" (a plain loop: the library's find is not a constant expression in
// every build).
constexpr bool ClosesAnElement(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '<' && text[i + 1] == '/') return true;
  return false;
}

// The page's own script and style go into elements of their own: neither may close one.
static_assert(!ClosesAnElement(kExportJs));
static_assert(!ClosesAnElement(kAppCss));
static_assert(!ClosesAnElement(kExportCss));

// A policy source for an inline element holding exactly `text`: 'sha256-BASE64'.
std::string HashSource(const std::string& text) {
  unsigned char digest[32];
  gnutls_datum_t data{digest, sizeof digest};
  gnutls_datum_t encoded{nullptr, 0};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest) != 0 ||
      gnutls_base64_encode2(&data, &encoded) != 0)
    return "'none'";  // the page then shows nothing rather than running unchecked
  std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(encoded.data), encoded.size) + "'";
  gnutls_free(encoded.data);
  return source;
}

// The template with each @NAME@ replaced by its value, in one pass: a value is never read
// again for marks.
std::string Fill(std::string_view page,
                 const std::initializer_list<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t mark = page.find('@', at);
    if (mark == std::string_view::npos) break;
    out.append(page, at, mark - at);
    at = mark + 1;
    for (const auto& [name, value] : values) {
      if (page.substr(mark + 1, name.size() + 1) == std::string(name) + "@") {
        out += value;
        at = mark + name.size() + 2;
        break;
      }
    }
    if (at == mark + 1) out += '@';
  }
  out.append(page, at);
  return out;
}

}  // namespace

void ScriptJson(std::string_view json, std::string* out) {
  for (char c : json) {
    if (c == '<') *out += "\\u003c";
    else if (c == '>') *out += "\\u003e";
    else if (c == '&') *out += "\\u0026";
    else *out += c;
  }
}

ExportPageParts ExportPage() {
  const std::string style = std::string(kAppCss) + kExportCss;
  const std::string script = kExportJs;
  // Images from the page's own folder; no fetch, no frame, no form, nothing else inline.
  const std::string policy = "default-src 'none'; img-src 'self' file:; style-src " +
                             HashSource(style) + "; script-src " + HashSource(script) +
                             "; base-uri 'none'; form-action 'none'";
  const std::initializer_list<std::pair<std::string_view, std::string>> values = {
      {"POLICY", policy}, {"STYLE", style}, {"SCRIPT", script}};
  const std::string_view page = kExportHtml;
  constexpr std::string_view kData = "@SESSION@";
  const size_t data = page.find(kData);
  return {Fill(page.substr(0, data), values), Fill(page.substr(data + kData.size()), values)};
}

}  // namespace zv::tool
