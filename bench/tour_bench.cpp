// The whole tour with the key script "esc", headless, in host time.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "kestrel/demo.h"
#include "kestrel/headless.h"
#include "kestrel/platform.h"

namespace kestrel {
namespace {

void BM_WholeTourHeadless(benchmark::State& state) {
  double machine_seconds = 0;
  for (auto _ : state) {
    Machine machine;
    UseMachine(&machine);
    HeadlessSession session(machine, {Key::Char(27)});
    try {
      RunDemo();
    } catch (const ProgramEnd&) {
    }
    machine_seconds = clock::ToSeconds(machine.Now());
    UseMachine(nullptr);
  }
  state.counters["machine_s"] = machine_seconds;
  state.counters["x_real_time"] = benchmark::Counter(
      machine_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeTourHeadless)->Unit(benchmark::kMillisecond);

// The same run writing an asciicast recording of every frame.
void BM_WholeTourRecorded(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "kestrel-bench-tour.cast";
  for (auto _ : state) {
    Machine machine;
    UseMachine(&machine);
    HeadlessOptions options;
    options.record = path;
    HeadlessSession session(machine, {Key::Char(27)}, options);
    try {
      RunDemo();
    } catch (const ProgramEnd&) {
      session.ProgramEnded();
    }
    UseMachine(nullptr);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WholeTourRecorded)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel
