// What the running bridge shows of the network and the traffic: the network line fed by the
// accepted checks, the live monitor told of what comes in and goes out, and the MIDI output
// telling the activity light of each message. The bridge runs on the manual queue with real
// sockets on loopback; its clock is the queue's.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "BridgeTestSupport.h"
#include "LogLines.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "bridge/TrafficMonitor.h"
#include "services/IPManager.h"

namespace vantora {
namespace {

using test::loggedTexts;

class NetworkViewWiringTest : public test::BridgeFixture {
 protected:
  void check() { receive("/travonel/check/network"); }
  void noteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) {
    receive("/live/midi/note_on", {OSCValue(channel), OSCValue(note), OSCValue(velocity)});
  }
  std::vector<std::string> monitorLines() const {
    const TrafficMonitor& monitor = bridge_->trafficMonitor();
    std::vector<std::string> out;
    for (std::uint64_t n = monitor.firstKept(); n < monitor.recorded(); ++n) out.push_back(monitor.line(n));
    return out;
  }
  std::string lastLineShown() const {
    return status_.network.empty() ? "<never>" : status_.network.back().line;
  }
};

TEST_F(NetworkViewWiringTest, TheLineAppearsAtTheFifthCheckAndIsShownAfterEachCheckAndTick) {
  init();
  for (int n = 0; n < 4; ++n) {
    check();
    queue_.advance(0.5);
  }
  EXPECT_EQ(lastLineShown(), "");  // four checks: no line yet, but the display was asked
  check();
  EXPECT_EQ(lastLineShown(), "Network: steady, checks every 0.50 s \u00B1 0 ms");
  EXPECT_EQ(status_.network.back().hint, "");
  EXPECT_EQ(status_.network.back().at, 2.0);
  const std::size_t calls = status_.network.size();
  queue_.advance(1.0);  // the tick at 3.0 (one a second from the init) offers the line again
  EXPECT_EQ(status_.network.size(), calls + 1);
  EXPECT_EQ(status_.network.back().at, 3.0);
  EXPECT_EQ(lastLineShown(), "Network: steady, checks every 0.50 s \u00B1 0 ms");
  // The change of state is logged once, not at every check.
  int logged = 0;
  for (const std::string& text : loggedTexts()) logged += text.starts_with("Network: steady") ? 1 : 0;
  EXPECT_EQ(logged, 1);
}

TEST_F(NetworkViewWiringTest, ALateCheckMakesItUnsteadyWithAHintAndALostConnectionRemovesTheLine) {
  init();
  // Checks every 0.5 s, one of them 0.1 s late: the spread is 100 ms.
  const double times[] = {0.0, 0.5, 1.0, 1.6, 2.0, 2.5, 3.0};
  double at = 0.0;
  for (double t : times) {
    queue_.advance(t - at);
    at = t;
    check();
  }
  EXPECT_EQ(lastLineShown(), "Network: unsteady, delays up to 100 ms");
  EXPECT_FALSE(status_.network.back().hint.empty());
  EXPECT_TRUE(bridge_->oscHandler().oscMessagesManager().networkQuality().reading().has_value());

  queue_.advance(3.0);  // the tick at 6.0 finds the last check 3 s old: disconnected
  ASSERT_FALSE(status_.shown.empty());
  EXPECT_EQ(status_.shown.back().second, ConnectionStatus::Disconnected);
  EXPECT_EQ(lastLineShown(), "");
  EXPECT_EQ(status_.network.back().hint, "");

  // A new window: four checks after the reconnection are not enough for a line.
  for (int n = 0; n < 4; ++n) {
    check();
    queue_.advance(0.5);
  }
  EXPECT_EQ(lastLineShown(), "");
  check();
  EXPECT_EQ(lastLineShown(), "Network: steady, checks every 0.50 s \u00B1 0 ms");
}

TEST_F(NetworkViewWiringTest, AClosedMonitorRecordsNothing) {
  init();
  check();
  noteOn(0, 60, 100);
  EXPECT_TRUE(bridge_->trafficMonitor().empty());
  EXPECT_EQ(bridge_->trafficMonitor().recorded(), 0u);
}

TEST_F(NetworkViewWiringTest, AnOpenMonitorListsWhatCameInAndWhatWentOutInOrder) {
  TrafficMonitor& monitor = bridge_->trafficMonitor();
  monitor.setOpen(true);
  init();
  check();
  noteOn(0, 60, 100);
  noteOn(0, 60, 200);  // out of range: nothing reaches the port
  receive("/song/tempo", {OSCValue(120.0f)});
  receive("/song/name", {OSCValue(std::string("a\nout /fake"))});
  const std::string controller = "127.0.0.1:" + std::to_string(controller_.port());
  const std::string local = "127.0.0.1:" + std::to_string(localPeer_.port());
  EXPECT_EQ(monitorLines(),
            (std::vector<std::string>{
                "in  /travonel/init/network \"127.0.0.1\"  \u2192  handshake",
                "out /travonel_desktop/init/network \"192.168.1.20\" \"\"  \u2192  " + controller,
                "in  /travonel/check/network  \u2192  connection check",
                "out /travonel_desktop/check/network \"\"  \u2192  " + controller,
                "in  /live/midi/note_on 0 60 100  \u2192  MIDI 90 3C 64",
                "in  /live/midi/note_on 0 60 200  \u2192  not sent: arguments missing or out of range",
                "in  /song/tempo 120.0  \u2192  relayed to " + local,
                "in  /song/name \"a\\nout /fake\"  \u2192  relayed to " + local,
            }));
  EXPECT_EQ(monitor.count(TrafficDirection::In), 6u);
  EXPECT_EQ(monitor.count(TrafficDirection::Out), 2u);

  // What the local peer sends back goes to the controller, and is listed as sent.
  bridge_->oscHandler().oscMessagesManager().didReceiveMessage(std::make_shared<OSCMessage>(
      OSCAddressPattern("/song/beat"), std::vector<OSCArgument>{OSCValue(std::int32_t{3})}));
  EXPECT_EQ(monitorLines().back(), "out /song/beat 3  \u2192  " + controller);

  monitor.setPaused(true);
  noteOn(0, 61, 100);
  EXPECT_EQ(monitor.count(TrafficDirection::In), 6u);
  EXPECT_EQ(midi_->sent.back(), (std::vector<std::uint8_t>{0x90, 61, 100}));  // the note still went out
}

TEST_F(NetworkViewWiringTest, ANoteThePortRefusesIsListedAsNotDelivered) {
  bridge_->trafficMonitor().setOpen(true);
  midi_->sendStatus = -1;
  noteOn(1, 64, 90);
  ASSERT_FALSE(monitorLines().empty());
  EXPECT_EQ(monitorLines().back(),
            "in  /live/midi/note_on 1 64 90  \u2192  MIDI 91 40 5A (not delivered: no MIDI source)");
}

TEST_F(NetworkViewWiringTest, ADatagramTooLongIsListedAsDroppedWithItsSize) {
  bridge_->trafficMonitor().setOpen(true);
  test::UdpPeer phone;
  phone.sendTo(bridge_->oscHandler().server()->port(), Bytes(9800, 0));
  ASSERT_TRUE(test::pumpUntil(queue_, [&] { return !bridge_->trafficMonitor().empty(); }));
  EXPECT_EQ(monitorLines(), (std::vector<std::string>{"in  (dropped: 9,800 bytes, too long)"}));
}

TEST_F(NetworkViewWiringTest, TheMidiOutputTellsTheLightOfEachMessageAndOfTheSource) {
  int sent = 0;
  std::vector<bool> available;
  MIDIManager& midi = bridge_->midiManager();
  midi.setActivityListener([&] { ++sent; }, [&](bool a) { available.push_back(a); });
  EXPECT_EQ(available, (std::vector<bool>{true}));  // told at once how things stand
  noteOn(0, 60, 100);
  noteOn(0, 60, 200);  // refused before the port: no light
  EXPECT_EQ(sent, 1);
  midi_->sendStatus = -1;
  noteOn(0, 62, 100);  // the port refused it: no light
  EXPECT_EQ(sent, 1);
  midi_->watches = {MidiServiceChange::Lost, MidiServiceChange::Restored};
  midi.watchService();
  midi.watchService();
  EXPECT_EQ(available, (std::vector<bool>{true, false, true}));
  midi.setActivityListener({}, {});
}

}  // namespace
}  // namespace vantora
