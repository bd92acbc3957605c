// OSCServer with a real main queue running on its own thread.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "ThreadMainQueue.h"
#include "net/OSCClient.h"
#include "net/OSCServer.h"
#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"
#include "osc/TimetagClock.h"

namespace vantora {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::freeUdpPort;
using test::waitUntil;

// Builds a "/seq" message whose only argument is i as a 64-bit integer, so each recorded message
// can be matched to its place in the send order.
OSCMessage sequenceMessage(std::int64_t i) {
  OSCMessage message(OSCAddressPattern("/seq"));
  message.arguments().emplace_back(std::in_place, i);
  return message;
}

// The destructor body runs before any member is destroyed, so the server is reset on the queue
// thread while queue_ is still running; the members then go in reverse order, queue_ last.
class OSCServerThreadedTest : public ::testing::Test {
 protected:
  // port_ is declared before client_, so it already holds the free port when the client is built.
  // Creating, wiring and starting the server inside runSync puts all three on the queue thread,
  // and the constructor returns only once start() has run.
  OSCServerThreadedTest() : port_(freeUdpPort()), client_("127.0.0.1", port_) {
    queue_.runSync([this] {
      server_ = std::make_unique<OSCServer>(queue_, "", port_);
      server_->setDelegate(&delegate_);
      server_->start();
    });
  }
  ~OSCServerThreadedTest() override {
    // Destroyed on the main thread, like every other server operation.
    queue_.runSync([this] { server_.reset(); });
  }

  // Declared first so it is built before, and destroyed after, everything that posts to it.
  test::ThreadMainQueue queue_;
  test::RecordingDelegate delegate_;
  std::int64_t port_;
  OSCClient client_;
  std::unique_ptr<OSCServer> server_;
};

TEST_F(OSCServerThreadedTest, CallbacksRunOnTheMainThreadInArrivalOrder) {
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; ++i) {
    client_.send(sequenceMessage(i));
    if (i % 20 == 19) {
      // After every 20 sends, waits until the server has counted all datagrams sent so far, so the
      // client never runs more than 20 ahead of it.
      ASSERT_TRUE(waitUntil([&] { return server_->datagramsReceived() >= std::uint64_t(i) + 1; }));
    }
  }
  // Each datagram yields two events, Data then Message, so datagram 7 sits at events 14 and 15 and
  // the total is 2 * kCount.
  ASSERT_TRUE(waitUntil([&] { return delegate_.count() >= 2 * kCount; }));
  auto events = delegate_.events();
  ASSERT_EQ(events.size(), 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    const auto& data = events[2 * i];
    const auto& message = events[2 * i + 1];
    ASSERT_EQ(data.kind, Kind::Data);
    ASSERT_EQ(message.kind, Kind::Message);
    // The raw bytes reported first must be the very bytes the parsed message carries.
    EXPECT_EQ(data.data, *message.message->data());
    ASSERT_EQ(message.message->arguments().size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*message.message->arguments()[0]), i);
  }
  for (const auto& e : events) EXPECT_EQ(e.thread, queue_.threadId());
}

TEST_F(OSCServerThreadedTest, FutureBundleArrivesAfterALaterMessage) {
  // The bundle is due 0.5 s later and goes out before "/now": both Data events come at arrival,
  // the message at once, and the bundle only when its timetag falls due.
  client_.send(OSCBundle(timetagAfter(0.5), {std::make_shared<OSCMessage>(OSCAddressPattern("/timed"))}));
  client_.send(OSCMessage(OSCAddressPattern("/now")));
  ASSERT_TRUE(waitUntil([&] { return delegate_.count(Kind::Bundle) == 1; }));
  EXPECT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Data, Kind::Message, Kind::Bundle}));
  for (const auto& e : delegate_.events()) EXPECT_EQ(e.thread, queue_.threadId());
}

TEST_F(OSCServerThreadedTest, DestroyingWhileTrafficFlowsIsSafe) {
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 20; ++i) client_.send(OSCMessage(OSCAddressPattern("/burst")));
    client_.send(OSCBundle(timetagAfter(0.2), {std::make_shared<OSCMessage>(OSCAddressPattern("/late"))}));
    // The old server is destroyed while this round's datagrams and the delayed bundle may still be
    // pending, and a new one binds the same port.
    queue_.runSync([this] {
      server_.reset();
      server_ = std::make_unique<OSCServer>(queue_, "", port_);
      server_->setDelegate(&delegate_);
      server_->start();
    });
    EXPECT_TRUE(server_->isOpen());
  }
  const auto before = delegate_.count();
  // Bundles scheduled by the destroyed servers fall due now and must stay silent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The empty runSync is due now, which is after the bundles that fell due during the sleep, so
  // every callback they could trigger has run before the counts are read.
  queue_.runSync([] {});
  // The last round's bundle was also sent before a rebuild, so every bundle belongs to a destroyed
  // server and none may be reported.
  EXPECT_EQ(delegate_.count(Kind::Bundle), 0u);
  EXPECT_EQ(delegate_.count(), before);
}

}  // namespace
}  // namespace vantora
