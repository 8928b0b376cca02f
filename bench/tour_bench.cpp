// The whole tour with the key script "esc", headless, in host time.
#include <benchmark/benchmark.h>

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
    machine_seconds = static_cast<double>(machine.Now()) / clock::kMasterHz;
    UseMachine(nullptr);
  }
  state.counters["machine_s"] = machine_seconds;
  state.counters["x_real_time"] = benchmark::Counter(
      machine_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeTourHeadless)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel
