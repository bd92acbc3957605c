/*
 * Feeds a table of single messages to OSCMessagesManager::route, using a MIDIManager over a
 * recording port and a default BridgeConfig, and checks that each gives exactly one expected MIDI
 * message or none. A second test routes network addresses with no bridge started and checks that
 * nothing is sent, queued, timed or logged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "LogLines.h"
#include "bridge/MIDIManager.h"
#include "bridge/OSCMessagesManager.h"
#include "services/IPManager.h"

namespace vantora {
namespace {

using test::MidiLog;
using test::RecordingMidiPort;

OSCArgument i(std::int64_t v) { return OSCValue(v); }
OSCArgument f(float v) { return OSCValue(v); }
OSCArgument s(std::string v) { return OSCValue(std::move(v)); }

// name becomes the test's name through the lambda at the end of the table, so each name must be
// unique and a valid identifier.
struct RouteCase {
  const char* name;
  const char* address;
  std::vector<OSCArgument> arguments;
  Bytes midi;  // empty: no MIDI
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  RouteTest()
      : manager_(queue_, BridgeConfig{},
                 std::make_unique<MIDIManager>(std::make_unique<RecordingMidiPort>(log_))) {
    // The MIDI side is set up directly, because no bridge runs here.
    manager_.midiManager().setup();
  }
  std::shared_ptr<MidiLog> log_ = std::make_shared<MidiLog>();
  test::ManualMainQueue queue_;
  OSCMessagesManager manager_;
};

TEST_P(RouteTest, MidiAddressesBecomeOneMessageOrNothing) {
  const RouteCase& c = GetParam();
  manager_.route(OSCMessage(OSCAddressPattern(c.address), c.arguments));
  if (c.midi.empty()) {
    EXPECT_TRUE(log_->sent.empty());
  } else {
    // More than one message from a single route would fail here, not just a wrong one.
    ASSERT_EQ(log_->sent.size(), 1u);
    EXPECT_EQ(log_->sent[0], c.midi);
  }
}

// The status byte is the kind plus the channel, so note_off on channel 1 gives 0x81 and
// control_change on channel 15 gives 0xBF. A bend of 8192 is 64·128 and splits into the low 7 bits
// 0x00 and the high 7 bits 0x40. channel_timbre is control change 74 (0x4A). Arguments past the
// needed ones are ignored even when they are not integers. A needed argument that is missing, not
// an integer, negative or out of range gives nothing, as does an address that differs in any way.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    ::testing::Values(
        RouteCase{"NoteOn", "/live/midi/note_on", {i(0), i(60), i(100)}, {0x90, 0x3C, 0x64}},
        RouteCase{"NoteOff", "/live/midi/note_off", {i(1), i(60), i(0)}, {0x81, 0x3C, 0x00}},
        RouteCase{"PitchBend", "/live/midi/pitch_bend", {i(0), i(8192)}, {0xE0, 0x00, 0x40}},
        RouteCase{"PolyPressure", "/live/midi/polyphonic_pressure", {i(4), i(61), i(33)}, {0xA4, 0x3D, 0x21}},
        RouteCase{"ChannelPressure", "/live/midi/channel_pressure", {i(3), i(90)}, {0xD3, 0x5A}},
        RouteCase{"ChannelTimbreIsCC74", "/live/midi/channel_timbre", {i(2), i(64)}, {0xB2, 0x4A, 0x40}},
        RouteCase{"ControlChange", "/live/midi/control_change", {i(15), i(7), i(127)}, {0xBF, 0x07, 0x7F}},
        RouteCase{
            "ExtraArgumentsIgnored", "/live/midi/note_on", {i(0), i(60), i(100), i(5)}, {0x90, 0x3C, 0x64}},
        RouteCase{
            "ExtraNonIntegerIgnored", "/live/midi/channel_pressure", {i(3), i(90), s("x")}, {0xD3, 0x5A}},
        RouteCase{"FloatNote", "/live/midi/note_on", {i(0), f(60.0f), i(100)}, {}},
        RouteCase{"TwoArguments", "/live/midi/note_on", {i(0), i(60)}, {}},
        RouteCase{"NoArguments", "/live/midi/pitch_bend", {}, {}},
        RouteCase{"NilArgument", "/live/midi/note_off", {i(0), std::nullopt, i(0)}, {}},
        RouteCase{"StringArgument", "/live/midi/control_change", {i(0), s("7"), i(1)}, {}},
        RouteCase{"BooleanArgument", "/live/midi/channel_timbre", {i(0), OSCValue(true)}, {}},
        RouteCase{"Channel16", "/live/midi/note_on", {i(16), i(60), i(100)}, {}},
        RouteCase{"Data200", "/live/midi/control_change", {i(0), i(7), i(200)}, {}},
        RouteCase{"PitchBend16384", "/live/midi/pitch_bend", {i(0), i(16384)}, {}},
        RouteCase{"Negative", "/live/midi/polyphonic_pressure", {i(0), i(-1), i(0)}, {}},
        RouteCase{"CaseDiffers", "/live/midi/Note_on", {i(0), i(60), i(100)}, {}},
        RouteCase{"Wildcard", "/live/midi/note_o?", {i(0), i(60), i(100)}, {}},
        RouteCase{"CloseMakesNothing", "/travonel/close/network", {i(0), i(60), i(100)}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RouteBeforeStartTest, NothingIsSentOrLoggedWithoutAHandler) {
  test::ScopedDebugLog debug;
  // A cached address lets the init find an own address, so any silence comes from the missing
  // handler and not from a lack of an address.
  IPManager::cachedAddress = "192.168.1.20";
  auto log = std::make_shared<MidiLog>();
  test::ManualMainQueue queue;
  OSCMessagesManager manager(queue, BridgeConfig{},
                             std::make_unique<MIDIManager>(std::make_unique<RecordingMidiPort>(log)));
  manager.route(OSCMessage(OSCAddressPattern("/travonel/init/network"), {s("127.0.0.1")}));
  manager.route(OSCMessage(OSCAddressPattern("/travonel/check/network")));
  manager.route(OSCMessage(OSCAddressPattern("/other/address"), {i(1)}));
  EXPECT_FALSE(manager.hasCheckTimer());
  // An empty queue means no reply and no timer was posted.
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_TRUE(Debug::logBuffer.empty());
  // The cache is cleared so the address does not carry into other tests.
  IPManager::cachedAddress.reset();
}

}  // namespace
}  // namespace vantora
