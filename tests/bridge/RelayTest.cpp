/*
 * Runs the whole bridge over loopback UDP. The fixture gives IPManager a fixed interface list and
 * starts a BridgeRuntime on a hand-pumped main queue with a recording MIDI port. Two UdpPeer
 * sockets then act as the controller and the local peer. The send helpers write to the bridge's
 * listening ports, and the receive helpers pump the queue until a datagram lands. start() must run
 * before any traffic, and connect() must run before a test expects traffic at the controller that
 * is not the init or ping reply.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "LogLines.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "osc/OSCBundle.h"
#include "services/IPManager.h"

namespace vantora {
namespace {

using test::concat;
using test::loggedTexts;
using test::oscString;

// An element whose data() is empty gives empty Bytes, so a comparison against it fails instead of
// throwing.
Bytes encode(const OSCElement& element) { return element.data().value_or(Bytes{}); }

// With no arguments the datagram holds only the address and the tag string, as used for "/marker"
// and "/travonel/check/network".
Bytes message(const char* address, std::vector<OSCArgument> arguments = {}) {
  return encode(OSCMessage(OSCAddressPattern(address), std::move(arguments)));
}

OSCArgument text(const char* value) { return OSCValue(std::string(value)); }
OSCArgument integer(std::int64_t value) { return OSCValue(value); }

// The whole bridge on real loopback sockets: a fake controller and a fake local peer.
class RelayTest : public ::testing::Test {
 protected:
  // Clears the static address cache so an address left by an earlier test does not reach this one.
  RelayTest() { IPManager::cachedAddress.reset(); }
  ~RelayTest() override {
    // The bridge goes first, so nothing in it reads the interface source or the cache after they
    // are reset below.
    bridge_.reset();
    IPManager::setInterfaceSource({});
    IPManager::cachedAddress.reset();
  }

  void start(std::vector<InterfaceEntry> interfaces = {{"eth0", AF_INET, "192.168.1.20", IFF_UP}}) {
    IPManager::setInterfaceSource(
        [interfaces] { return std::optional<std::vector<InterfaceEntry>>(interfaces); });
    IPManager::getIPAddress();  // fills the cache, so the logs below hold the bridge's own lines only
    Debug::logBuffer.clear();
    // The server ports are where the bridge listens, and each gets a free port. The client ports
    // are where the bridge sends, so they must be the peers' own ports.
    config_.controllerServerPort = test::freeUdpPort();
    config_.controllerClientPort = controller_.port();
    config_.localServerPort = test::freeUdpPort();
    config_.localClientPort = localPeer_.port();
    // The bridge's clock is the manual queue's clock, so its timers move only as the test pumps.
    config_.now = [this] { return queue_.now(); };
    bridge_ =
        std::make_unique<BridgeRuntime>(queue_, config_, std::make_unique<test::RecordingMidiPort>(midi_));
    bridge_->start(nullptr);
  }

  void fromController(const Bytes& bytes) { controller_.sendTo(config_.controllerServerPort, bytes); }
  void fromLocalPeer(const Bytes& bytes) { localPeer_.sendTo(config_.localServerPort, bytes); }
  // Pumps the queue while waiting, because the bridge handles a datagram only when the queue runs.
  // An empty result means nothing arrived.
  std::optional<Bytes> atController() { return test::receiveWhilePumping(queue_, controller_); }
  std::optional<Bytes> atLocalPeer() { return test::receiveWhilePumping(queue_, localPeer_); }

  // Connects the controller and takes its init reply off the wire.
  void connect() {
    fromController(message("/travonel/init/network", {text("127.0.0.1")}));
    // Taking the reply off the wire keeps it from being read as the next datagram in later checks.
    ASSERT_TRUE(atController());
  }

  test::ScopedDebugLog debug_;
  test::ManualMainQueue queue_;
  test::UdpPeer controller_;
  test::UdpPeer localPeer_;
  BridgeConfig config_;
  // The MIDI log is shared, so the test can read what the port, owned by the bridge, recorded.
  std::shared_ptr<test::MidiLog> midi_ = std::make_shared<test::MidiLog>();
  // Declared last, so it is destroyed before the queue and peers it uses.
  std::unique_ptr<BridgeRuntime> bridge_;
};

// The tags ",ss" carry the interface address first, then an empty string. oscString pads each
// string with zeros to a multiple of 4 bytes.
TEST_F(RelayTest, InitReplyCarriesTheOwnAddressAndAnEmptyString) {
  start();
  fromController(message("/travonel/init/network", {text("127.0.0.1")}));
  EXPECT_EQ(atController(), concat({oscString("/travonel_desktop/init/network"), oscString(",ss"),
                                    oscString("192.168.1.20"), oscString("")}));
}

// With no interfaces there is no own address, so the tag N takes its place. Nil carries no bytes,
// so only the empty string follows the tags. The ping's integer 7 does not appear in the reply.
TEST_F(RelayTest, PingReplyWithoutAnAddressCarriesNil) {
  start({});
  fromController(message("/travonel/ping/network", {text("127.0.0.1"), integer(7)}));
  EXPECT_EQ(atController(),
            concat({oscString("/travonel_desktop/ping/network"), oscString(",Ns"), oscString("")}));
}

// connect() comes first so the bridge knows where to send the check reply.
TEST_F(RelayTest, CheckReplyIsOneEmptyString) {
  start();
  connect();
  fromController(message("/travonel/check/network"));
  EXPECT_EQ(atController(),
            concat({oscString("/travonel_desktop/check/network"), oscString(",s"), oscString("")}));
}

TEST_F(RelayTest, SecondInitMovesTheControllerClient) {
  start();
  connect();
  test::UdpPeer movedController("127.0.0.2", controller_.port());
  fromController(message("/travonel/init/network", {text("127.0.0.2")}));
  std::optional<Bytes> reply = test::receiveWhilePumping(queue_, movedController);
  ASSERT_TRUE(reply);
  fromController(message("/travonel/check/network"));
  reply = test::receiveWhilePumping(queue_, movedController);
  ASSERT_TRUE(reply);
  // "/travonel_desktop/check/network" is 31 characters plus its zero, exactly 32 bytes, so this
  // compares the address and nothing after it.
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 32), oscString("/travonel_desktop/check/network"));
  EXPECT_FALSE(controller_.tryReceive());
}

// No connect is needed for the controller-to-peer path. Addresses that differ from note_on by
// case, a trailing slash or a wildcard make no MIDI and travel as they came.
TEST_F(RelayTest, OtherControllerMessagesReachTheLocalPeerUnchanged) {
  start();
  for (const Bytes& sent : {message("/live/tempo", {OSCValue(120.5f), text("x"), std::nullopt}),
                            message("/live/midi/Note_on", {integer(0), integer(60), integer(100)}),
                            message("/live/midi/note_on/", {integer(0), integer(60), integer(100)}),
                            message("/live/midi/note_o?", {integer(0), integer(60), integer(100)})}) {
    fromController(sent);
    EXPECT_EQ(atLocalPeer(), sent);
  }
  EXPECT_TRUE(midi_->sent.empty());
}

// "Unchanged" means the datagram's own bytes. Some datagrams are read alike whatever a few of
// their bytes hold: padding that is not zero, a first tag byte other than ",", bytes after the last
// argument. Those bytes travel too; encoding the message again would have written them the
// regular way.
Bytes irregularDatagram(const char* address) {
  // "/mix/a" is 6 characters plus a zero, padded to 8, so index 7 is a padding byte. Then come a
  // 4-byte tag ";i" with a nonzero pad, the int 42, and 4 trailing bytes, 20 bytes in all.
  Bytes out = oscString(address);
  out[std::strlen(address) + 1] = 0xEE;  // padding after the address's zero
  return concat({out, Bytes{';', 'i', 0, 0x7A}, Bytes{0, 0, 0, 42}, Bytes{'t', 'a', 'i', 'l'}});
}

TEST_F(RelayTest, IrregularBytesTravelAsTheyCameBothWays) {
  start();
  connect();
  const Bytes toPeer = irregularDatagram("/mix/a");
  const Bytes toController = irregularDatagram("/mix/b");
  // A length that is a multiple of 4 leaves only the irregular bytes to tell this apart from a
  // regular encoding.
  ASSERT_EQ(toPeer.size() % 4, 0u);
  ASSERT_NE(toPeer, message("/mix/a", {integer(42)}));  // what encoding it again would give
  fromController(toPeer);
  EXPECT_EQ(atLocalPeer(), toPeer);
  fromLocalPeer(toController);
  EXPECT_EQ(atController(), toController);
}

// The log is cleared after connect so that only the relay's own line remains. A note_on address
// from the local peer still makes no MIDI.
TEST_F(RelayTest, LocalPeerMessageReachesTheControllerUnchangedAndMakesNoMidi) {
  start();
  connect();
  Debug::logBuffer.clear();
  Bytes noteOn = message("/live/midi/note_on", {integer(0), integer(60), integer(100)});
  fromLocalPeer(noteOn);
  EXPECT_EQ(atController(), noteOn);
  EXPECT_TRUE(midi_->sent.empty());
  EXPECT_EQ(loggedTexts(),
            std::vector<std::string>{
                "MESSAGE SENT      |   OSCMessage [Address</live/midi/note_on> Int<0> Int<60> Int<100>]"});
}

TEST_F(RelayTest, LocalPeerBundleReachesTheControllerOnce) {
  start();
  connect();
  Debug::logBuffer.clear();
  auto first = std::make_shared<OSCMessage>(OSCAddressPattern("/track/1/volume"),
                                            std::vector<OSCArgument>{OSCValue(0.5f)});
  auto second = std::make_shared<OSCMessage>(OSCAddressPattern("/track/2/mute"),
                                             std::vector<OSCArgument>{OSCValue(true)});
  auto nested = std::make_shared<OSCBundle>(std::vector<OSCElementPtr>{std::make_shared<OSCMessage>(
      OSCAddressPattern("/inner"), std::vector<OSCArgument>{OSCValue(std::int64_t{1})})});
  // The nested bundle sits between the two messages.
  Bytes bundle = encode(OSCBundle(1, {first, nested, second}));
  fromLocalPeer(bundle);
  EXPECT_EQ(atController(), bundle);
  Bytes marker = message("/marker");
  fromLocalPeer(marker);
  // The marker comes next on the wire, which proves that no second copy of the bundle was sent.
  EXPECT_EQ(atController(), marker);  // the bundle came once
  std::vector<std::string> texts = loggedTexts();
  // Only the first three lines are compared. They show the two top-level messages in order, with
  // no line for the nested /inner between them.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
            (std::vector<std::string>{
                "BUNDLE SENT", "MESSAGE SENT      |   OSCMessage [Address</track/1/volume> Float<0.5>]",
                "MESSAGE SENT      |   OSCMessage [Address</track/2/mute> <true>]"}));
}

// Before any init the controller's address is unknown. Local peer traffic is still logged as sent,
// after the bridge's INIT SERVER line, but no datagram reaches the controller.
TEST_F(RelayTest, BeforeInitTheReturnPathLogsButSendsNothing) {
  start();
  Bytes bundle = encode(OSCBundle(1, {std::make_shared<OSCMessage>(OSCAddressPattern("/in/bundle"))}));
  fromLocalPeer(message("/early"));
  fromLocalPeer(bundle);
  // There is no datagram to wait for, so the test pumps until the four log lines appear.
  ASSERT_TRUE(test::pumpUntil(queue_, [] { return test::loggedTexts().size() >= 4; }));
  EXPECT_EQ(loggedTexts(), (std::vector<std::string>{
                               "INIT SERVER", "MESSAGE SENT      |   OSCMessage [Address</early>]",
                               "BUNDLE SENT", "MESSAGE SENT      |   OSCMessage [Address</in/bundle>]"}));
  // The first datagram the controller gets is the reply to its init.
  fromController(message("/travonel/init/network", {text("127.0.0.1")}));
  std::optional<Bytes> first = atController();
  ASSERT_TRUE(first);
  // The first datagram is the init reply, so the two earlier messages were not held back and sent
  // after the init.
  EXPECT_EQ(Bytes(first->begin(), first->begin() + 32), oscString("/travonel_desktop/init/network"));
}

// The marker follows the bundle, so once the marker reaches the peer the bundle has been handled.
// The only log line is the marker's RECEIVED line, and no MIDI was made.
TEST_F(RelayTest, ControllerBundleIsNeitherRoutedNorRelayedNorLogged) {
  start();
  Debug::logBuffer.clear();
  fromController(
      encode(OSCBundle(1, {std::make_shared<OSCMessage>(
                               OSCAddressPattern("/live/midi/note_on"),
                               std::vector<OSCArgument>{OSCValue(std::int64_t{0}), OSCValue(std::int64_t{60}),
                                                        OSCValue(std::int64_t{100})}),
                           std::make_shared<OSCMessage>(OSCAddressPattern("/for/the/peer"))})));
  Bytes marker = message("/marker");
  fromController(marker);
  EXPECT_EQ(atLocalPeer(), marker);
  EXPECT_TRUE(midi_->sent.empty());
  EXPECT_EQ(loggedTexts(), std::vector<std::string>{"MESSAGE RECEIVED   |   OSCMessage [Address</marker>]"});
}

// Close gets no reply and is not relayed. The marker is the peer's next datagram, and the check
// reply is the controller's next, so the bridge keeps answering after the close.
TEST_F(RelayTest, CloseIsNeitherAnsweredNorPassedOn) {
  start();
  connect();
  fromController(message("/travonel/close/network"));
  Bytes marker = message("/marker");
  fromController(marker);
  EXPECT_EQ(atLocalPeer(), marker);
  fromController(message("/travonel/check/network"));
  std::optional<Bytes> next = atController();
  ASSERT_TRUE(next);
  EXPECT_EQ(Bytes(next->begin(), next->begin() + 32), oscString("/travonel_desktop/check/network"));
}

TEST_F(RelayTest, WithDebugOffEverythingRunsAndNothingIsRecorded) {
  // Debug is turned off before start, so the bridge never logs during this test.
  Debug::debugMode = false;
  start();
  connect();
  Bytes fromPeer = message("/peer/says", {integer(1)});
  fromLocalPeer(fromPeer);
  EXPECT_EQ(atController(), fromPeer);
  Bytes bundle = encode(OSCBundle(1, {std::make_shared<OSCMessage>(OSCAddressPattern("/in/bundle"))}));
  fromLocalPeer(bundle);
  EXPECT_EQ(atController(), bundle);
  fromController(message("/travonel/check/network"));
  EXPECT_TRUE(atController());
  EXPECT_TRUE(Debug::logBuffer.empty());
}

TEST_F(RelayTest, ControllerNoteOnBecomesMidi) {
  start();
  fromController(message("/live/midi/note_on", {integer(0), integer(60), integer(100)}));
  // MIDI sends nothing over the network, so the test pumps until the log has an entry. No connect
  // is needed for this path.
  ASSERT_TRUE(test::pumpUntil(queue_, [this] { return !midi_->sent.empty(); }));
  // 0x90 is note on for channel 0, and 0x3C and 0x64 are 60 and 100.
  EXPECT_EQ(midi_->sent, std::vector<Bytes>{(Bytes{0x90, 0x3C, 0x64})});
}

}  // namespace
}  // namespace vantora
