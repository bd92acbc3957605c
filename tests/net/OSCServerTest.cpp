// OSCServer on a manual main queue: every main-queue turn is taken by the test,
// so ordering and scheduling are checked exactly. The sockets are real.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ManualMainQueue.h"
#include "NetTestSupport.h"
#include "net/OSCServer.h"
#include "net/UDPClient.h"
#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"
#include "osc/TimetagClock.h"

namespace vantora {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::freeUdpPort;
using test::waitUntil;

OSCMessagePtr makeMessage(const std::string& address, std::int64_t value) {
  return std::make_shared<OSCMessage>(OSCAddressPattern(address), std::vector<OSCArgument>{OSCValue(value)});
}

OSCBundle makeBundle(Timetag tag) { return OSCBundle(tag, {makeMessage("/in/bundle", 1)}); }

class OSCServerTest : public ::testing::Test {
 protected:
  OSCServerTest() : port_(freeUdpPort()), sender_("127.0.0.1", port_) {
    server_ = std::make_unique<OSCServer>(queue_, "", port_);
    server_->setDelegate(&delegate_);
  }
  ~OSCServerTest() override { sender_.close(); }

  void sendRaw(const Bytes& bytes) { ASSERT_TRUE(sender_.send(bytes).ok); }
  void send(const OSCElement& element) { sendRaw(*element.data()); }

  // Waits until the loop has handled `total` datagrams; their items are then queued.
  void waitHandled(std::uint64_t total, OSCServer* server = nullptr) {
    OSCServer* s = server != nullptr ? server : server_.get();
    ASSERT_TRUE(waitUntil([&] { return s->datagramsReceived() >= total; }))
        << "handled " << s->datagramsReceived() << " of " << total;
  }

  test::ManualMainQueue queue_;
  test::RecordingDelegate delegate_;
  std::int64_t port_;
  UDPClient sender_;
  std::unique_ptr<OSCServer> server_;  // last: destroyed before the delegate and the queue
};

TEST_F(OSCServerTest, OpensAndStartsStopped) {
  EXPECT_TRUE(server_->isOpen());
  EXPECT_FALSE(server_->running());
  EXPECT_EQ(server_->address(), "");
  EXPECT_EQ(server_->port(), port_);
  EXPECT_EQ(server_->delegate(), &delegate_);
  server_->start();
  EXPECT_TRUE(server_->running());
  server_->stop();
  EXPECT_FALSE(server_->running());
}

TEST_F(OSCServerTest, MessageGivesDataThenMessageInOneTurn) {
  server_->start();
  auto ping = std::make_shared<OSCMessage>(OSCAddressPattern("/ping"));
  send(*ping);
  waitHandled(1);
  EXPECT_EQ(queue_.pendingCount(), 1u);  // one main-queue item per datagram
  ASSERT_TRUE(queue_.runOne());
  auto events = delegate_.events();
  EXPECT_EQ(events[0].data, *ping->data());
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));
  EXPECT_EQ(events[1].message->address().string(), "/ping");
  EXPECT_EQ(events[1].message->arguments().size(), 0u);
  for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
  EXPECT_FALSE(queue_.runOne());
}

// Raw bytes are opt-in: a delegate that does not ask gets the message alone, and an undecodable
// datagram costs it nothing at all.
TEST_F(OSCServerTest, ADelegateThatDoesNotWantRawBytesGetsOnlyElements) {
  test::RecordingDelegate elementsOnly(/*wantsBundles=*/true, /*wantsData=*/false);
  server_->setDelegate(&elementsOnly);
  server_->start();
  send(*makeMessage("/only", 1));
  sendRaw(test::bytesOf("abc"));
  waitHandled(2);
  EXPECT_EQ(queue_.pendingCount(), 1u);
  queue_.runPending();
  ASSERT_EQ(elementsOnly.kinds(), std::vector<Kind>{Kind::Message});
  EXPECT_EQ(elementsOnly.events()[0].message->address().string(), "/only");
}

struct DataOnlyCase {
  const char* name;
  Bytes packet;
};

class OSCServerDataOnlyTest : public OSCServerTest, public ::testing::WithParamInterface<DataOnlyCase> {};

