// OSCServer on the tests' poll() main queue: the test thread is the main thread, it reads the
// socket when it runs the queue, exactly as the program's loop does, and every turn is taken by
// the test, so ordering and scheduling are checked exactly. The sockets are real.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "PollMainQueue.h"
#include "diagnostics/Diagnostics.h"
#include "net/OSCServer.h"
#include "net/SenderQueues.h"
#include "net/UDPClient.h"
#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"
#include "osc/TimetagClock.h"

namespace vantora {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::freeUdpPort;

OSCMessagePtr makeMessage(const std::string& address, std::int64_t value) {
  return std::make_shared<OSCMessage>(OSCAddressPattern(address), std::vector<OSCArgument>{OSCValue(value)});
}

OSCBundle makeBundle(Timetag tag) { return OSCBundle(tag, {makeMessage("/in/bundle", 1)}); }

constexpr int kWaitMs = 5000;  // a guard against hangs, never a measure

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OSCServerTest : public ::testing::Test {
 protected:
  OSCServerTest() : port_(freeUdpPort()), sender_("127.0.0.1", port_) {
    server_ = std::make_unique<OSCServer>(queue_, "", port_);
    server_->setDelegate(&delegate_);
  }
  ~OSCServerTest() override { sender_.close(); }

  void sendRaw(const Bytes& bytes) { ASSERT_TRUE(sender_.send(bytes).ok); }
  void send(const OSCElement& element) { sendRaw(*element.data()); }

  // Runs the queue until the server has taken `total` datagrams off its socket.
  void runUntilReceived(std::uint64_t total, OSCServer* server = nullptr) {
    OSCServer* s = server != nullptr ? server : server_.get();
    ASSERT_TRUE(queue_.runUntil([&] { return s->datagramsReceived() >= total; }))
        << "received " << s->datagramsReceived() << " of " << total;
  }

  test::PollMainQueue queue_;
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
  ASSERT_TRUE(queue_.runOne(kWaitMs));  // the socket's turn: read, decode, hand on
  auto events = delegate_.events();
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));
  EXPECT_EQ(events[0].data, *ping->data());
  EXPECT_EQ(events[1].message->address().string(), "/ping");
  EXPECT_EQ(events[1].message->arguments().size(), 0u);
  for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
  EXPECT_EQ(queue_.pendingCount(), 0u);  // nothing handed over for a later turn
}

struct DataOnlyCase {
  const char* name;
  Bytes packet;
};

class OSCServerDataOnlyTest : public OSCServerTest, public ::testing::WithParamInterface<DataOnlyCase> {};

TEST_P(OSCServerDataOnlyTest, UndecodablePacketGivesDataOnly) {
  server_->start();
  sendRaw(GetParam().packet);
  runUntilReceived(1);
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
  runUntilReceived(1);
  EXPECT_EQ(delegate_.count(), 0u);

  server_->start();
  send(*makeMessage("/on", 2));
  runUntilReceived(2);
  server_->stop();
  send(*makeMessage("/late", 3));
  runUntilReceived(3);
  auto events = delegate_.events();
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));
  EXPECT_EQ(events[1].message->address().string(), "/on");
  EXPECT_EQ(queue_.pendingCount(), 0u);
}

TEST_F(OSCServerTest, DelegateIsLookedUpWhenTheDatagramIsRead) {
  server_->start();
  send(*makeMessage("/m", 1));
  test::RecordingDelegate other;
  server_->setDelegate(&other);
  runUntilReceived(1);
  EXPECT_EQ(delegate_.count(), 0u);
  EXPECT_EQ(other.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));

  server_->setDelegate(nullptr);  // no delegate: callbacks are skipped
  send(*makeMessage("/m", 2));
  runUntilReceived(2);
  EXPECT_EQ(other.count(), 2u);
}

TEST_F(OSCServerTest, BundleWithTimetagZeroComesOnALaterTurn) {
  server_->start();
  send(makeBundle(0));
  ASSERT_TRUE(queue_.runOne(kWaitMs));  // data, then the dispatch schedules with no delay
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

TEST_P(OSCServerPastBundleTest, BundleDueAlreadyComesInTheSameTurn) {
  const Timetag tag = GetParam() == 0.0 ? Timetag{1} : timetagAfter(GetParam());
  server_->start();
  send(makeBundle(tag));
  ASSERT_TRUE(queue_.runOne(kWaitMs));
  ASSERT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Bundle}));
  EXPECT_EQ(delegate_.events()[1].bundle->timetag(), tag);
  EXPECT_EQ(queue_.pendingCount(), 0u);
}

