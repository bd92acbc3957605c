/*
 * Tests the bridge's controller connection on the fixture's manual queue. They cover what start
 * opens and logs, how init and ping messages aim the controller client, and how the once-a-second
 * tick turns the time since the last check into a status that is shown and logged. They also check
 * that notes still on are released when the status turns Disconnected. Each test hands messages
 * straight to the handler through receive() and moves the bridge's clock with queue_.advance().
 * Replies are read off real loopback sockets only where the wire matters, and pumpUntil runs the
 * queue so that work finished off the main thread, such as name lookups, can land.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BridgeFixture.h"
#include "BridgeTestSupport.h"
#include "LogLines.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "services/IPManager.h"

namespace vantora {
namespace {

using test::loggedTexts;

// The handler on the manual queue; the bridge's clock is the queue's clock.
class ConnectionTest : public test::BridgeFixture {
 protected:
  // The handler's messages manager, which holds the local endpoints, the check timer and the time
  // of the last check.
  OSCMessagesManager& manager() { return handler().oscMessagesManager(); }
  // The title shown at the tick at time t, if there was one.
  std::optional<ConnectionStatus> shownAt(double t) const {
    // Exact equality works here because ticks fall on the init time plus whole seconds; the first
    // entry at t wins.
    for (const auto& [time, status] : status_.shown)
      if (time == t) return status;
    return std::nullopt;
  }
};

// The fixture's bridge is checked first; the log is then cleared so only the second bridge's start
// is seen.
TEST_F(ConnectionTest, StartOpensMidiAndEndpointsThenLogsInitServer) {
  EXPECT_EQ(midi_->opens, 1);
  EXPECT_TRUE(handler().midiManager().isReady());
  ASSERT_NE(handler().server(), nullptr);
  EXPECT_TRUE(handler().server()->running());
  ASSERT_NE(manager().localServer(), nullptr);
  EXPECT_TRUE(manager().localServer()->running());
  EXPECT_EQ(manager().localServer()->delegate(), &manager());
  EXPECT_EQ(handler().server()->delegate(), &handler());
  ASSERT_NE(manager().localClient(), nullptr);
  EXPECT_EQ(manager().localClient()->address(), "127.0.0.1");
  // No controller client exists until an init or a ping names an address.
  EXPECT_EQ(handler().client(), nullptr);
  EXPECT_EQ(manager().oscHandler(), &handler());
  EXPECT_EQ(&bridge_->midiManager(), &manager().midiManager());
  Debug::logBuffer.clear();
  BridgeConfig config;
  config.controllerServerPort = test::freeUdpPort();
  config.localServerPort = test::freeUdpPort();
  config.localClientPort = test::freeUdpPort();
  // A second bridge on fresh ports, started with no status display, shows that start alone logs
  // just "INIT SERVER".
  BridgeRuntime fresh(queue_, config,
                      std::make_unique<test::RecordingMidiPort>(std::make_shared<test::MidiLog>()));
  fresh.start(nullptr);
  EXPECT_EQ(loggedTexts(), std::vector<std::string>{"INIT SERVER"});
}

// The local server is bound to loopback, while the controller's server has no address set.
TEST_F(ConnectionTest, LocalServerListensOnLoopbackOnly) {
  EXPECT_EQ(manager().localServer()->address(), "127.0.0.1");
  EXPECT_TRUE(manager().localServer()->isOpen());
  EXPECT_EQ(handler().server()->address(), "");
}

// The order matters: the client is opened, then the reply goes out carrying eth0's address from
// the fixture, and the received message is logged last, after its handling.
TEST_F(ConnectionTest, InitIsLoggedAfterItsClientAndReply) {
  Debug::logBuffer.clear();
  init();
  EXPECT_EQ(loggedTexts(),
            (std::vector<std::string>{
                "INIT CLIENT",
                "MESSAGE SENT      |   OSCMessage [Address</travonel_desktop/init/network> "
                "String<192.168.1.20> String<>]",
                "MESSAGE RECEIVED   |   OSCMessage [Address</travonel/init/network> String<127.0.0.1>]"}));
  ASSERT_NE(handler().client(), nullptr);
  EXPECT_EQ(handler().client()->address(), "127.0.0.1");
  EXPECT_EQ(handler().client()->port(), controller_.port());
  EXPECT_TRUE(manager().hasCheckTimer());
}

// The first tick comes one second after init, not after launch: with init at 5.0, 0.99 s is not
// enough and the tick lands at exactly 6.0.
TEST_F(ConnectionTest, NothingIsShownBeforeTheFirstTickOneSecondAfterInit) {
  queue_.advance(5.0);
  EXPECT_TRUE(status_.shown.empty());
  init();
  queue_.advance(0.99);
  EXPECT_TRUE(status_.shown.empty());
  queue_.advance(0.01);
  ASSERT_EQ(status_.shown.size(), 1u);
  EXPECT_EQ(status_.shown[0].first, 6.0);
}

// One elapsed-time case: the check arrives at checkAt and the tick at 3.0 judges 3.0 − checkAt.
struct StatusCase {
  const char* name;
  double checkAt;  // time of the last check; the tick looked at is at 3.0
  ConnectionStatus shown;
  const char* logged;
};

class StatusRuleTest : public ConnectionTest, public ::testing::WithParamInterface<StatusCase> {};

// Traced: a check at 1.0 leaves 2.0 s at the tick, which is Connected, so the limit is inclusive;
// a check at 0.9 leaves 2.1 s, which is Disconnected; a check at 2.5 leaves 0.5 s.
TEST_P(StatusRuleTest, TwoSecondsIsTheLimit) {
  const StatusCase& c = GetParam();
  init();  // at 0: ticks at 1, 2, 3...
  queue_.advance(c.checkAt);
  receive("/travonel/check/network");
  // The check time is read from the queue's clock through config.now, so it equals the advanced
  // time exactly.
  EXPECT_EQ(manager().lastCheckTime(), c.checkAt);
  queue_.advance(3.0 - c.checkAt);
  EXPECT_EQ(shownAt(3.0), c.shown);
  EXPECT_EQ(loggedTexts().back(), c.logged);
}

// The name lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Elapsed, StatusRuleTest,
    ::testing::Values(StatusCase{"TwoPointZero", 1.0, ConnectionStatus::Connected, "CONNECTED"},
                      StatusCase{"TwoPointOne", 0.9, ConnectionStatus::Disconnected, "DISCONNECTED"},
                      StatusCase{"Fresh", 2.5, ConnectionStatus::Connected, "CONNECTED"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each check comes one second before the next tick, so every tick sees 1.0 s elapsed; four entries
// show the display is called even when the status repeats.
TEST_F(ConnectionTest, EveryTickShowsTheStatusEvenWhenUnchanged) {
  init();
  for (int second = 1; second <= 4; ++second) {
    receive("/travonel/check/network");
    queue_.advance(1.0);
  }
  ASSERT_EQ(status_.shown.size(), 4u);
  for (const auto& shown : status_.shown) EXPECT_EQ(shown.second, ConnectionStatus::Connected);
}

// No check ever arrives, and the tick at 3.5 shows Disconnected.
TEST_F(ConnectionTest, FirstTickLongAfterLaunchWithoutChecksIsDisconnected) {
  queue_.advance(2.5);
  init();
  queue_.advance(1.0);
  EXPECT_EQ(shownAt(3.5), ConnectionStatus::Disconnected);
}

// The second init at 0.5 neither restarts nor doubles the timer; a second timer would add ticks at
// 1.5, 2.5 and 3.5.
TEST_F(ConnectionTest, TwoInitsLeaveOneTimer) {
  init();
  queue_.advance(0.5);
  init();
  queue_.advance(3.0);  // to 3.5: one timer, in the rhythm the first init started
  std::vector<double> ticks;
  for (const auto& shown : status_.shown) ticks.push_back(shown.first);
  EXPECT_EQ(ticks, (std::vector<double>{1.0, 2.0, 3.0}));
}

// Inits and pings keep coming (the controller's own, or any other sender's) while no check
// does: the ticks go on, the status turns Disconnected and the held note is released.
TEST_F(ConnectionTest, FrequentPingsNeitherStopTheTicksNorHoldTheStatus) {
  // The periods lie both below and above the one-second tick, and each round carries on the same
  // timer from the current time. A ping with a text address aims the client just as init does.
  for (double period : {0.1, 0.5, 0.99, 1.0, 1.4}) {
    SCOPED_TRACE(period);
    status_.shown.clear();
    midi_->sent.clear();
    const double start = queue_.now();
    receive("/travonel/check/network");
    receive("/live/midi/note_on",
            {OSCValue(std::int32_t{0}), OSCValue(std::int32_t{60}), OSCValue(std::int32_t{100})});
    for (double t = 0; t < 8.0; t += period) {
      receive("/travonel/ping/network", {OSCValue(std::string("127.0.0.1"))});
      queue_.advance(period);
    }
    std::vector<double> ticks;
    for (const auto& shown : status_.shown) ticks.push_back(shown.first);
    ASSERT_GE(ticks.size(), 6u);
    EXPECT_LE(ticks.front() - start, 1.5);
    // The 1.5 s bound allows for a tick landing inside an advance step of up to 1.4 s.
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LE(ticks[i] - ticks[i - 1], 1.5) << ticks[i];
    EXPECT_EQ(status_.shown.back().second, ConnectionStatus::Disconnected);
    // The note_on becomes 0x90 60 100, and the turn to Disconnected sends its note-off exactly
    // once, however many ticks follow.
    EXPECT_EQ(midi_->sent, (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}}));
  }
}

// A check before any init still records its time and logs a reply, but starts no timer and has no
// client to send on.
TEST_F(ConnectionTest, CheckBeforeInitIsLoggedAndNotSent) {
  Debug::logBuffer.clear();
  queue_.advance(1.5);
  receive("/travonel/check/network");
  EXPECT_EQ(manager().lastCheckTime(), 1.5);
  EXPECT_FALSE(manager().hasCheckTimer());
  EXPECT_EQ(loggedTexts(),
            (std::vector<std::string>{
                "MESSAGE SENT      |   OSCMessage [Address</travonel_desktop/check/network> String<>]",
                "MESSAGE RECEIVED   |   OSCMessage [Address</travonel/check/network>]"}));
  // The first datagram the controller ever gets is the reply to its init.
  init();
  // The init reply's address is 30 characters; with its NUL that makes 31, padded to 32, hence the
  // 32-byte prefix.
  std::optional<Bytes> first = test::receiveWhilePumping(queue_, controller_);
  ASSERT_TRUE(first);
  EXPECT_EQ(Bytes(first->begin(), first->begin() + 32), test::oscString("/travonel_desktop/init/network"));
}

// None of the three argument lists (empty, a null argument, an integer) gives a text address, so
// neither a client nor a timer appears.
TEST_F(ConnectionTest, InitWithoutATextAddressOpensNothing) {
  for (std::vector<OSCArgument> arguments :
       {std::vector<OSCArgument>{}, std::vector<OSCArgument>{std::nullopt},
        std::vector<OSCArgument>{OSCValue(std::int64_t{2130706433})}}) {
    Debug::logBuffer.clear();
    receive("/travonel/ping/network", arguments);
    EXPECT_EQ(handler().client(), nullptr);
    EXPECT_FALSE(manager().hasCheckTimer());
    std::vector<std::string> texts = loggedTexts();
    // Two lines: the reply that was logged as sent, then the received ping.
    ASSERT_EQ(texts.size(), 2u);
    // The reply step still runs: logged, with nothing to send it on.
    EXPECT_EQ(texts[0],
              "MESSAGE SENT      |   OSCMessage [Address</travonel_desktop/ping/network> "
              "String<192.168.1.20> String<>]");
  }
}

// Close leaves both client and timer, and the status still follows the check at 0. That is 2.0 s
// at the tick at 2.0 (Connected) and 3.0 s at the tick at 3.0 (Disconnected); with no notes on,
// nothing is sent to MIDI.
TEST_F(ConnectionTest, CloseChangesNothing) {
  init();
  receive("/travonel/check/network");
  queue_.advance(1.0);
  EXPECT_EQ(shownAt(1.0), ConnectionStatus::Connected);
  OSCClient* client = handler().client();
  receive("/travonel/close/network");
  EXPECT_EQ(handler().client(), client);
  EXPECT_TRUE(manager().hasCheckTimer());
  queue_.advance(1.0);
  EXPECT_EQ(shownAt(2.0), ConnectionStatus::Connected);
  queue_.advance(1.0);
  EXPECT_EQ(shownAt(3.0), ConnectionStatus::Disconnected);
  EXPECT_TRUE(midi_->sent.empty());
}

TEST_F(ConnectionTest, ANamedControllerIsLookedUpOffTheMainThread) {
  Debug::logBuffer.clear();
  receive("/travonel/init/network", {OSCValue(std::string("localhost"))});
  // Nothing waited for the lookup: the timer runs, and until the answer comes there is no
  // client, so the init reply went nowhere.
  EXPECT_EQ(handler().client(), nullptr);
  EXPECT_TRUE(manager().hasCheckTimer());
  EXPECT_EQ(loggedTexts().front(), "INIT CLIENT");
  EXPECT_FALSE(controller_.tryReceive());
  // The lookup's answer reaches the handler only through the queue, so the queue is pumped until
  // the client exists.
  ASSERT_TRUE(test::pumpUntil(queue_, [&] { return handler().client() != nullptr; }));
  EXPECT_EQ(handler().client()->address(), "127.0.0.1");
  receive("/travonel/check/network");
  std::optional<Bytes> reply = test::receiveWhilePumping(queue_, controller_);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 32), test::oscString("/travonel_desktop/check/network"));
}

// A numeric address given while a lookup runs sets the client at once, and the lookup's later
// answer is dropped.
TEST_F(ConnectionTest, ALaterAddressWinsOverALookupStillRunning) {
  receive("/travonel/init/network", {OSCValue(std::string("localhost"))});
  receive("/travonel/ping/network", {OSCValue(std::string("127.0.0.2"))});
  ASSERT_NE(handler().client(), nullptr);
  EXPECT_EQ(handler().client()->address(), "127.0.0.2");
  // The lookup's answer (a few milliseconds from /etc/hosts) changes nothing.
  for (int turn = 0; turn < 250; ++turn) {
    queue_.runPending();
    ASSERT_NE(handler().client(), nullptr);
    ASSERT_EQ(handler().client()->address(), "127.0.0.2");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The controller's address comes from the network: it must name one host.
TEST_F(ConnectionTest, AnAddressForMoreThanOneHostIsRefused) {
  // Each address is paired with the kind its log line names.
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "unspecified"},       {"224.0.0.1", "multicast"},       {"239.255.255.250", "multicast"},
      {"255.255.255.255", "broadcast"}, {"127.255.255.255", "broadcast"},
  };
  for (const auto& [address, kind] : cases) {
    SCOPED_TRACE(address);
    init();  // a good client first: a refused address must not leave it aimed at the old one either
    ASSERT_NE(handler().client(), nullptr);
    Debug::logBuffer.clear();
    receive("/travonel/ping/network", {OSCValue(std::string(address))});
    // The refusal removes the old client instead of keeping it, yet the timer keeps ticking.
    EXPECT_EQ(handler().client(), nullptr);
    EXPECT_TRUE(manager().hasCheckTimer());
    ASSERT_FALSE(loggedTexts().empty());
    EXPECT_EQ(loggedTexts().front(), std::string("Refused controller address ") + address + " (" + kind +
                                         "): nothing is sent there");
  }
}

// Without the fixture, with no status display and an empty interface list; the bridge lives in an
// inner scope so it is gone before the interface source and cached address are reset.
TEST(ConnectionWithoutDisplayTest, TicksLogWithoutAStatusDisplay) {
  test::ScopedDebugLog debug;
  test::ManualMainQueue queue;
  test::UdpPeer controller;
  BridgeConfig config;
  config.controllerServerPort = test::freeUdpPort();
  config.controllerClientPort = controller.port();
  config.localServerPort = test::freeUdpPort();
  config.localClientPort = test::freeUdpPort();
  config.now = [&queue] { return queue.now(); };
  IPManager::setInterfaceSource(
      [] { return std::optional<std::vector<InterfaceEntry>>(std::vector<InterfaceEntry>{}); });
  {
    BridgeRuntime bridge(queue, config,
                         std::make_unique<test::RecordingMidiPort>(std::make_shared<test::MidiLog>()));
    bridge.start(nullptr);
    bridge.oscHandler().didReceiveMessage(
        std::make_shared<OSCMessage>(OSCAddressPattern("/travonel/init/network"),
                                     std::vector<OSCArgument>{OSCValue(std::string("127.0.0.1"))}));
    // With no check at all, the ticks at 1 and 2 s log CONNECTED and the tick at 3 s logs
    // DISCONNECTED.
    queue.advance(3.5);
  }
  IPManager::setInterfaceSource({});
  IPManager::cachedAddress.reset();
  std::vector<std::string> texts = loggedTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
            (std::vector<std::string>{"CONNECTED", "CONNECTED", "DISCONNECTED"}));
}

}  // namespace
}  // namespace vantora

namespace vantora {
namespace {

// Both a note and controller 64 are held, so the release must undo each.
TEST_F(ConnectionTest, NotesStillOnAreReleasedOnceWhenTheStatusTurnsDisconnected) {
  init();
  receive("/travonel/check/network");
  receive("/live/midi/note_on",
          {OSCValue(std::int32_t{0}), OSCValue(std::int32_t{60}), OSCValue(std::int32_t{100})});
  receive("/live/midi/control_change",
          {OSCValue(std::int32_t{0}), OSCValue(std::int32_t{64}), OSCValue(std::int32_t{127})});
  queue_.advance(2.0);  // ticks at 1.0 and 2.0: still connected
  EXPECT_EQ(shownAt(2.0), ConnectionStatus::Connected);
  ASSERT_EQ(midi_->sent.size(), 2u);

  queue_.advance(1.0);  // 3.0 s after the last check
  EXPECT_EQ(shownAt(3.0), ConnectionStatus::Disconnected);
  // The release sends a note-off for note 60 and resets controller 64 to 0, after the two original
  // messages.
  EXPECT_EQ(midi_->sent,
            (std::vector<Bytes>{{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0}, {0xB0, 64, 0}}));

  // A note played while disconnected (the MIDI helper) is not cut at the next tick.
  handler().midiManager().sendNoteOn(1, 62, 100);
  queue_.advance(2.0);
  // Five messages: the four before, plus the channel-1 note-on; the later ticks release nothing
  // because the status is already Disconnected and does not turn again.
  EXPECT_EQ(midi_->sent.size(), 5u);

  // Connected again, then lost again: released again.
  receive("/travonel/check/network");
  // One second after the check, the tick shows Connected; three more seconds, and the turn to
  // Disconnected releases note 62 on channel 1 as 0x81 62 0.
  queue_.advance(1.0);
  queue_.advance(3.0);
  EXPECT_EQ(midi_->sent.back(), (Bytes{0x81, 62, 0}));
}

}  // namespace
}  // namespace vantora
