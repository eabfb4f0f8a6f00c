#include "mqtt/MqttTopics.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <string>

namespace zv::tool::mqtt {
namespace {

TEST(MqttTopics, SitePathsBecomeLevelsWithTheCharactersATopicCannotCarryEscaped) {
  struct Case {
    std::string site;
    std::string topic;
  };
  const Case cases[] = {
      {"Local", "Local"},
      {"North\\Local", "North/Local"},
      {"North\\Gate #2\\a+b", "North/Gate %232/a%2Bb"},
      {"x/y", "x%2Fy"},  // not a level of its own
      {"50%", "50%25"},  // the escape itself
      {std::string("a\0b", 3), "a%00b"},
      {"tab\there\x7f", "tab%09here%7F"},
      {"Caf\xe9", "Caf\xc3\xa9"},      // Windows-1252 read as such, as the JSON does
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},  // UTF-8 as it is
      {"nel\xc2\x85", "nel%C2%85"},    // a C1 control character
      {"\xc2\xa0", "\xc2\xa0"},        // the first character after them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(SiteTopic(c.site), c.topic);
    const std::string topic = EventTopic("zvreport/Local", c.site);
    EXPECT_EQ(topic, "zvreport/Local/" + c.topic + "/event");
    EXPECT_EQ(mosquitto_pub_topic_check2(topic.c_str(), topic.size()), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())),
              MOSQ_ERR_SUCCESS);
  }
  EXPECT_EQ(SnapshotTopic("p", "North\\Local"), "p/North/Local/snapshot");
  EXPECT_EQ(StatusTopic("p"), "p/status");
  EXPECT_EQ(DefaultPrefix("Gate/1 #"), "zvreport/Gate%2F1 %23");
}

TEST(MqttTopics, APrefixMustBeATopicName) {
  for (const char* good : {"zvreport/Local", "home/zvreport", "a"})
    EXPECT_EQ(CheckPrefix(good), "") << good;
  for (const char* bad : {"", "/zvreport", "zvreport/", "home/+/x", "home/#", "a\x01", "\xff"})
    EXPECT_NE(CheckPrefix(bad), "") << bad;
}

}  // namespace
}  // namespace zv::tool::mqtt