// 0.0 stands for the time tag 1 ("now"); the others lie in the past.
INSTANTIATE_TEST_SUITE_P(Tags, OSCServerPastBundleTest, ::testing::Values(0.0, -0.5, -3600.0));

TEST_F(OSCServerTest, FutureBundleIsScheduledForItsTimetag) {
  server_->start();
  send(makeBundle(timetagAfter(0.5)));
  ASSERT_TRUE(queue_.runOne(kWaitMs));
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

// Time tags on a real clock: a bundle half a second ahead comes after a message sent later.
TEST(OSCServerRealTimeTest, FutureBundleArrivesAfterALaterMessage) {
  test::PollMainQueue queue(test::PollMainQueue::Time::Real);
  test::RecordingDelegate delegate;
  const std::int64_t port = freeUdpPort();
  OSCServer server(queue, "", port);
  server.setDelegate(&delegate);
  server.start();
  UDPClient client("127.0.0.1", port);
  ASSERT_TRUE(client.send(*OSCBundle(timetagAfter(0.5), {makeMessage("/timed", 1)}).data()).ok);
  ASSERT_TRUE(client.send(*makeMessage("/now", 2)->data()).ok);
  ASSERT_TRUE(queue.runUntil([&] { return delegate.count(Kind::Bundle) == 1; }));
  EXPECT_EQ(delegate.kinds(), (std::vector<Kind>{Kind::Data, Kind::Data, Kind::Message, Kind::Bundle}));
  client.close();
}

TEST_F(OSCServerTest, ZeroTimetagBundleFollowsAMessageThatCameLater) {
  server_->start();
  send(makeBundle(0));
  send(*makeMessage("/after", 1));
  ASSERT_TRUE(queue_.runUntil([&] { return delegate_.count() == 4; }));
  EXPECT_EQ(delegate_.kinds(), (std::vector<Kind>{Kind::Data, Kind::Data, Kind::Message, Kind::Bundle}));
}

TEST_F(OSCServerTest, DelegateThatDropsBundlesHoldsNothing) {
  test::RecordingDelegate noBundles(/*wantsBundles=*/false);
  server_->setDelegate(&noBundles);
  server_->start();
  send(makeBundle(timetagAfter(100)));
  send(makeBundle(1));
  send(makeBundle(0));
  runUntilReceived(3);
  queue_.runPending();
  EXPECT_EQ(queue_.pendingCount(), 0u);
  EXPECT_EQ(noBundles.kinds(), (std::vector<Kind>{Kind::Data, Kind::Data, Kind::Data}));
}

TEST_F(OSCServerTest, PendingFutureBundlesAreCapped) {
  server_->start();
  const int extra = 3;
  const int total = OSCServer::kMaxPendingBundles + extra;
  const Bytes packet = *makeBundle(timetagAfter(100)).data();
  ::testing::internal::CaptureStdout();
  for (int sent = 0; sent < total;) {
    for (int i = 0; i < 32 && sent < total; ++i, ++sent) sendRaw(packet);
    runUntilReceived(static_cast<std::uint64_t>(sent));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), extra);
  EXPECT_NE(out.find("bundle dropped"), std::string::npos);
  EXPECT_EQ(server_->bundlesWaiting(), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));
  EXPECT_EQ(queue_.pendingCount(), 1u);  // one timer, for the soonest
  EXPECT_EQ(delegate_.count(Kind::Data), static_cast<std::size_t>(total));

  queue_.advance(200);
  EXPECT_EQ(delegate_.count(Kind::Bundle), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));
  // Delivered bundles free their places.
  ::testing::internal::CaptureStdout();
  sendRaw(packet);
  runUntilReceived(static_cast<std::uint64_t>(total) + 1);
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
    runUntilReceived(static_cast<std::uint64_t>(sent));
  }
  ASSERT_EQ(server_->bundlesWaiting(), static_cast<std::size_t>(OSCServer::kMaxPendingBundles));

  auto soon =
      std::make_shared<OSCBundle>(timetagAfter(0.5), std::vector<OSCElementPtr>{makeMessage("/soon", 7)});
  ::testing::internal::CaptureStdout();
  send(*soon);
  runUntilReceived(OSCServer::kMaxPendingBundles + 1);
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

