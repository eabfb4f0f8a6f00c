#include "mqtt/MqttQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::tool::mqtt {
namespace {

MqttMessage Event(const std::string& text) { return {"p/s/event", text, false}; }
MqttMessage Snapshot(const std::string& bytes) { return {"p/s/snapshot", bytes, true}; }

// Sends every waiting message (in flight under ids from firstMid on); their payloads in order.
std::vector<std::string> SendAll(MqttQueue& queue, int firstMid) {
  std::vector<std::string> sent;
  uint64_t serial = 0;
  while (const MqttMessage* next = queue.NextWaiting(&serial)) {
    sent.push_back(next->payload);
    queue.MarkInFlight(serial, firstMid++);
  }
  return sent;
}

using Payloads = std::vector<std::string>;

TEST(MqttQueue, SendsInOrderAndKeepsAMessageUntilItsAcknowledgement) {
  MqttQueue queue(10);
  for (const char* text : {"1", "2", "3"}) queue.Push(Event(text));
  EXPECT_EQ(SendAll(queue, 1), (Payloads{"1", "2", "3"}));
  EXPECT_EQ(queue.InFlight(), 3u);
  // Acknowledged out of order: each leaves once, an unknown id changes nothing.
  EXPECT_TRUE(queue.Acknowledge(2));
  EXPECT_FALSE(queue.Acknowledge(2));
  EXPECT_FALSE(queue.Acknowledge(0));
  EXPECT_FALSE(queue.Acknowledge(99));
  EXPECT_EQ(queue.Size(), 2u);
  // The connection lost: those in flight are sent again, first and in order, before a newer one.
  queue.Push(Event("4"));
  queue.ReturnInFlight();
  EXPECT_EQ(queue.InFlight(), 0u);
  EXPECT_EQ(SendAll(queue, 1), (Payloads{"1", "3", "4"}));
  for (int mid = 1; mid <= 3; ++mid) EXPECT_TRUE(queue.Acknowledge(mid));
  EXPECT_EQ(queue.Size(), 0u);
  uint64_t serial = 0;
  EXPECT_EQ(queue.NextWaiting(&serial), nullptr);
}

TEST(MqttQueue, DropsTheOldestFirstWhenFull) {
  MqttQueue queue(3);
  size_t dropped = 0;
  for (int i = 1; i <= 7; ++i) dropped += queue.Push(Event(std::to_string(i)));
  EXPECT_EQ(dropped, 4u);
  EXPECT_EQ(SendAll(queue, 1), (Payloads{"5", "6", "7"}));

  // The oldest in flight is dropped too, and its late acknowledgement ignored.
  EXPECT_EQ(queue.Push(Event("8")), 1u);
  EXPECT_EQ(queue.InFlight(), 2u);
  EXPECT_FALSE(queue.Acknowledge(1));
  EXPECT_TRUE(queue.Acknowledge(2));
  EXPECT_EQ(SendAll(queue, 10), (Payloads{"8"}));

  // A bound of 0 is taken as 1.
  EXPECT_EQ(MqttQueue(0).Bound(), 1u);
}

TEST(MqttQueue, AMessageDroppedWhileBeingSentIsNotMarkedInItsSuccessorsPlace) {
  MqttQueue queue(2);
  queue.Push(Event("a"));
  queue.Push(Event("b"));
  uint64_t serial = 0;
  ASSERT_EQ(queue.NextWaiting(&serial)->payload, "a");
  queue.Push(Event("c"));  // drops a while it is handed to the client
  queue.MarkInFlight(serial, 5);
  EXPECT_EQ(queue.InFlight(), 0u);
  EXPECT_FALSE(queue.Acknowledge(5));
  EXPECT_EQ(SendAll(queue, 1), (Payloads{"b", "c"}));
}

TEST(MqttQueue, ARetainedMessageReplacesTheWaitingOneOfItsTopic) {
  MqttQueue queue(10);
  queue.Push(Snapshot("s1"));
  queue.Push(Event("e1"));
  queue.Push(Snapshot("s2"));
  queue.Push(Event("e2"));
  queue.Push(Snapshot("s3"));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(SendAll(queue, 1), (Payloads{"e1", "e2", "s3"}));
  // One in flight is the client's already: the next one waits behind it.
  queue.Push(Snapshot("s4"));
  queue.Push(Snapshot("s5"));
  EXPECT_EQ(SendAll(queue, 10), (Payloads{"s5"}));
  EXPECT_EQ(queue.Size(), 4u);
  // Another topic is another snapshot.
  queue.Push({"p/t/snapshot", "t1", true});
  EXPECT_EQ(SendAll(queue, 20), (Payloads{"t1"}));
  // The replacement found after the one it replaced was dropped by the bound.
  MqttQueue small(2);
  small.Push(Snapshot("s1"));
  small.Push(Event("e1"));
  small.Push(Event("e2"));     // drops s1
  small.Push(Snapshot("s2"));  // drops e1
  EXPECT_EQ(SendAll(small, 1), (Payloads{"e2", "s2"}));
}

}  // namespace
}  // namespace zv::tool::mqtt
