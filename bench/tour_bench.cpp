// The whole tour with the key script "esc", headless, in host time: at the adapter's pace (with
// and without a frame observer that does nothing), at the instant pace, and writing a recording
// of every frame; and the memory a long headless run through RunMain adds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo/demo.h"
#include "kestrel/kestrel.h"

namespace kestrel {
namespace {

void WholeTour(benchmark::State& state, Pace pace, bool followed = false) {
  double machine_seconds = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    Machine machine;
    RunOptions options;
    options.machine = &machine;
    options.pace = pace;
    options.keys = {keys::kEscape};
    frames = 0;
    if (followed) options.on_frame = [&](const Frame&, double) { ++frames; };
    if (kestrel::Run(options, demo::RunDemo).status != kExitEnded)
      state.SkipWithError("run failed");
    machine_seconds = timing::ToSeconds(machine.Now());
  }
  state.counters["machine_s"] = machine_seconds;
  if (followed) state.counters["frames"] = static_cast<double>(frames);
  state.counters["x_real_time"] = benchmark::Counter(
      machine_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WholeTourHeadless(benchmark::State& state) {
  WholeTour(state, Pace::kAdapter);
}
BENCHMARK(BM_WholeTourHeadless)->Unit(benchmark::kMillisecond);

// The same with a frame observer that does nothing: what following the frames costs.
void BM_WholeTourHeadlessFollowed(benchmark::State& state) {
  WholeTour(state, Pace::kAdapter, true);
}
BENCHMARK(BM_WholeTourHeadlessFollowed)->Unit(benchmark::kMillisecond);

// --pace instant: drawing costs no machine time, only the pauses do.
void BM_WholeTourHeadlessInstant(benchmark::State& state) {
  WholeTour(state, Pace::kInstant);
}
BENCHMARK(BM_WholeTourHeadlessInstant)->Unit(benchmark::kMillisecond);

// The same run writing an asciicast recording of every frame.
void BM_WholeTourRecorded(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "kestrel-bench-tour.cast";
  for (auto _ : state) {
    RunOptions options;
    options.keys = {keys::kEscape};
    options.record = path;
    if (kestrel::Run(options, demo::RunDemo).status != kExitEnded)
      state.SkipWithError("run failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WholeTourRecorded)->Unit(benchmark::kMillisecond);

// The process's resident memory, in KiB.
double ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

// 100,000 pauses headless through RunMain, which keeps no snapshot: the memory the run adds.
void BM_HundredThousandPausesThroughRunMain(benchmark::State& state) {
  std::string name = "bench", headless = "--headless";
  char* argv[] = {name.data(), headless.data()};
  double added = 0;
  for (auto _ : state) {
    double start = 0;
    const int status = RunMain(2, argv, [&] {
      start = ResidentKiB();
      for (int i = 0; i < 100'000; ++i) Pause(0);
      added = ResidentKiB() - start;
    });
    if (status != kExitEnded) state.SkipWithError("run failed");
  }
  state.counters["rss_added_KiB"] = added;
}
BENCHMARK(BM_HundredThousandPausesThroughRunMain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel
