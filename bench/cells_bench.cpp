// Emulated cell accesses per second of host time, the retrace wait before every cell included;
// each at the adapter's pace (instant:0) and in instant pace (instant:1), where no time passes.
#include <benchmark/benchmark.h>

#include <array>

#include "kestrel/pc/platform.h"
#include "kestrel/screen/screen.h"

namespace kestrel {
namespace {

// Times a full-screen fill, save and restore and the printing of one 80-character line. Each
// function builds its own machine, picks the pace from the benchmark's argument and installs the
// machine before the timed loop, so none of that setup is measured. The loop then repeats a single
// screen call, and the iteration count times the cells per call gives the rate.
void BM_FullScreenQfill(benchmark::State& state) {
  Machine machine;
  if (state.range(0) != 0) machine.SetPace(Pace::kInstant);
  UseMachine(&machine);
  std::int16_t ch = 0;
  for (auto _ : state) {
    QFILL(1, 1, 25, 80, ch++, 0x17);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  // A pass covers 25 x 80 = 2000 cells, so 10 passes count as 20,000, which kIsRate divides by the
  // measured time.
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2000,
                                                 benchmark::Counter::kIsRate);
  // The machine is a local, so it is taken out of use before it is destroyed.
  UseMachine(nullptr);
}
BENCHMARK(BM_FullScreenQfill)->ArgName("instant")->Arg(0)->Arg(1);

void BM_FullScreenQsave(benchmark::State& state) {
  Machine machine;
  if (state.range(0) != 0) machine.SetPace(Pace::kInstant);
  UseMachine(&machine);
  std::array<std::int16_t, 2000> buffer{};
  for (auto _ : state) {
    QSAVE(1, 1, 25, 80, buffer);
    // Nothing reads the saved cells, so this keeps the compiler from discarding them as unused.
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2000,
                                                 benchmark::Counter::kIsRate);
  UseMachine(nullptr);
}
BENCHMARK(BM_FullScreenQsave)->ArgName("instant")->Arg(0)->Arg(1);

void BM_FullScreenQrest(benchmark::State& state) {
  Machine machine;
  if (state.range(0) != 0) machine.SetPace(Pace::kInstant);
  UseMachine(&machine);
  std::array<std::int16_t, 2000> buffer{};
  // Character in the low byte, attribute in the high one: 'A' (0x41) in 0x17.
  buffer.fill(0x1741);
  for (auto _ : state) QREST(1, 1, 25, 80, buffer);
  state.SetItemsProcessed(state.iterations() * 2000);
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2000,
                                                 benchmark::Counter::kIsRate);
  UseMachine(nullptr);
}
BENCHMARK(BM_FullScreenQrest)->ArgName("instant")->Arg(0)->Arg(1);

void BM_QprintLine(benchmark::State& state) {
  Machine machine;
  if (state.range(0) != 0) machine.SetPace(Pace::kInstant);
  UseMachine(&machine);
  const std::string text(80, 'x');
  for (auto _ : state) QPRINT(12, 1, text, 0x1F);
  // One pass prints 80 cells, not 2000.
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 80, benchmark::Counter::kIsRate);
  UseMachine(nullptr);
}
BENCHMARK(BM_QprintLine)->ArgName("instant")->Arg(0)->Arg(1);

}  // namespace
}  // namespace kestrel
