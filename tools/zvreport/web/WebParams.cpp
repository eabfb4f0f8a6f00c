/*
 * Turns decoded query parameters into checked values, and results into answers. Lookups go through
 * Param, which takes one value, or Params, which takes all; Required and the typed readers build
 * on Param and add their own syntax checks. A failed check leaves by throwing BadParameter with a
 * message naming the parameter, so an endpoint that parses its parameters first starts no read on
 * bad input. ValidUtf8 alone just returns false and leaves the message to its caller. JsonAnswer
 * and ReadError serve the other end, once there is a value or a result code to send.
 */
#include "WebParams.h"

#include <iterator>

#include "JsonOutput.h"
#include "OpenStation.h"
#include "SiteArgs.h"

namespace zv::tool::web {

std::optional<std::string> Param(const ApiParams& params, const std::string& name) {
  auto [first, last] = params.equal_range(name);
  if (first == last) return std::nullopt;
  if (std::next(first) != last) throw BadParameter{"'" + name + "' is given more than once"};
  return first->second;
}

std::vector<std::string> Params(const ApiParams& params, const std::string& name) {
  std::vector<std::string> values;
  for (auto [at, last] = params.equal_range(name); at != last; ++at) values.push_back(at->second);
  return values;
}

std::string Required(const ApiParams& params, const std::string& name) {
  auto value = Param(params, name);
  if (!value || value->empty()) throw BadParameter{"'" + name + "' is missing"};
  return *value;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is how many continuation bytes the lead byte announces. 4 marks a byte that cannot lead: a
    // stray continuation (80 to BF), C0 and C1, which could only begin overlong forms, and F5
    // upwards, beyond U+10FFFF.
    const size_t n = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : (c >> 4) == 0xE ? 2
                   : c >= 0xF0 && c < 0xF5 ? 3 : 4;
    // A sequence cut off by the end of the text is refused here, before s[i + k] could read past
    // it. For n = 0 the added 1 keeps the last byte acceptable.
    if (n == 4 || i + n >= s.size() + (n == 0)) return false;
    // The mask keeps the lead byte's payload bits: for C3 A9, n is 1, C3 & 1F gives 3, and 3 << 6
    // | 29 gives E9.
    uint32_t code = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Well-formed bytes can still encode a refused value: E0 80 80 comes to 0 (overlong), ED A0 80
    // to D800 (a surrogate), F4 90 80 80 to 110000 (too high).
    if ((n == 2 && code < 0x800) || (n == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string SiteParam(const ApiParams& params, const std::string& name, bool optional) {
  return SiteText(name, optional ? Param(params, name).value_or("") : Required(params, name));
}

std::string SiteText(const std::string& name, const std::string& text) {
  if (text.empty()) return text;
  if (text.size() > 259) throw BadParameter{"'" + name + "' is too long"};
  if (!ValidUtf8(text)) throw BadParameter{"'" + name + "' is not valid UTF-8"};
  // Unsigned, since a signed char would make the bytes of non-ASCII letters negative and so below
  // 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) throw BadParameter{"'" + name + "' holds a control character"};
  size_t start = 0;
  while (true) {
    const size_t end = text.find_first_of("/\\", start);
    // For the last name end is npos and substr clips to what is left. "a/" leaves start at the
    // text's size, so its last part is empty and refused, as is the first part of "/a".
    const std::string_view part = std::string_view(text).substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      throw BadParameter{"'" + name + "' must be site names joined by '/'"};
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return SitePath(text);
}

ReportDate DateParam(const ApiParams& params) {
  const std::string text = Required(params, "date");
  auto date = ParseDate(text);
  if (!date) throw BadParameter{"'date' must be YYYY-MM-DD or YYYY/MM/DD"};
  return *date;
}

ReportStamp StampParam(const ApiParams& params) {
  ReportStamp stamp{};
  stamp.date = DateParam(params);
  if (!ParseTime(Required(params, "time"), &stamp))
    throw BadParameter{"'time' must be HH:MM:SS, HH:MM or HH:MM:SS.mmm"};
  return stamp;
}

std::optional<long long> NumberParam(const ApiParams& params, const std::string& name,
                                     long long limit) {
  auto text = Param(params, name);
  if (!text) return std::nullopt;
  // Eighteen digits always fit a long long, so stoll cannot overflow. Leading zeros pass but count
  // towards the 18; a value present but empty is refused.
  if (text->empty() || text->size() > 18 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    throw BadParameter{"'" + name + "' must be a whole number from 0 to " + std::to_string(limit)};
  const long long value = std::stoll(*text);
  if (value > limit)
    throw BadParameter{"'" + name + "' must be a whole number from 0 to " + std::to_string(limit)};
  return value;
}

ApiAnswer JsonAnswer(const nlohmann::json& value) {
  ApiAnswer answer;
  answer.body = DumpJson(value);
  return answer;
}

ApiAnswer ReadError(int result, const std::string& what) {
  const std::string message = what + ": " + DescribeResult(result);
  switch (result) {
    case RESULT_NO_PROVIDER:
    case RESULT_FAILED: return ErrorAnswer(404, message);
    case RESULT_MORE: return ErrorAnswer(504, message);
    case RESULT_BAD_PARAMETER: return ErrorAnswer(400, message);
    // A result code without a case of its own is reported as a server error.
    default: return ErrorAnswer(500, message);
  }
}

std::optional<int64_t> MomentParam(const ApiParams& params, const std::string& name) {
  const std::optional<std::string> text = Param(params, name);
  // Unlike in NumberParam, an empty value counts as absent, so "from=" sets no bound.
  if (!text || text->empty()) return std::nullopt;
  const std::optional<int64_t> moment = ParseMoment(*text);
  if (!moment)
    throw BadParameter{"'" + name +
                       "' must be YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS"};
  return moment;
}

}  // namespace zv::tool::web
