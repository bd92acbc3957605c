// The live monitor's model: line shapes, escaping of network text, the bound, counts, rates,
// pause and clear, and that nothing is recorded while its window is closed.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge/TrafficMonitor.h"
#include "osc/OSCReader.h"

namespace vantora {
namespace {

// Each one-letter helper wraps its value in an OSCValue to make one OSCArgument. The integer
// helper takes a 64-bit value, so literals such as 0 or 16256 need no cast.
OSCArgument i(std::int64_t v) { return OSCValue(v); }
OSCArgument f(float v) { return OSCValue(v); }
OSCArgument d(double v) { return OSCValue(v); }
OSCArgument s(std::string v) { return OSCValue(std::move(v)); }
OSCArgument b(bool v) { return OSCValue(v); }

// The arguments default to an empty list, which gives a bare address such as
// /travonel/close/network with no arguments after it on the line.
OSCMessage message(const char* address, std::vector<OSCArgument> arguments = {}) {
  return OSCMessage(OSCAddressPattern(address), std::move(arguments));
}

// Every kept line, oldest first, as a view asks for them.
std::vector<std::string> linesOf(const TrafficMonitor& monitor) {
  // Line numbers are absolute record counts, not ring slots. The loop runs from firstKept up to
  // recorded, so after 1234 records with 1000 kept it reads numbers 234 to 1233.
  std::vector<std::string> out;
  for (std::uint64_t n = monitor.firstKept(); n < monitor.recorded(); ++n) out.push_back(monitor.line(n));
  return out;
}

// A fresh monitor records nothing until it is opened, so every test that expects lines starts from
// this helper.
TrafficMonitor openMonitor() {
  TrafficMonitor monitor;
  monitor.setOpen(true);
  return monitor;
}

// act performs exactly one recording on the monitor. direction and line are what that recording
// must produce.
struct ShapeCase {
  const char* name;
  std::function<void(TrafficMonitor&)> act;
  TrafficDirection direction;
  std::string line;
};

class TrafficLineShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TrafficLineShapeTest, RecordsTheLine) {
  TrafficMonitor monitor = openMonitor();
  GetParam().act(monitor);
  // Exactly one line must be recorded. Since nothing has fallen off the front, that line has
  // number 0.
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_EQ(monitor.line(0), GetParam().line);
  EXPECT_EQ(monitor.direction(0), GetParam().direction);
  EXPECT_EQ(monitor.count(GetParam().direction), 1u);
}

// The expected outcomes show these bytes as two-digit upper-case hex, so 0x00 prints as "00", not
// "0".
const std::uint8_t kNoteOn[] = {0x90, 0x3C, 0x64};
const std::uint8_t kPitchBend[] = {0xE0, 0x00, 0x7F};

// Dropped byte counts are grouped by thousands with commas: 999 stays bare, while 9800 becomes
// "9,800" and 1234567 becomes "1,234,567".
INSTANTIATE_TEST_SUITE_P(
    Shapes, TrafficLineShapeTest,
    ::testing::Values(
        ShapeCase{"NoteOn",
                  [](TrafficMonitor& m) {
                    // A received line is "in  ", the address, the space-separated arguments, then
                    // "  →  " and the outcome text.
                    m.received(1, message("/live/midi/note_on", {i(0), i(60), i(100)}),
                               TrafficMonitor::midiOutcome(kNoteOn));
                  },
                  TrafficDirection::In, "in  /live/midi/note_on 0 60 100  \u2192  MIDI 90 3C 64"},
        ShapeCase{"PitchBendHexIsTwoDigits",
                  [](TrafficMonitor& m) {
                    m.received(1, message("/live/midi/pitch_bend", {i(0), i(16256)}),
                               TrafficMonitor::midiOutcome(kPitchBend));
                  },
                  TrafficDirection::In, "in  /live/midi/pitch_bend 0 16256  \u2192  MIDI E0 00 7F"},
        ShapeCase{"Relayed",
                  [](TrafficMonitor& m) {
                    // The float 120.0f is expected as "120.0", while 0.5f stays "0.5".
                    m.received(1, message("/song/tempo", {f(120.0f)}),
                               TrafficMonitor::relayedOutcome("127.0.0.1", 9004));
                  },
                  TrafficDirection::In, "in  /song/tempo 120.0  \u2192  relayed to 127.0.0.1:9004"},
        ShapeCase{"CheckReply",
                  [](TrafficMonitor& m) {
                    // A sent line starts with "out " (one space) where a received one starts with
                    // "in  " (two), so the addresses line up. The destination shows as host:port.
                    m.sent(1, message("/travonel_desktop/check/network", {s("")}), "192.168.1.20", 9002);
                  },
                  TrafficDirection::Out,
                  "out /travonel_desktop/check/network \"\"  \u2192  192.168.1.20:9002"},
        ShapeCase{"Dropped", [](TrafficMonitor& m) { m.dropped(1, 9800, "too long"); }, TrafficDirection::In,
                  "in  (dropped: 9,800 bytes, too long)"},
        ShapeCase{"DroppedMillions", [](TrafficMonitor& m) { m.dropped(1, 1234567, "not OSC"); },
                  TrafficDirection::In, "in  (dropped: 1,234,567 bytes, not OSC)"},
        ShapeCase{"DroppedSmall", [](TrafficMonitor& m) { m.dropped(1, 999, "not OSC"); },
                  TrafficDirection::In, "in  (dropped: 999 bytes, not OSC)"},
        ShapeCase{"NoOutcome",
                  [](TrafficMonitor& m) { m.received(1, message("/travonel/close/network"), ""); },
                  TrafficDirection::In, "in  /travonel/close/network"},
        ShapeCase{
            "EveryKindOfArgument",
            [](TrafficMonitor& m) {
              // Each argument kind has its own form: a missing value is "nil", a blob shows its
              // byte count, and a timetag shows its raw number in brackets.
              m.received(
                  1,
                  message("/x", {i(-3), f(0.5f), d(2.25), s("hi"), b(true), b(false), std::nullopt,
                                 OSCValue(Blob{{1, 2, 3}}), OSCValue(Impulse{}), OSCValue(OSCTimetag{1})}),
                  "relayed to 127.0.0.1:9004");
            },
            TrafficDirection::In,
            "in  /x -3 0.5 2.25 \"hi\" true false nil blob(3 bytes) impulse timetag(1)  \u2192  relayed to "
            "127.0.0.1:9004"},
        ShapeCase{"Bundle", [](TrafficMonitor& m) { m.sentBundle(1, 3, "192.168.1.20", 9002); },
                  TrafficDirection::Out, "out #bundle (3 elements)  \u2192  192.168.1.20:9002"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// A received text cannot start a line of its own, nor look like the end of one.
TEST(TrafficMonitorTest, NetworkTextIsEscapedAsInTheLog) {
  TrafficMonitor monitor = openMonitor();
  // The text mixes a newline, a carriage return, an escape sequence and the UTF-8 bytes of U+2028,
  // together with what looks like a whole second line.
  const std::string fake = "x\nout /travonel_desktop/init/network\r\x1b[2J\xE2\x80\xA8";
  monitor.received(1, message("/song/name", {s(fake)}), TrafficMonitor::relayedOutcome("127.0.0.1", 9004));
  // The host string is network text too, and is escaped in the same way as message arguments.
  monitor.sent(1, message("/travonel_desktop/init/network", {s("")}), "10.0.0.1\nin  /live", 9002);
  const std::vector<std::string> lines = linesOf(monitor);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // No byte below 0x20 and no DEL may survive in a recorded line.
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos);
  }
  EXPECT_EQ(lines[0],
            "in  /song/name \"x\\nout /travonel_desktop/init/network\\r\\x1B[2J\\u2028\"  \u2192  relayed to "
            "127.0.0.1:9004");
  EXPECT_EQ(lines[1], "out /travonel_desktop/init/network \"\"  \u2192  10.0.0.1\\nin  /live:9002");
}

TEST(TrafficMonitorTest, AHugeTextIsCutLikeInTheLog) {
  TrafficMonitor monitor = openMonitor();
  // 100,000 bytes of text must shrink to under 5000 characters, ending in a marker that counts the
  // cut bytes.
  monitor.received(1, message("/song/name", {s(std::string(100'000, 'a'))}), "");
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_LT(monitor.line(0).size(), 5000u);
  EXPECT_NE(monitor.line(0).find("more bytes]"), std::string::npos);
}

// The controller's messages come as views over the received datagram, which the server reuses:
// the monitor keeps what it needs and describes them, when shown, as it describes a built message.
TEST(TrafficMonitorTest, AMessageReadInPlaceReadsAsTheBuiltOne) {
  struct Case {
    const char* name;
    OSCMessage message;
    std::string outcome;
  };
  const Case cases[] = {
      {"note", message("/live/midi/note_on", {i(0), i(60), i(100)}), TrafficMonitor::midiOutcome(kNoteOn)},
      {"tempo", message("/song/tempo", {f(120.0f)}), TrafficMonitor::relayedOutcome("127.0.0.1", 9004)},
      {"no outcome", message("/travonel/close/network"), ""},
      {"every kind",
       message("/x", {i(-3), f(0.5f), d(2.25), s("hi"), b(true), b(false), std::nullopt,
                      OSCValue(Blob{{1, 2, 3}}), OSCValue(Impulse{}), OSCValue(OSCTimetag{1})}),
       "relayed to 127.0.0.1:9004"},
      {"escaped", message("/song/name", {s("x\nout /fake\r\x1b[2J")}), ""},
      {"larger than kept as bytes", message("/song/name", {s(std::string(100'000, 'a'))}), ""},
  };
  for (const Case& c : cases) {
    TrafficMonitor built = openMonitor();
    built.received(1, c.message, c.outcome);
    // data() serializes the message into a datagram, and readMessage then parses a view that
    // points into that buffer.
    const std::optional<Bytes> datagram = c.message.data();
    ASSERT_TRUE(datagram) << c.name;
    Bytes buffer = *datagram;
    const std::optional<OSCMessageView> view = readMessage(buffer.data(), buffer.size());
    ASSERT_TRUE(view) << c.name;
    TrafficMonitor read = openMonitor();
    read.received(1, *view, c.outcome);
    // Overwriting the buffer after recording proves that the monitor copied what it needs. A line
    // that still pointed into the buffer would show '!' characters and fail to match the built
    // message's line.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{'!'});  // the server's next datagram
    ASSERT_EQ(read.size(), 1u) << c.name;
    EXPECT_EQ(read.line(0), built.line(0)) << c.name;
    EXPECT_EQ(read.direction(0), TrafficDirection::In) << c.name;
    EXPECT_EQ(read.count(TrafficDirection::In), 1u) << c.name;
  }
  // A note kept as its MIDI bytes reads as one given the outcome's text, delivered or not.
  for (const bool delivered : {true, false}) {
    // receivedMidi takes the MIDI bytes and a delivered flag in place of an outcome string. An
    // undelivered note must read like the MIDI outcome followed by " (not delivered: no MIDI
    // source)".
    const OSCMessage note = message("/live/midi/note_on", {i(0), i(60), i(100)});
    TrafficMonitor built = openMonitor();
    built.received(
        1, note,
        TrafficMonitor::midiOutcome(kNoteOn) + (delivered ? "" : " (not delivered: no MIDI source)"));
    Bytes buffer = *note.data();
    TrafficMonitor read = openMonitor();
    read.receivedMidi(1, *readMessage(buffer.data(), buffer.size()), kNoteOn, delivered);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{'!'});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.line(0), built.line(0));
  }
}

// The ring's slots are reused lap after lap: a short line in a slot that held a long one shows
// nothing of it, whichever way either was kept.
TEST(TrafficMonitorTest, AReusedSlotShowsOnlyItsOwnLine) {
  TrafficMonitor monitor = openMonitor();
  const std::string longText(300, 'z');
  // The first lap fills every slot with long content. Even numbers are drops; odd numbers are
  // views recorded either as MIDI (n % 3 == 1) or with a 300-character outcome.
  for (std::size_t n = 0; n < TrafficMonitor::kLineLimit; ++n) {
    if (n % 2 == 0) {
      monitor.dropped(1, n, longText);
    } else {
      const Bytes datagram = *message("/long", {s(longText), i(7)}).data();
      if (n % 3 == 1)
        monitor.receivedMidi(1, *readMessage(datagram.data(), datagram.size()), kPitchBend, false);
      else
        monitor.received(1, *readMessage(datagram.data(), datagram.size()), longText);
    }
  }
  // A second lap of exactly kLineLimit short lines overwrites every slot of the first lap.
  for (int n = 0; n < static_cast<int>(TrafficMonitor::kLineLimit); ++n) {
    const Bytes datagram = *message("/n", {i(n)}).data();
    monitor.received(2, *readMessage(datagram.data(), datagram.size()), n % 3 == 0 ? "" : "MIDI 90");
  }
  const std::vector<std::string> lines = linesOf(monitor);
  ASSERT_EQ(lines.size(), TrafficMonitor::kLineLimit);
  // Each line must equal its own short text exactly, with no tail left over from the long content
  // the slot held before.
  for (int n = 0; n < static_cast<int>(lines.size()); ++n)
    EXPECT_EQ(lines[n], "in  /n " + std::to_string(n) + (n % 3 == 0 ? "" : "  \u2192  MIDI 90"));
}

TEST(TrafficMonitorTest, NothingIsRecordedWhileClosedOrPaused) {
  TrafficMonitor monitor;
  EXPECT_FALSE(monitor.enabled());
  // Each feed makes four recordings: two In (received and dropped) and two Out (sent and
  // sentBundle).
  auto feed = [&](double t) {
    monitor.received(t, message("/live/midi/note_on", {i(0), i(60), i(100)}),
                     TrafficMonitor::midiOutcome(kNoteOn));
    monitor.sent(t, message("/travonel_desktop/check/network", {s("")}), "127.0.0.1", 9002);
    monitor.sentBundle(t, 2, "127.0.0.1", 9002);
    monitor.dropped(t, 9800, "too long");
  };
  feed(1);
  EXPECT_TRUE(monitor.empty());
  EXPECT_EQ(monitor.count(TrafficDirection::In) + monitor.count(TrafficDirection::Out), 0u);

  monitor.setOpen(true);
  EXPECT_TRUE(monitor.enabled());
  feed(2);
  EXPECT_EQ(monitor.size(), 4u);

  // Pausing turns enabled off even while the window is open. Recording needs the window open and
  // not paused.
  monitor.setPaused(true);
  EXPECT_FALSE(monitor.enabled());
  feed(3);
  EXPECT_EQ(monitor.size(), 4u);
  // The counts show that a drop counts as In and a bundle counts as Out.
  EXPECT_EQ(monitor.count(TrafficDirection::In), 2u);
  EXPECT_EQ(monitor.count(TrafficDirection::Out), 2u);

  // Closing keeps the lines; reopening still paused records nothing until resumed.
  monitor.setOpen(false);
  // Reopening does not clear the pause, so this feed still records nothing.
  monitor.setOpen(true);
  feed(4);
  EXPECT_EQ(monitor.size(), 4u);
  monitor.setPaused(false);
  feed(5);
  EXPECT_EQ(monitor.size(), 8u);
}

TEST(TrafficMonitorTest, KeepsTheLastThousandLinesNewestLast) {
  TrafficMonitor monitor = openMonitor();
  // 1234 records go past the limit. Since firstKept is then 234 = 1234 − 1000, the limit is 1000
  // lines.
  for (int n = 0; n < 1234; ++n) monitor.received(n * 0.001, message("/n", {i(n)}), "");
  ASSERT_EQ(monitor.size(), TrafficMonitor::kLineLimit);
  EXPECT_EQ(monitor.firstKept(), 234u);
  EXPECT_EQ(monitor.line(234), "in  /n 234");
  EXPECT_EQ(monitor.line(1233), "in  /n 1233");
  // A number outside the kept range gives an empty line in both directions, not an error.
  EXPECT_EQ(monitor.line(233), "") << "fell off the front";
  EXPECT_EQ(monitor.line(1234), "") << "not recorded yet";
  EXPECT_EQ(monitor.recorded(), 1234u);
  EXPECT_EQ(monitor.count(TrafficDirection::In), 1234u);
}

TEST(TrafficMonitorTest, RatesCoverTheLastSecond) {
  TrafficMonitor monitor = openMonitor();
  // The rate window covers times later than one second before now. At 11.0 the record at 10.0 is
  // exactly one second old and no longer counts, and at 11.95 the send at 10.95 drops out the same
  // way.
  for (double t : {10.0, 10.5, 10.9}) monitor.received(t, message("/a"), "");
  monitor.sent(10.95, message("/b"), "127.0.0.1", 9002);
  struct Case {
    double at;
    std::size_t in, out;
  };
  for (const Case& c : {Case{10.95, 3, 1}, Case{11.0, 2, 1}, Case{11.5, 1, 1}, Case{11.9, 0, 1},
                        Case{11.95, 0, 0}, Case{30.0, 0, 0}}) {
    EXPECT_EQ(monitor.ratePerSecond(TrafficDirection::In, c.at), c.in) << c.at;
    EXPECT_EQ(monitor.ratePerSecond(TrafficDirection::Out, c.at), c.out) << c.at;
  }
  // A steady 2,000 a second reads as 2,000.
  for (int n = 0; n < 4000; ++n) monitor.received(20.0 + n * 0.0005, message("/a"), "");
  // The records fall at 20.0 + n × 0.0005. At 21.9995 those later than 20.9995 are n = 2000 to
  // 3999, which is 2000 records; the records near 10 s are long out of the window.
  EXPECT_EQ(monitor.ratePerSecond(TrafficDirection::In, 21.9995), 2000u);
}

TEST(TrafficMonitorTest, ClearStartsOver) {
  TrafficMonitor monitor = openMonitor();
  monitor.received(1, message("/a"), "");
  monitor.sent(1, message("/b"), "127.0.0.1", 9002);
  // Clearing must change the generation, empty the counts and rates, and restart numbering at 0,
  // while leaving the monitor enabled.
  const auto generation = monitor.generation();
  monitor.clear();
  EXPECT_TRUE(monitor.empty());
  EXPECT_EQ(monitor.recorded(), 0u);
  EXPECT_EQ(monitor.count(TrafficDirection::In), 0u);
  EXPECT_EQ(monitor.count(TrafficDirection::Out), 0u);
  EXPECT_EQ(monitor.ratePerSecond(TrafficDirection::In, 1.0), 0u);
  EXPECT_NE(monitor.generation(), generation);
  EXPECT_TRUE(monitor.enabled());
  monitor.received(2, message("/c"), "");
  EXPECT_EQ(linesOf(monitor), std::vector<std::string>{"in  /c"});
}

}  // namespace
}  // namespace vantora
