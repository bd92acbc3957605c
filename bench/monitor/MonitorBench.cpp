// What the open "Monitor" window costs the main thread per refresh, on Qt's offscreen platform:
// the lines recorded since the last refresh taken in and the window painted, with the monitor
// full and as many new lines as a controller sends at 2,000 messages a second between two
// refreshes. The recording itself is the bridge's and is left out (see bench_netview).

#include <benchmark/benchmark.h>

#include <QApplication>

#include "bridge/TrafficMonitor.h"
#include "shell/MonitorWindow.h"

namespace vantora {
namespace {

void BM_MonitorRefresh(benchmark::State& state) {
  const int perRefresh = static_cast<int>(state.range(0));
  TrafficMonitor monitor;
  double now = 0;
  MonitorWindow window(monitor, [&now] { return now; });
  window.show();
  QCoreApplication::processEvents();
  const std::uint8_t noteOn[] = {0x90, 0x3C, 0x64};
  const std::string outcome = TrafficMonitor::midiOutcome(noteOn);
  int n = 0;
  auto record = [&](int count) {
    for (int i = 0; i < count; ++i, ++n)
      monitor.received(now += 0.0005,
                       OSCMessage(OSCAddressPattern("/live/midi/note_on"),
                                  {OSCValue(std::int64_t{0}), OSCValue(std::int64_t{n % 128}),
                                   OSCValue(std::int64_t{100})}),
                       outcome);
  };
  record(static_cast<int>(TrafficMonitor::kLineLimit));
  window.refresh();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    record(perRefresh);
    state.ResumeTiming();
    window.refresh();
    // The paint that follows, of what the refresh changed, as the event loop runs it.
    QCoreApplication::sendPostedEvents();
  }
  state.counters["recorded"] = static_cast<double>(monitor.recorded());
}
BENCHMARK(BM_MonitorRefresh)->ArgName("new_lines")->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
