// The publisher against Debian's broker on loopback (tests/support/MqttBroker.h).
#include "mqtt/MqttPublisher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/MqttBroker.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace zv::tool::mqtt {
namespace {

using zv::test::MqttBroker;
using zv::test::MqttSubscriber;
using zv::test::WaitFor;

// The publisher's log lines, kept for the test's thread.
class LogLines {
 public:
  // The sink keeps a pointer to this object, so it must outlive the publisher. The tests declare
  // it first, which destroys it last.
  MqttPublisher::Log Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.push_back(line);
    };
  }
  size_t Count(const std::string& part) const {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    // Adds 1 for a line that holds the text, however often it occurs there.
    for (const std::string& line : m_lines) n += line.find(part) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    for (const std::string& line : m_lines) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

MqttSettings Settings(int port, size_t bound = 10000) {
  MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.prefix = "zv";
  settings.queueBound = bound;
  return settings;
}

// The payloads as one line, for a failure's message.
std::string Joined(const std::vector<std::string>& payloads) {
  std::string line;
  for (const std::string& p : payloads) line += p + " ";
  return line;
}

// Both ends are included: Numbers(8, 12) gives five entries.
std::vector<std::string> Numbers(int first, int last) {
  std::vector<std::string> numbers;
  for (int i = first; i <= last; ++i) numbers.push_back(std::to_string(i));
  return numbers;
}

// Not retained, so the queue keeps each one instead of replacing older ones of the topic. The
// number as payload makes a gap, a repeat or a wrong order visible.
void PublishEvents(MqttPublisher& publisher, int first, int last) {
  for (int i = first; i <= last; ++i) publisher.Publish({"zv/s/event", std::to_string(i), false});
}

// The subscriber starts before the publisher, so it sees the status messages as they happen.
TEST(MqttPublisherThreads, SendsEveryMessageInOrderBetweenOnlineAndOffline) {
  zv::test::TempDir dir;
  MqttBroker broker(dir, zv::test::FreeLoopbackPort());
  ASSERT_TRUE(broker.Start()) << "mosquitto did not start (scripts/lib.sh installs it)";
  MqttSubscriber subscriber;
  ASSERT_TRUE(subscriber.Start(broker.Port(), "zv/#"));
  LogLines log;
  MqttPublisher publisher(Settings(broker.Port()), log.Sink());
  std::string error;
  ASSERT_TRUE(publisher.Start(&error)) << error;
  PublishEvents(publisher, 1, 500);
  // The explicit length of 7 keeps the zero byte and what follows it, which shows that payloads
  // are sent by size and not as C strings.
  publisher.Publish({"zv/s/snapshot", std::string("\xff\xd8\0jpeg", 7), true});
  ASSERT_TRUE(subscriber.WaitForCount("zv/s/snapshot", 1));
  EXPECT_EQ(Joined(subscriber.Payloads("zv/s/event")), Joined(Numbers(1, 500)));
  EXPECT_EQ(subscriber.Payloads("zv/s/snapshot").front(), std::string("\xff\xd8\0jpeg", 7));
  // 500 events and one snapshot; the "online" message did not pass through the queue and is not
  // counted.
  ASSERT_TRUE(WaitFor([&] { return publisher.GetCounts().acknowledged == 501; }));
  EXPECT_EQ(publisher.GetCounts().queued, 0u);
  publisher.Stop();
  ASSERT_TRUE(subscriber.WaitForCount("zv/status", 2));
  EXPECT_EQ(subscriber.Payloads("zv/status"), (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(log.Count("connected to the broker 127.0.0.1:"), 1u) << log.All();
}

TEST(MqttPublisherThreads, KeepsTheQueueWhileTheBrokerIsAwayAndSendsItOnceInOrder) {
  zv::test::TempDir dir;
  MqttBroker broker(dir, zv::test::FreeLoopbackPort());
  ASSERT_TRUE(broker.Start(true));
  MqttSubscriber subscriber;
  ASSERT_TRUE(subscriber.Start(broker.Port(), "zv/s/event"));
  LogLines log;
  MqttPublisher publisher(Settings(broker.Port()), log.Sink());
  std::string error;
  ASSERT_TRUE(publisher.Start(&error)) << error;
  PublishEvents(publisher, 1, 50);
  ASSERT_TRUE(subscriber.WaitForCount("zv/s/event", 50));
  ASSERT_TRUE(subscriber.Sync());
  broker.Stop();
  // Waiting for this line makes sure the publisher has noticed the loss before more is queued.
  ASSERT_TRUE(WaitFor([&] { return log.Count("lost the broker") == 1; })) << log.All();
  PublishEvents(publisher, 51, 250);
  // Messages 51 to 250. Had any of the first 50 not been acknowledged before the broker stopped,
  // it would still be counted here.
  EXPECT_EQ(publisher.GetCounts().queued, 200u);
  ASSERT_TRUE(broker.Start(true));
  ASSERT_TRUE(WaitFor([&] { return publisher.GetCounts().queued == 0; })) << log.All();
  // Once the last has come, any message sent twice would have come before it.
  ASSERT_TRUE(subscriber.WaitForCount("zv/s/event", 250))
      << subscriber.Payloads("zv/s/event").size() << " came; "
      << zv::test::ReadFile(dir / "mosquitto.log");
  EXPECT_EQ(Joined(subscriber.Payloads("zv/s/event")), Joined(Numbers(1, 250)));
  // One connection before the broker went away and one after; failed tries do not count.
  EXPECT_EQ(publisher.GetCounts().connections, 2u);
  EXPECT_EQ(log.Count("connected to the broker"), 2u) << log.All();
  // However often it was retried, the broker away is said once.
  EXPECT_EQ(log.Count("retrying"), 1u) << log.All();
}

// Checks the queue's bookkeeping over a sudden loss, not the number of arrivals, since a message
// may arrive twice here.
TEST(MqttPublisherThreads, SendsWhatWasInFlightAgainAfterTheBrokerDied) {
  zv::test::TempDir dir;
  MqttBroker broker(dir, zv::test::FreeLoopbackPort());
  ASSERT_TRUE(broker.Start());
  LogLines log;
  MqttPublisher publisher(Settings(broker.Port()), log.Sink());
  std::string error;
  ASSERT_TRUE(publisher.Start(&error)) << error;
  // Large messages, so that the broker dies with some of them in flight.
  constexpr int kCount = 3000;
  // 3000 messages of 16 KiB are about 47 MiB. The count stays below the default bound of 10000, so
  // none is dropped and all can be acknowledged.
  const std::string payload(16 * 1024, 'x');
  for (int i = 0; i < kCount; ++i) publisher.Publish({"zv/s/event", payload, false});
  // Shows that sending is under way before the broker is killed.
  ASSERT_TRUE(WaitFor([&] { return publisher.GetCounts().acknowledged > 0; }));
  // SIGKILL leaves the broker no chance to answer what it has received or to close in order.
  broker.Stop(SIGKILL);
  // If everything had been acknowledged already, the rest of the test would prove nothing.
  ASSERT_GT(publisher.GetCounts().queued, 0u);
  ASSERT_TRUE(broker.Start());
  // Every message is acknowledged in the end: none was left waiting for an answer from the
  // connection that died.
  ASSERT_TRUE(WaitFor([&] { return publisher.GetCounts().queued == 0; })) << log.All();
  // Exact even when messages are sent again: an entry leaves the queue once, so it is counted
  // once.
  EXPECT_EQ(publisher.GetCounts().acknowledged, static_cast<uint64_t>(kCount));
}

TEST(MqttPublisherThreads, DropsTheOldestWhileNoBrokerAnswersAndLogsHowMany) {
  zv::test::TempDir dir;
  MqttBroker broker(dir, zv::test::FreeLoopbackPort());
  // The subscriber's session is made first and kept while the broker is away.
  ASSERT_TRUE(broker.Start(true));
  {
    MqttSubscriber first;
    ASSERT_TRUE(first.Start(broker.Port(), "zv/s/event", "zv-dropped"));
  }
  broker.Stop();
  LogLines log;
  // A bound of 5 against 12 messages: 6 to 12 each push out the oldest, so 1 to 7 go and 8 to 12
  // stay.
  MqttPublisher publisher(Settings(broker.Port(), 5), log.Sink());
  std::string error;
  ASSERT_TRUE(publisher.Start(&error)) << error;
  PublishEvents(publisher, 1, 12);
  // Can be checked at once, as Publish counts the drop before it returns.
  EXPECT_EQ(publisher.GetCounts().dropped, 7u);
  // The line comes only after a second without drops, so WaitFor has to allow for more than that.
  ASSERT_TRUE(WaitFor([&] { return log.Count("messages was full: dropped the 7 oldest") == 1; }))
      << log.All();
  ASSERT_TRUE(broker.Start(true));
  MqttSubscriber subscriber;
  // The same name as before takes up the session kept for it, so messages sent before this
  // subscriber is back still reach it.
  ASSERT_TRUE(subscriber.Start(broker.Port(), "zv/s/event", "zv-dropped"));
  ASSERT_TRUE(subscriber.WaitForCount("zv/s/event", 5));
  ASSERT_TRUE(WaitFor([&] { return publisher.GetCounts().queued == 0; }));
  EXPECT_EQ(Joined(subscriber.Payloads("zv/s/event")), Joined(Numbers(8, 12)));
}

// Needs no broker: Start fails on its trial client, before a thread exists.
TEST(MqttPublisher, RefusesACaFileThatTlsCannotUse) {
  zv::test::TempDir dir;
  MqttSettings settings = Settings(1883);
  settings.caFile = dir / "missing.pem";
  MqttPublisher publisher(settings);
  std::string error;
  EXPECT_FALSE(publisher.Start(&error));
  // The error has to name the file, not just the library's reason.
  EXPECT_NE(error.find("missing.pem"), std::string::npos) << error;
}

}  // namespace
}  // namespace zv::tool::mqtt
