// The main thread's cost of one note-on from datagram to MIDI (read in place, route, the MIDI
// message handed to the port), with the live monitor closed (one branch) and open (the
// message's bytes and outcome kept). The monitor's budget: open stays within 10% of closed at the rates a
// controller sends. Also the network line's cost per check.

#include <benchmark/benchmark.h>

#include <memory>

#include "ManualMainQueue.h"
#include "bridge/BridgeConfig.h"
#include "bridge/MIDIManager.h"
#include "bridge/NetworkQuality.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "bridge/TrafficMonitor.h"
#include "osc/OSCReader.h"

namespace vantora {
namespace {

// Keeps the last message, as an observer of the MIDI output would.
class LastMessagePort final : public MidiPort {
 public:
  bool open(const std::string&, const std::string&) override { return true; }
  int send(const std::uint8_t* bytes, std::size_t length) override {
    length_ = std::min(length, sizeof last_);
    std::copy(bytes, bytes + length_, last_);
    return 0;
  }
  MidiServiceChange watch() override { return MidiServiceChange::None; }
  std::string backendName() const override { return "bench"; }
  std::span<const std::uint8_t> last() const { return {last_, length_}; }

 private:
  std::uint8_t last_[3] = {};
  std::size_t length_ = 0;
};

// A note-on from reading to the MIDI port through the handler, as the server hands it over, with
// the live monitor closed (one test per message) or open (its record kept per message).
void BM_NotePath(benchmark::State& state) {
  const bool open = state.range(0) != 0;
  test::ManualMainQueue queue;
  auto port = std::make_unique<LastMessagePort>();
  LastMessagePort* sink = port.get();
  OSCHandler handler(std::make_unique<OSCMessagesManager>(queue, BridgeConfig{},
                                                          std::make_unique<MIDIManager>(std::move(port))));
  handler.midiManager().setup();
  TrafficMonitor monitor;
  handler.setTrafficMonitor(&monitor);
  monitor.setOpen(open);
  const Bytes datagram =
      *OSCMessage(OSCAddressPattern("/live/midi/note_on"),
                  {OSCValue(std::int64_t{0}), OSCValue(std::int64_t{60}), OSCValue(std::int64_t{100})})
           .data();
  for (auto _ : state) {
    const std::optional<OSCMessageView> message = readMessage(datagram.data(), datagram.size());
    handler.didReadMessage(*message);
    benchmark::DoNotOptimize(message);
  }
  state.counters["lines"] = static_cast<double>(monitor.recorded());
  state.counters["midi"] = static_cast<double>(sink->last().size());
}
BENCHMARK(BM_NotePath)->ArgName("monitor_open")->Arg(0)->Arg(1);

// One check into a full 20 s window at 10 checks a second (200 spacings sorted per check).
void BM_NetworkQualityCheck(benchmark::State& state) {
  NetworkQuality quality;
  double t = 0;
  for (int i = 0; i < 200; ++i) quality.addCheck(t += 0.1);
  for (auto _ : state) {
    quality.addCheck(t += 0.1 + ((static_cast<long>(t * 10) % 3) - 1) * 0.004);
    benchmark::DoNotOptimize(quality.reading());
  }
}
BENCHMARK(BM_NetworkQualityCheck);

}  // namespace
}  // namespace vantora

BENCHMARK_MAIN();
