// What the main thread pays for the bounded log and the address search when a
// hostile sender pushes them: a failed search (with odd things at ip.txt), a log line
// once the log is full, and the part of a log-file write that stays on the caller.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/Debug.h"
#include "services/DocumentsFolder.h"
#include "services/IPManager.h"

namespace {

namespace fs = std::filesystem;
using vantora::Debug;
using vantora::IPManager;

class TempDocuments {
 public:
  TempDocuments() {
    std::string pattern = (fs::temp_directory_path() / "vantora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    fs::create_directories(path_ / "Vantora Studio");
    vantora::setDocumentsFolderSource([this] { return std::optional<fs::path>(path_); });
  }
  ~TempDocuments() {
    vantora::setDocumentsFolderSource({});
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path userFile() const { return path_ / "Vantora Studio" / "ip.txt"; }

 private:
  fs::path path_;
};

// The real interface list without the entries that would name this computer: the search finds nothing.
void useRealInterfacesWithoutAnAcceptedOne() {
  IPManager::setInterfaceSource([] {
    auto entries = IPManager::systemInterfaces();
    if (entries) std::erase_if(*entries, [](const auto& e) { return IPManager::isAcceptedInterface(e); });
    return entries;
  });
}

// 0: no ip.txt, 1: a FIFO, 2: a 20 MB file.
void BM_FailedAddressSearch(benchmark::State& state) {
  TempDocuments documents;
  if (state.range(0) == 1) ::mkfifo(documents.userFile().c_str(), 0644);
  if (state.range(0) == 2) std::ofstream(documents.userFile()) << std::string(20'000'000, '1');
  useRealInterfacesWithoutAnAcceptedOne();
  for (auto _ : state) {
    IPManager::cachedAddress.reset();
    benchmark::DoNotOptimize(IPManager::getIPAddress());
  }
  IPManager::setInterfaceSource({});
  IPManager::cachedAddress.reset();
}
BENCHMARK(BM_FailedAddressSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A capped, escaped 9 KB description, logged into a full log (trims included, averaged).
void BM_LogLineIntoAFullLog(benchmark::State& state) {
  Debug::debugMode = true;
  Debug::logBuffer.clear();
  std::string description(9200, 'I');
  description[100] = '\n';
  while (Debug::logBuffer.size() < Debug::kLogLimit - 8192) Debug::log(description);
  for (auto _ : state) Debug::log(description);
  Debug::logBuffer.clear();
  Debug::debugMode = false;
}
BENCHMARK(BM_LogLineIntoAFullLog)->Unit(benchmark::kMicrosecond);

// The one log line that finds the log full and drops its oldest eighth: the longest a line takes.
void BM_LogLineThatTrims(benchmark::State& state) {
  Debug::debugMode = true;
  const std::string line(4000, 'I');
  for (auto _ : state) {
    state.PauseTiming();
    Debug::logBuffer.clear();
    Debug::log(line);
    const std::size_t oneLine = Debug::logBuffer.size();
    while (Debug::logBuffer.size() + oneLine <= Debug::kLogLimit) Debug::log(line);
    state.ResumeTiming();
    Debug::log(line);
  }
  Debug::logBuffer.clear();
  Debug::debugMode = false;
}
BENCHMARK(BM_LogLineThatTrims)->Unit(benchmark::kMillisecond)->Iterations(10);

// writeLogFile on a 16 MiB log: the caller's share (0) and the whole write (1).
void BM_WriteLogFile(benchmark::State& state) {
  TempDocuments documents;
  Debug::debugMode = true;
  Debug::logBuffer.assign(Debug::kLogLimit - 64, 'x');
  for (auto _ : state) {
    Debug::writeLogFile();
    if (state.range(0) == 1) Debug::waitForLogFile();
    state.PauseTiming();
    Debug::waitForLogFile();
    state.ResumeTiming();
  }
  Debug::logBuffer.clear();
  Debug::debugMode = false;
}
BENCHMARK(BM_WriteLogFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