// A datagram longer than the receive buffer would be read cut, and the cut can fall anywhere
// (inside the type tags it changes the message). It is dropped whole, with one line.
TEST_F(OSCServerTest, DatagramsLongerThanTheBufferAreDroppedWhole) {
  server_->start();
  const std::size_t sizes[] = {OSCServer::kReceiveBufferSize, OSCServer::kReceiveBufferSize + 1, 65000};
  std::uint64_t received = 0;
  for (std::size_t size : sizes) {
    // "/big" with a blob of 9,200 bytes fills the buffer exactly; longer datagrams carry more after it.
    Bytes packet = *OSCMessage(OSCAddressPattern("/big"), {OSCValue(Blob{Bytes(9200, 0x5A)})}).data();
    ASSERT_EQ(packet.size(), OSCServer::kReceiveBufferSize);
    packet.resize(size, 0xEE);
    Diagnostics::reset();
    ::testing::internal::CaptureStdout();
    sendRaw(packet);
    runUntilReceived(++received);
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
  runUntilReceived(++received);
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
  runUntilReceived(1);
  EXPECT_EQ(delegate_.count(), 2u);
  EXPECT_EQ(secondDelegate.count(), 0u);
  EXPECT_EQ(second.datagramsReceived(), 0u);
}

TEST_F(OSCServerTest, DestroyedServerLeavesQueuedCallbacksHarmless) {
  auto doomed = std::make_unique<test::RecordingDelegate>();
  server_->setDelegate(doomed.get());
  server_->start();
  send(makeBundle(0));
  send(makeBundle(timetagAfter(50)));
  ASSERT_TRUE(queue_.runOne(kWaitMs));  // both datagrams in one read
  ASSERT_EQ(server_->datagramsReceived(), 2u);
  ASSERT_EQ(queue_.pendingCount(), 2u);  // the bundle due now, and the timer of the later one
  server_.reset();
  doomed.reset();  // a queued callback that reached it would be a use after free
  queue_.runPending();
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

// A delegate that drops the server from inside a callback: the rest of the batch is dropped
// with it, and nothing touches the freed server.
TEST_F(OSCServerTest, ADelegateMayDestroyTheServerMidBatch) {
  class Dropper final : public OSCServerDelegate {
   public:
    explicit Dropper(std::unique_ptr<OSCServer>& s) : server(s) {}
    void didReceiveData(const Bytes&) override { ++calls; }
    void didReceiveBundle(const OSCBundlePtr&) override {}
    void didReceiveMessage(const OSCMessagePtr&) override {
      ++calls;
      server.reset();
    }
    std::unique_ptr<OSCServer>& server;
    int calls = 0;
  } dropper(server_);
  server_->setDelegate(&dropper);
  server_->start();
  for (int i = 0; i < 10; ++i) send(*makeMessage("/x", i));
  ASSERT_TRUE(queue_.runUntil([&] { return server_ == nullptr; }));
  queue_.runPending();
  EXPECT_EQ(dropper.calls, 2);
}

// A sender on its own thread, the server on the test's: every callback on the main thread, each
// datagram's raw bytes just before its message, in arrival order, across many wake-ups.
TEST_F(OSCServerTest, CallbacksRunOnTheMainThreadInArrivalOrder) {
  server_->start();
  constexpr int kCount = 2000;
  std::thread sender([&] {
    UDPClient client("127.0.0.1", port_);
    for (int i = 0; i < kCount; ++i) {
      client.send(*makeMessage("/seq", i)->data());
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    client.close();
  });
  const bool all = queue_.runUntil([&] { return delegate_.count() >= 2 * kCount; });
  sender.join();
  ASSERT_TRUE(all) << delegate_.count();
  const auto events = delegate_.events();
  for (int i = 0; i < kCount; ++i) {
    const auto& data = events[2 * i];
    const auto& message = events[2 * i + 1];
    ASSERT_EQ(data.kind, Kind::Data);
    ASSERT_EQ(message.kind, Kind::Message);
    EXPECT_EQ(data.data, *message.message->data());
    EXPECT_EQ(std::get<std::int64_t>(*message.message->arguments()[0]), i);
  }
  for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
  EXPECT_EQ(server_->datagramsOverShare(), 0u);
}

// ---- a fair share per sender when datagrams wait ----

std::int64_t valueOf(const test::RecordingDelegate::Event& e) {
  return std::get<std::int64_t>(*e.message->arguments()[0]);
}

// A sender alone is never cut, however much waits: it is the whole load, with no one to share with.
TEST_F(OSCServerTest, ALoneSenderWithABacklogLosesNothing) {
  constexpr int kCount = 3000;  // about three turns' reading
  for (int i = 0; i < kCount; ++i) send(*makeMessage("/burst", i));
  server_->start();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(queue_.runUntil([&] { return delegate_.count(Kind::Message) == kCount; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const auto events = delegate_.events();
  int next = 0;
  for (const auto& e : events) {
    if (e.kind == Kind::Message) {
      ASSERT_EQ(valueOf(e), next++);
    }
  }
  EXPECT_EQ(server_->datagramsOverShare(), 0u);
}

// Two other hosts flood the port while the controller's datagrams wait among theirs. The
// controller, under its share, gets every datagram through in order within the turns that read
// them; the flooders' surplus is dropped undecoded, told in one line.
TEST_F(OSCServerTest, AFloodFromOtherHostsLeavesTheControllerItsShare) {
  test::LoopbackSender controller("127.0.0.1"), floodA("127.0.0.2"), floodB("127.0.0.3");
  ASSERT_TRUE(controller.bound() && floodA.bound() && floodB.bound());
  constexpr int kControllerCount = 20, kFloodEach = 1500;
  const Bytes junk = *makeMessage("/song/junk/value", 0)->data();
  for (int i = 0, c = 0; i < kFloodEach; ++i) {
    ASSERT_TRUE(floodA.sendTo(port_, junk));
    ASSERT_TRUE(floodB.sendTo(port_, junk));
    if (i % (kFloodEach / kControllerCount) == 0 && c < kControllerCount) {
      ASSERT_TRUE(controller.sendTo(port_, *makeMessage("/controller", c++)->data()));
    }
  }
  const std::uint64_t total = 2 * kFloodEach + kControllerCount;
  server_->start();
  Diagnostics::reset();
  ::testing::internal::CaptureStdout();
  // Each turn reads up to kBacklogReadPerTurn datagrams: that many turns take all that waits.
  const std::uint64_t turns = (total + OSCServer::kBacklogReadPerTurn - 1) / OSCServer::kBacklogReadPerTurn;
  for (std::uint64_t t = 0; t < turns; ++t) ASSERT_TRUE(queue_.runOne(kWaitMs));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(server_->datagramsReceived(), total);

  std::vector<std::int64_t> fromController;
  std::size_t flood = 0;
  for (const auto& e : delegate_.events()) {
    if (e.kind != Kind::Message) continue;
    if (e.message->address().string() == "/controller")
      fromController.push_back(valueOf(e));
    else
      ++flood;
  }
  ASSERT_EQ(fromController.size(), static_cast<std::size_t>(kControllerCount));
  for (int i = 0; i < kControllerCount; ++i) EXPECT_EQ(fromController[i], i);
  // The flooders shared what the turns could handle; the rest never reached the decoder.
  EXPECT_LE(flood, turns * OSCServer::kBacklogHandledPerTurn);
  EXPECT_GT(flood, 0u);
  EXPECT_EQ(server_->datagramsOverShare(), total - kControllerCount - flood);
  EXPECT_EQ(delegate_.count(Kind::Data), kControllerCount + flood);  // dropped ones cost no callback
  // One line at once, counting the first turn's drops; the rest are told a second later.
  EXPECT_EQ(countOf(out, " datagrams dropped"), 1u) << out;
  const std::size_t at = out.find(" datagrams dropped");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t told = std::stoul(out.substr(out.rfind(' ', at - 1) + 1));
  EXPECT_GT(told, 0u);
  EXPECT_LE(told, server_->datagramsOverShare());
  EXPECT_TRUE(out.find("127.0.0.2") != std::string::npos || out.find("127.0.0.3") != std::string::npos)
      << out;
}

// The controller's messages, in arrival order, and how many other messages came before the
// controller's message `value`.
struct ControllerView {
  std::vector<std::int64_t> values;
  std::size_t othersBefore(std::int64_t value, std::size_t fromEvent) const {
    return others.at(value) - fromEvent;
  }
  std::map<std::int64_t, std::size_t> others;  // value -> other messages before it, from event 0
};

ControllerView controllerView(const test::RecordingDelegate& delegate) {
  ControllerView view;
  std::size_t others = 0;
  for (const auto& e : delegate.events()) {
    if (e.kind != Kind::Message) continue;
    if (e.message->address().string() == "/controller") {
      view.values.push_back(valueOf(e));
      view.others[view.values.back()] = others;
    } else {
      ++others;
    }
  }
  return view;
}

// Standard output captured for one test, given back even when an assertion ends the test early.
class CapturedStdout {
 public:
  CapturedStdout() {
    Diagnostics::reset();
    ::testing::internal::CaptureStdout();
  }
  ~CapturedStdout() {
    if (!taken_) ::testing::internal::GetCapturedStdout();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

// A crowded port: two flooders and a controller, each from its own loopback address.
class OSCServerCrowdTest : public OSCServerTest {
 protected:
  OSCServerCrowdTest() : controller_("127.0.0.1"), floodA_("127.0.0.2"), floodB_("127.0.0.3") {}

  void SetUp() override { ASSERT_TRUE(controller_.bound() && floodA_.bound() && floodB_.bound()); }

  // floodEach junk messages from each flooder; the controller's values first..last spread evenly
  // among them. Returns how many datagrams were sent.
  std::uint64_t crowd(int floodEach, std::int64_t first, std::int64_t last) {
    const std::int64_t count = last - first + 1;
    const int every = count > 0 ? std::max<int>(1, floodEach / static_cast<int>(count)) : floodEach + 1;
    std::int64_t next = first;
    std::uint64_t sent = 0;
    for (int i = 0; i < floodEach; ++i) {
      sent += floodA_.sendTo(port_, junk_) + floodB_.sendTo(port_, junk_);
      if (i % every == 0 && next <= last)
        sent += controller_.sendTo(port_, *makeMessage("/controller", next++)->data());
    }
    while (next <= last) sent += controller_.sendTo(port_, *makeMessage("/controller", next++)->data());
    return sent;
  }
  void play(std::int64_t first, std::int64_t last) {
    for (std::int64_t v = first; v <= last; ++v)
      ASSERT_TRUE(controller_.sendTo(port_, *makeMessage("/controller", v)->data()));
  }
  bool arrived(std::int64_t value) {
    return queue_.runUntil([&] {
      const ControllerView view = controllerView(delegate_);
      return std::find(view.values.begin(), view.values.end(), value) != view.values.end();
    });
  }

  test::LoopbackSender controller_, floodA_, floodB_;
  const Bytes junk_ = *makeMessage("/song/junk/value", 0)->data();
};

TEST_F(OSCServerCrowdTest, TheControllerKeepsItsNotesWhenAFloodFillsTheSocketBuffer) {
  server_->start();
  CapturedStdout captured;
  // A first crowd: the controller sent little, so it gets a queue of its own.
  const std::uint64_t first = crowd(1500, 0, 4);
  runUntilReceived(first);
  ASSERT_TRUE(arrived(4));
  // The flood goes on far beyond what the socket buffer holds, while nothing is read: the kernel
  // drops what no longer fits. Then the controller plays.
  for (int i = 0; i < 20000; ++i) {
    floodA_.sendTo(port_, junk_);
    floodB_.sendTo(port_, junk_);
  }
  const std::size_t before = delegate_.events().size();
  play(5, 24);
  ASSERT_TRUE(arrived(24)) << "the controller's notes were lost behind the flood";
  const std::string out = captured.take();
  const ControllerView view = controllerView(delegate_);
  std::vector<std::int64_t> expected(25);
  for (std::int64_t v = 0; v < 25; ++v) expected[v] = v;
  EXPECT_EQ(view.values, expected);
  EXPECT_EQ(server_->sendersWithOwnQueue(), 1u);  // the flooders went over their shares
  // Served first: none of the flood waiting in the shared socket went ahead of them.
  std::size_t othersBeforeFirstTurn = 0;
  for (std::size_t i = 0; i < before; ++i)
    if (delegate_.events()[i].kind == Kind::Message &&
        delegate_.events()[i].message->address().string() != "/controller")
      ++othersBeforeFirstTurn;
  EXPECT_EQ(view.othersBefore(24, othersBeforeFirstTurn), 0u);
  EXPECT_EQ(countOf(out, "127.0.0.1:"), 1u) << out;
  EXPECT_EQ(countOf(out, "has a queue of its own"), 1u) << out;
  // The port is no more open to other sockets than before: another one cannot join it.
  const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<std::uint16_t>(port_));
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ::close(other);
}

TEST_F(OSCServerCrowdTest, WhatWaitedInTheSharedSocketComesBeforeTheSendersOwnQueue) {
  server_->start();
  CapturedStdout captured;
  // More than one turn reads: values 0-9 spread among the flood, some of them past the first turn.
  const std::uint64_t sent = crowd(1500, 0, 9);
  ASSERT_GT(sent, OSCServer::kBacklogReadPerTurn);
  ASSERT_TRUE(queue_.runOne(kWaitMs));
  ASSERT_EQ(server_->sendersWithOwnQueue(), 1u);
  ASSERT_LT(controllerView(delegate_).values.size(), 10u) << "the first turn read everything";
  // These go to the controller's new queue while 7-9 still wait in the shared socket.
  play(10, 19);
  ASSERT_TRUE(arrived(19));
  const ControllerView view = controllerView(delegate_);
  std::vector<std::int64_t> expected(20);
  for (std::int64_t v = 0; v < 20; ++v) expected[v] = v;
  EXPECT_EQ(view.values, expected);
  // The marker that orders them is ours: never handed on, never counted.
  EXPECT_EQ(server_->datagramsReceived(), sent + 10);
}

TEST_F(OSCServerCrowdTest, ASenderThatFloodsItsOwnQueueLosesIt) {
  server_->start();
  CapturedStdout captured;
  runUntilReceived(crowd(1500, 0, 4));
  ASSERT_TRUE(arrived(4));
  ASSERT_EQ(server_->sendersWithOwnQueue(), 1u);
  // Far more than a controller sends between two turns, all at once.
  constexpr std::int64_t kBurst = 1500;
  play(5, 4 + kBurst);
  ASSERT_TRUE(queue_.runUntil([&] { return server_->sendersWithOwnQueue() == 0; }));
  const std::string out = captured.take();
  EXPECT_EQ(countOf(out, "127.0.0.1:"), 2u) << out;  // given, then taken back
  EXPECT_EQ(countOf(out, "sent too much for a queue of its own"), 1u) << out;
  // It was read for a while first, in order; back in the shared socket it is heard again.
  const std::vector<std::int64_t> values = controllerView(delegate_).values;
  EXPECT_GE(values.size(), 5u + SenderQueues::kFullReadsToClose * OSCServer::kBatchSize);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  play(10000, 10000);
  EXPECT_TRUE(arrived(10000));
  // For a while its address gets no queue again, however little it sends in the next crowd.
  runUntilReceived(server_->datagramsReceived() + crowd(1500, 10001, 10003));
  EXPECT_TRUE(arrived(10003));
  EXPECT_EQ(server_->sendersWithOwnQueue(), 0u);
}

TEST_F(OSCServerCrowdTest, NoQueueOfItsOwnWithoutABacklog) {
  server_->start();
  for (std::int64_t v = 0; v < 10; ++v) {
    ASSERT_TRUE(floodA_.sendTo(port_, junk_));
    ASSERT_TRUE(controller_.sendTo(port_, *makeMessage("/controller", v)->data()));
  }
  runUntilReceived(20);
  EXPECT_EQ(controllerView(delegate_).values.size(), 10u);
  EXPECT_EQ(server_->sendersWithOwnQueue(), 0u);
}

}  // namespace
}  // namespace vantora