TEST_P(OSCServerDataOnlyTest, UndecodablePacketGivesDataOnly) {
  server_->start();
  sendRaw(GetParam().packet);
  waitHandled(1);
  queue_.runPending();
  ASSERT_EQ(delegate_.kinds(), std::vector<Kind>{Kind::Data});
  EXPECT_EQ(delegate_.events()[0].data, GetParam().packet);
}

Bytes abcPacket() {
  Bytes b(20, 0);
  b[0] = 'a';
  b[1] = 'b';
  b[2] = 'c';
  return b;
}

INSTANTIATE_TEST_SUITE_P(Packets, OSCServerDataOnlyTest,
                         ::testing::Values(DataOnlyCase{"BundleMarkerAlone",
                                                        test::bytesOf(std::string("#bundle\0", 8))},
                                           DataOnlyCase{"TwentyBytesOfAbc", abcPacket()},
                                           DataOnlyCase{"TruncatedMessage", test::bytesOf("/a\0")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OSCServerTest, NothingBeforeStartOrAfterStop) {
  send(*makeMessage("/early", 1));
  waitHandled(1);
  EXPECT_EQ(queue_.pendingCount(), 0u);

  server_->start();
  send(*makeMessage("/on", 2));
  waitHandled(2);
  server_->stop();
  send(*makeMessage("/late", 3));
  waitHandled(3);
  // What was queued before stop still runs; nothing of the later packet does.
  EXPECT_EQ(queue_.runPending(), 1);
  auto events = delegate_.events();
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));
  EXPECT_EQ(events[1].message->address().string(), "/on");
}

TEST_F(OSCServerTest, DelegateIsLookedUpWhenTheCallbackRuns) {
  server_->start();
  send(*makeMessage("/m", 1));
  waitHandled(1);
  test::RecordingDelegate other;
  server_->setDelegate(&other);
  queue_.runPending();
  EXPECT_EQ(delegate_.count(), 0u);
  EXPECT_EQ(other.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));

  server_->setDelegate(nullptr);  // no delegate: callbacks are skipped
  send(*makeMessage("/m", 2));
  waitHandled(2);
  EXPECT_EQ(queue_.runPending(), 1);
  EXPECT_EQ(other.count(), 2u);
}

TEST_F(OSCServerTest, BundleWithTimetagZeroComesOnALaterTurn) {
  server_->start();
  send(makeBundle(0));
  waitHandled(1);
  ASSERT_TRUE(queue_.runOne());  // data, then the dispatch schedules with no delay
  EXPECT_EQ(delegate_.kinds(), std::vector<Kind>{Kind::Data});
  EXPECT_EQ(queue_.pendingCount(), 1u);
  EXPECT_EQ(queue_.nextDueIn(), 0.0);
  ASSERT_TRUE(queue_.runOne());
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Bundle}));
  auto bundle = delegate_.events()[1].bundle;
  EXPECT_EQ(bundle->timetag(), 0u);
  ASSERT_EQ(bundle->elements().size(), 1u);  // the whole bundle, not its elements one by one
}

class OSCServerPastBundleTest : public OSCServerTest, public ::testing::WithParamInterface<double> {};

TEST_P(OSCServerPastBundleTest, BundleDueAlreadyComesInTheDispatchTurn) {
  const Timetag tag = GetParam() == 0.0 ? Timetag{1} : timetagAfter(GetParam());
  server_->start();
  send(makeBundle(tag));
  waitHandled(1);
  ASSERT_TRUE(queue_.runOne());
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Bundle}));
  EXPECT_EQ(delegate_.events()[1].bundle->timetag(), tag);
  EXPECT_EQ(queue_.pendingCount(), 0u);
}

// 0.0 stands for the time tag 1 ("now"); the others lie in the past.
INSTANTIATE_TEST_SUITE_P(Tags, OSCServerPastBundleTest, ::testing::Values(0.0, -0.5, -3600.0));

TEST_F(OSCServerTest, FutureBundleIsScheduledForItsTimetag) {
  server_->start();
  send(makeBundle(timetagAfter(0.5)));
  waitHandled(1);
  ASSERT_TRUE(queue_.runOne());
  EXPECT_EQ(delegate_.count(Kind::Bundle), 0u);
  EXPECT_EQ(server_->bundlesWaiting(), 1u);
  ASSERT_EQ(queue_.pendingCount(), 1u);
  const double delay = queue_.nextDueIn();
  EXPECT_GT(delay, 0.0);
  EXPECT_LE(delay, 0.5);
  queue_.advance(delay / 2);
  EXPECT_EQ(delegate_.count(Kind::Bundle), 0u);
  queue_.advance(delay);
  EXPECT_EQ(delegate_.count(Kind::Bundle), 1u);
  EXPECT_EQ(server_->bundlesWaiting(), 0u);
}

TEST_F(OSCServerTest, ZeroTimetagBundleFollowsAMessageThatCameLater) {
  server_->start();
  send(makeBundle(0));
  send(*makeMessage("/after", 1));
  waitHandled(2);
  queue_.runPending();
  EXPECT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Data, Kind::Message, Kind::Bundle}));
}

TEST_F(OSCServerTest, DelegateThatDropsBundlesHoldsNothing) {
  test::RecordingDelegate noBundles(/*wantsBundles=*/false);
  server_->setDelegate(&noBundles);
  server_->start();
  send(makeBundle(timetagAfter(100)));
  send(makeBundle(1));
  send(makeBundle(0));
  waitHandled(3);
  queue_.runPending();
  EXPECT_EQ(queue_.pendingCount(), 0u);
  EXPECT_EQ(noBundles.kinds(), (std::vector<Kind>{Kind::Data, Kind::Data, Kind::Data}));
}

TEST_F(OSCServerTest, PendingFutureBundlesAreCapped) {
  server_->start();
  const int extra = 3;
  const int total = OSCServer::kMaxPendingBundles + extra;
  const Bytes packet = *makeBundle(timetagAfter(100)).data();
  for (int sent = 0; sent < total;) {
    // Small batches, so the socket buffer never overflows while the loop catches up.
    for (int i = 0; i < 32 && sent < total; ++i, ++sent) sendRaw(packet);
    waitHandled(static_cast<std::uint64_t>(sent));
  }
  ::testing::internal::CaptureStdout();
  queue_.runPending();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), extra);
  EXPECT_NE(out.find("bundle dropped"), std::string::npos);
  EXPECT_EQ(server_->bundlesWaiting(), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));
  EXPECT_EQ(queue_.pendingCount(), 1u);  // one timer, for the soonest
  EXPECT_EQ(delegate_.count(Kind::Data), static_cast<std::size_t>(total));

  queue_.advance(200);
  EXPECT_EQ(delegate_.count(Kind::Bundle), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));
  // Delivered bundles free their places.
  sendRaw(packet);
  waitHandled(static_cast<std::uint64_t>(total) + 1);
  ::testing::internal::CaptureStdout();
  queue_.runPending();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(server_->bundlesWaiting(), 1u);
}

// A full queue of bundles dated far ahead must not push out one that is due soon: the
// latest-due bundle makes room, and the soon one goes out on time.
TEST_F(OSCServerTest, AFullBundleQueueKeepsTheSoonestDue) {
  server_->start();
  const Bytes farAhead = *makeBundle(timetagAfter(80.0 * 365 * 24 * 3600)).data();
  for (int sent = 0; sent < OSCServer::kMaxPendingBundles;) {
    for (int i = 0; i < 32 && sent < OSCServer::kMaxPendingBundles; ++i, ++sent) sendRaw(farAhead);
    waitHandled(static_cast<std::uint64_t>(sent));
  }
  queue_.runPending();
  ASSERT_EQ(server_->bundlesWaiting(), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));

  auto soon =
      std::make_shared<OSCBundle>(timetagAfter(0.5), std::vector<OSCElementPtr>{makeMessage("/soon", 7)});
  ::testing::internal::CaptureStdout();
  send(*soon);
  waitHandled(OSCServer::kMaxPendingBundles + 1);
  queue_.runPending();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("bundle dropped"), std::string::npos);  // one of the far ones
  EXPECT_EQ(server_->bundlesWaiting(), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));

  queue_.advance(0.5);
  ASSERT_EQ(delegate_.count(Kind::Bundle), 1u);
  const auto events = delegate_.events();
  const auto& delivered = events.back().bundle;
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->timetag(), soon->timetag());
  EXPECT_EQ(server_->bundlesWaiting(), static_cast<std::size_t>(OSCServer::kMaxPendingBundles) - 1);
}

TEST_F(OSCServerTest, LoopPausesWhileTheMainQueueIsFullAndResumesWhenItDrains) {
  // A main thread that falls behind must not let the receive loop pile up hand-over items.
  server_->start();
  const auto capMessages = static_cast<std::uint64_t>(OSCServer::kMaxQueuedItems);  // one item each
  const Bytes packet = *makeMessage("/flood", 1)->data();
  std::uint64_t sent = 0;
  while (sent < capMessages) {
    for (int i = 0; i < 64 && sent < capMessages; ++i, ++sent) sendRaw(packet);
    waitHandled(sent);
  }
  for (int i = 0; i < 16; ++i) sendRaw(packet);  // these wait in the socket
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_->datagramsReceived(), capMessages);
  EXPECT_EQ(queue_.pendingCount(), static_cast<std::size_t>(OSCServer::kMaxQueuedItems));

  queue_.runPending();
  waitHandled(capMessages + 16);
  queue_.runPending();
  EXPECT_EQ(delegate_.count(Kind::Message), static_cast<std::size_t>(capMessages + 16));
}

// Big messages: the hand-over is bounded by bytes too, so a few MiB wait at most, however
// few the items.
TEST_F(OSCServerTest, LoopPausesWhenTheWaitingBytesReachTheirCap) {
  server_->start();
  auto big = std::make_shared<OSCMessage>(OSCAddressPattern("/big"),
                                          std::vector<OSCArgument>{OSCValue(Blob{Bytes(8000, 0x5A)})});
  const Bytes packet = *big->data();
  const std::uint64_t total = 1000;  // about 16 MB with the raw bytes: four times the cap
  std::uint64_t sent = 0;
  while (sent < total) {
    for (int i = 0; i < 32 && sent < total; ++i, ++sent) sendRaw(packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Far below the item cap, the loop stopped at the byte cap; what waits is a few MiB at most
  // (each item holds the message and a copy of its bytes).
  const std::uint64_t handled = server_->datagramsReceived();
  EXPECT_LT(handled, total / 2);
  EXPECT_LE(queue_.pendingCount() * 2 * packet.size(), OSCServer::kMaxQueuedBytes + 2 * 2 * packet.size());
  EXPECT_GE(queue_.pendingCount() * 2 * packet.size(), OSCServer::kMaxQueuedBytes / 2);

  // Once the main thread catches up, the loop takes what the socket kept, and later traffic.
  queue_.runPending();
  ASSERT_TRUE(waitUntil([&] { return server_->datagramsReceived() > handled; }));
  while (queue_.runPending() > 0 ||
         waitUntil([&] { return queue_.pendingCount() > 0; }, std::chrono::milliseconds(300))) {
  }
  send(*makeMessage("/after", 1));
  ASSERT_TRUE(waitUntil([&] { return queue_.pendingCount() > 0; }));
  queue_.runPending();
  EXPECT_EQ(delegate_.events().back().message->address().string(), "/after");
}

// A datagram longer than the receive buffer would be read cut, and the cut can fall anywhere
// (inside the type tags it changes the message). It is dropped whole, with one line.
TEST_F(OSCServerTest, DatagramsLongerThanTheBufferAreDroppedWhole) {
  server_->start();
  const std::size_t sizes[] = {OSCServer::kReceiveBufferSize, OSCServer::kReceiveBufferSize + 1, 65000};
  std::uint64_t handled = 0;
  for (std::size_t size : sizes) {
    // "/big" with a blob of 9,200 bytes fills the buffer exactly; longer datagrams carry more after it.
    Bytes packet = *OSCMessage(OSCAddressPattern("/big"), {OSCValue(Blob{Bytes(9200, 0x5A)})}).data();
    ASSERT_EQ(packet.size(), OSCServer::kReceiveBufferSize);
    packet.resize(size, 0xEE);
    ::testing::internal::CaptureStdout();
    sendRaw(packet);
    waitHandled(++handled);
    queue_.runPending();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const bool fits = size <= OSCServer::kReceiveBufferSize;
    EXPECT_EQ(out.find("longer than 9216 bytes was dropped") != std::string::npos, !fits) << size << out;
  }
  // Only the datagram that fits came through, whole.
  const auto events = delegate_.events();
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));
  EXPECT_EQ(events[0].data.size(), OSCServer::kReceiveBufferSize);
  EXPECT_EQ(events[1].message->address().string(), "/big");
  // And the server goes on serving.
  send(*makeMessage("/after", 1));
  waitHandled(++handled);
  queue_.runPending();
  EXPECT_EQ(delegate_.count(Kind::Message), 2u);
}

TEST_F(OSCServerTest, SecondServerOnAHeldPortIsClosedAndSilent) {
  test::RecordingDelegate secondDelegate;
  OSCServer second(queue_, "", port_);
  second.setDelegate(&secondDelegate);
  second.start();
  server_->start();
  EXPECT_FALSE(second.isOpen());
  EXPECT_TRUE(server_->isOpen());
  send(*makeMessage("/one", 1));
  waitHandled(1);
  queue_.runPending();
  EXPECT_EQ(delegate_.count(), 2u);
  EXPECT_EQ(secondDelegate.count(), 0u);
  EXPECT_EQ(second.datagramsReceived(), 0u);
}

TEST_F(OSCServerTest, PortWriteMovesToANewSocket) {
  server_->start();
  const std::int64_t oldPort = port_;
  const std::int64_t newPort = freeUdpPort();
  server_->setPort(newPort);
  EXPECT_EQ(server_->port(), newPort);
  EXPECT_TRUE(server_->isOpen());
  // The old port is released at once.
  UDPServer reclaim("", oldPort);
  EXPECT_TRUE(reclaim.isOpen());
  reclaim.close();

  UDPClient toNew("127.0.0.1", newPort);
  ASSERT_TRUE(toNew.send(*makeMessage("/moved", 1)->data()).ok);
  waitHandled(1);
  queue_.runPending();
  ASSERT_EQ(delegate_.count(Kind::Message), 1u);
  EXPECT_EQ(delegate_.events()[1].message->address().string(), "/moved");
  toNew.close();
}

TEST_F(OSCServerTest, LoopWaitsOnAClosedSocketAndPicksUpItsReplacement) {
  UDPServer holder("", freeUdpPort());
  server_->start();
  server_->setPort(holder.port());  // held elsewhere: the new socket stays closed
  EXPECT_FALSE(server_->isOpen());
  server_->setPort(server_->port());  // same port again, still held
  EXPECT_FALSE(server_->isOpen());

  const std::int64_t freePort = freeUdpPort();
  server_->setAddress("127.0.0.1");
  server_->setPort(freePort);
  EXPECT_TRUE(server_->isOpen());
  EXPECT_EQ(server_->address(), "127.0.0.1");
  UDPClient toFree("127.0.0.1", freePort);
  ASSERT_TRUE(toFree.send(*makeMessage("/back", 1)->data()).ok);
  waitHandled(1);
  queue_.runPending();
  EXPECT_EQ(delegate_.count(Kind::Message), 1u);
  toFree.close();
  holder.close();
}

TEST_F(OSCServerTest, SamePortWriteRebindsItsOwnPort) {
  server_->setPort(port_);  // the old socket is closed before the new one binds
  EXPECT_TRUE(server_->isOpen());
}

TEST_F(OSCServerTest, DestroyedServerLeavesQueuedCallbacksHarmless) {
  auto doomed = std::make_unique<test::RecordingDelegate>();
  server_->setDelegate(doomed.get());
  server_->start();
  send(*makeMessage("/a", 1));
  send(makeBundle(timetagAfter(50)));
  waitHandled(2);
  ASSERT_EQ(queue_.pendingCount(), 2u);
  server_.reset();
  doomed.reset();  // a queued callback that reached it would be a use after free
  EXPECT_EQ(queue_.runPending(), 2);
  queue_.advance(100);
  EXPECT_EQ(queue_.pendingCount(), 0u);
  // The port is free again: the socket was closed with the server.
  UDPServer reclaim("", port_);
  EXPECT_TRUE(reclaim.isOpen());
  reclaim.close();
}

TEST_F(OSCServerTest, DestroyingAServerWithAFailedBindReturns) {
  auto second = std::make_unique<OSCServer>(queue_, "", port_);
  EXPECT_FALSE(second->isOpen());
  second.reset();
  EXPECT_TRUE(server_->isOpen());
}

}  // namespace
}  // namespace vantora
