/*
 * Checks the storage link between one client and one provider: forwarding of writes, refusal of a
 * second peer, the two callbacks, and what remains when either side is destroyed. CountingProvider
 * counts the operations that reach it and CountingClient counts the callbacks.
 */
#include "clientprovider/ZvReportStorageClient.h"

#include <gtest/gtest.h>

#include <memory>

#include "clientprovider/ZvReportStorageProvider.h"

using zv::archive::EventRecord;
using zv::archive::FilterRecord;
using zv::archive::SensorRecord;

namespace {

class CountingProvider : public CZvReportStorageProvider {
 public:
  int calls = 0;
  int64_t nextPosition = 0;
  int DoReset() override { return ++calls, 1; }
  int DoWriteFilterSource(const SensorRecord*) override { return ++calls, 1; }
  int DoWriteFilterEvent(const FilterRecord*) override { return ++calls, 1; }
  int DoWriteBackground(CZvImageJPEG&) override { return ++calls, 1; }
  int DoWriteEvent(const EventRecord*, LARGE_INTEGER* position) override {
    ++calls;
    // Reports the offset from before the advance; a null position skips the report but still moves
    // on by one 169-byte record.
    if (position) position->QuadPart = nextPosition;
    nextPosition += 169;
    return 1;
  }
  int DoWriteImage(CZvImageJPEG&, const LARGE_INTEGER*) override { return ++calls, 1; }
  void StartSession() { CallSessionStart(); }
  // The fallback of -1 differs from both answers the client gives, 0 and 1, so it shows that no
  // client was asked.
  int AskPrune() { return CallQueryPrune(-1); }
};

class CountingClient : public CZvReportStorageClient {
 public:
  int sessions = 0, queries = 0, pruneAnswer = 0;
  int OnSessionStart() override { return ++sessions; }
  int OnQueryPrune() override {
    ++queries;
    return pruneAnswer;
  }
};

}  // namespace

TEST(ZvStorageClient, WritesNeedTheOneLinkedProvider) {
  CountingClient client;
  EventRecord event;
  LARGE_INTEGER position{};
  EXPECT_EQ(0, client.Reset());
  EXPECT_EQ(0, client.WriteEvent(&event, &position));

  auto provider = std::make_unique<CountingProvider>();
  CountingProvider second;
  ASSERT_EQ(1, client.Link(provider.get()));
  EXPECT_EQ(0, client.Link(&second));  // capacity one: refused, nothing kept
  EXPECT_EQ(0, second.GetCount());
  // The full side refuses even when the free side starts the link.
  EXPECT_EQ(0, second.Link(&client));
  EXPECT_EQ(provider.get(), client.GetAt(0));

  SensorRecord sensor;
  FilterRecord filter;
  EXPECT_EQ(1, client.Reset());
  EXPECT_EQ(1, client.WriteFilterSource(&sensor));
  EXPECT_EQ(1, client.WriteFilterEvent(&filter));
  EXPECT_EQ(1, client.WriteEvent(&event, nullptr));
  EXPECT_EQ(1, client.WriteEvent(&event, &position));
  // The write with a null position took offset 0, so this second one is told 169.
  EXPECT_EQ(169, position.QuadPart);
  // Reset, the two filter writes and two events make five; the calls made before linking never
  // arrived.
  EXPECT_EQ(5, provider->calls);

  // Callbacks reach the client; without a client the provider decides alone.
  client.pruneAnswer = 1;
  provider->StartSession();
  EXPECT_EQ(1, client.sessions);
  EXPECT_EQ(1, provider->AskPrune());
  EXPECT_EQ(-1, second.AskPrune());

  // Once the provider is gone, writes return 0 again.
  provider.reset();
  EXPECT_EQ(0, client.GetCount());
  EXPECT_EQ(0, client.WriteEvent(&event, &position));
  // Destroying the first provider freed the single place, so the one refused earlier is now
  // accepted.
  EXPECT_EQ(1, client.Link(&second));
}

// The client goes first here, and the provider must then fall back to its behaviour without a
// client.
TEST(ZvStorageClient, DestroyedClientGetsNoCallbacks) {
  CountingProvider provider;
  {
    CountingClient client;
    client.Link(&provider);
  }
  EXPECT_EQ(0, provider.GetCount());
  provider.StartSession();
  EXPECT_EQ(-1, provider.AskPrune());
}
