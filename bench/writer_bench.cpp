// The terminal writer alone over the tour's presented frames (the 903 that differ from the one
// before, 84x27), replayed from memory with warm caches: cell by cell and with xterm-256color's
// erase and repeat, in 256 colours. kestrel-live-bench bytes measures the same writers while the
// tour runs, each frame once; this one is for profiling and for comparing changes to the writer.
#include <benchmark/benchmark.h>

#include <clocale>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "kestrel/term/screen_writer.h"
#include "kestrel/tty/terminfo.h"

namespace kestrel {
namespace {

const std::vector<Frame>& TourFrames() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> out;
    RunOptions options;
    options.keys = {keys::kEscape};
    options.on_frame = [&](const Frame& f, double) {
      if (out.empty() || !(f == out.back())) out.push_back(f);
    };
    (void)kestrel::Run(options, demo::RunDemo);
    return out;
  }();
  return frames;
}

void Replay(benchmark::State& state, const TerminalCapabilities& caps) {
  const std::vector<Frame>& frames = TourFrames();
  std::size_t bytes = 0;
  for (auto _ : state) {
    ScreenWriter writer(ColourMode::k256, 84, 27, caps);
    bytes = 0;
    for (const Frame& f : frames) bytes += writer.Render(f).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["per_frame_us"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames.size()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WriterCellByCell(benchmark::State& state) {
  Replay(state, {});
}
BENCHMARK(BM_WriterCellByCell)->Unit(benchmark::kMillisecond);

void BM_WriterEraseAndRepeat(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  TerminalCapabilities caps = ReadTerminfo("xterm-256color").caps;
  caps.rep_unicode = true;
  Replay(state, caps);
}
BENCHMARK(BM_WriterEraseAndRepeat)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel
