/*
 * Turns free-form station and site names into MQTT topics. Each name is made UTF-8, walked one
 * character at a time, and a character that a topic level cannot carry is replaced by the escapes
 * of its bytes. The topic functions join the finished levels behind a prefix that they take as it
 * is; CheckPrefix is the separate test for one.
 */
#include "MqttTopics.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdio>

#include "format/SingleByteText.h"

namespace zv::tool::mqtt {
namespace {

void Escape(std::string_view bytes, std::string* out) {
  for (const char c : bytes) {
    char hex[4];
    // Without the cast, 0xC2 would be sign-extended where char is signed and cut to %FF instead of
    // %C2. The buffer holds exactly '%', two digits and the NUL.
    snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    *out += hex;
  }
}

// The length of the UTF-8 sequence that begins with lead (valid UTF-8: TextToUtf8 made it).
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool MustEscape(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1)
    return first < 0x20 || first == 0x7F || first == '%' || first == '/' || first == '+' ||
           first == '#';
  // U+0080 to U+009F: C2 80 to C2 9F.
  return sequence.size() == 2 && first == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string TopicLevel(std::string_view name) {
  const std::string text = zv::format::TextToUtf8(name);
  std::string level;
  for (size_t i = 0; i < text.size();) {
    // The minimum keeps the view inside text should a lead byte promise more than is left.
    const size_t n = std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view sequence(text.data() + i, n);
    if (MustEscape(sequence))
      Escape(sequence, &level);
    else
      level += sequence;
    i += n;
  }
  return level;
}

std::string SiteTopic(std::string_view sitePath) {
  std::string topic;
  size_t begin = 0;
  while (true) {
    const size_t end = sitePath.find('\\', begin);
    // Escaping comes before the joining '/' is added, so a '/' inside a name becomes %2F and
    // cannot pass for a level boundary.
    topic += TopicLevel(sitePath.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return topic;
    topic += '/';
    begin = end + 1;
  }
}

std::string DefaultPrefix(std::string_view stationName) {
  return "zvreport/" + TopicLevel(stationName);
}

std::string CheckPrefix(const std::string& prefix) {
  if (prefix.empty()) return "is empty";
  // front() and back() need the empty case answered first.
  if (prefix.front() == '/' || prefix.back() == '/') return "must not begin or end with '/'";
  if (prefix.find_first_of("+#") != std::string::npos)
    return "must not hold the wildcards '+' or '#'";
  if (mosquitto_pub_topic_check2(prefix.c_str(), prefix.size()) != MOSQ_ERR_SUCCESS ||
      mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS)
    return "is not a topic name (UTF-8 without NUL or control characters)";
  return {};
}

std::string EventTopic(const std::string& prefix, std::string_view sitePath) {
  return prefix + '/' + SiteTopic(sitePath) + "/event";
}

std::string SnapshotTopic(const std::string& prefix, std::string_view sitePath) {
  return prefix + '/' + SiteTopic(sitePath) + "/snapshot";
}

std::string StatusTopic(const std::string& prefix) { return prefix + "/status"; }

}  // namespace zv::tool::mqtt
