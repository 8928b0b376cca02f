// The demo in a web browser: the same program on the emulated PC, its frames written into the
// page's web terminal by the screen writer, the terminal's keys through the input parser, and
// machine time tied to the wall clock by the same governor as the live terminal. The program's
// blocking flow stays as it is: while the governor waits, it yields to the browser (Asyncify).
#include <emscripten.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "kestrel/term/detail/governor.h"
#include "kestrel/term/input_parser.h"
#include "kestrel/kestrel.h"
#include "kestrel/term/screen_writer.h"

// The page's side (web/index.html): the terminal, the keys, the clock of waiting.
EM_JS(void, kestrel_write, (const char* data, int length),
      { Module.kestrel.write(UTF8ToString(data, length)); });
EM_JS(int, kestrel_take_input, (char* buffer, int room),
      { return Module.kestrel.takeInput(buffer, room); });
// Waits up to ms milliseconds (less than 0: with no limit) for keys, or for the page to be shown
// again after it was hidden; 1 when something came, 0 when the time ran out.
EM_ASYNC_JS(int, kestrel_wait, (double ms), { return await Module.kestrel.wait(ms); });
EM_JS(int, kestrel_hidden, (), { return Module.kestrel.hidden() ? 1 : 0; });
EM_JS(void, kestrel_machine_time, (double seconds), { Module.kestrel.machineSeconds = seconds; });
EM_JS(void, kestrel_first_frame, (), { Module.kestrel.firstFrame(); });
EM_JS(void, kestrel_ended, (int status, const char* message),
      { Module.kestrel.finished(status, UTF8ToString(message)); });

namespace kestrel {
namespace {

using Clock = Governor::Clock;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

class WebSession {
 public:
  WebSession(Machine& machine, double speed)
      : machine_(machine),
        governor_(speed),
        writer_(ColourMode::kDirect, kRingedColumns, kRingedRows) {
    Write(writer_.Begin());
    governor_.Rebase(machine_.Now());
    machine_.on_frame = [this](std::int64_t frame) { OnFrame(frame); };
    machine_.on_idle = [this](MachineTime next_look) { return OnIdle(next_look); };
  }
  ~WebSession() {
    machine_.on_frame = nullptr;
    machine_.on_idle = nullptr;
  }
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // The last screen stays; the cursor comes back below it.
  void Finish() { Write(writer_.Render(Frame::Of(machine_)) + writer_.End(false)); }

 private:
  using Woke = Governor::Woke;

  void Write(const std::string& bytes) {
    if (!bytes.empty()) kestrel_write(bytes.data(), static_cast<int>(bytes.size()));
  }

  int ReadKeys() {
    char bytes[1024];
    std::vector<Key> keys;
    int n;
    while ((n = kestrel_take_input(bytes, sizeof bytes)) > 0) {
      for (const Key& k :
           parser_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), NowUs())) {
        keys.push_back(k);
      }
    }
    for (const Key& k : parser_.Expire(NowUs())) keys.push_back(k);
    for (const Key& k : keys) machine_.TypeKey(k);
    return static_cast<int>(keys.size());
  }

  // Yields to the browser until deadline (none: until something comes), keys complete, or the
  // page comes back after it was hidden (then the machine goes on without catching up).
  Woke WaitForEvents(std::optional<Clock::time_point> deadline) {
    for (;;) {
      const auto limit = Governor::WakeLimit(deadline, parser_);
      double ms = -1;
      if (limit && !kestrel_hidden()) {
        ms =
            std::max(0.0, std::chrono::duration<double, std::milli>(*limit - Clock::now()).count());
      }
      const bool was_hidden = kestrel_hidden();
      kestrel_wait(ms);
      if (was_hidden && !kestrel_hidden()) {
        governor_.Rebase(governor_.Committed(machine_.Now()));
        return Woke::kSignal;
      }
      if (ReadKeys() > 0) return Woke::kKeys;
      if (deadline && Clock::now() >= *deadline) return Woke::kDeadline;
    }
  }

  void Present(const Frame& frame) {
    presented_ = frame;
    Write(writer_.Render(frame));
    kestrel_machine_time(timing::ToSeconds(machine_.Now()));
    if (!first_presented_) {
      first_presented_ = true;
      kestrel_first_frame();
    }
  }

  MachineTime OnIdle(MachineTime next_look) {
    return governor_.Idle(
        machine_, presented_, next_look,
        [&](std::optional<Clock::time_point> deadline) { return WaitForEvents(deadline); },
        [&](const Frame& frame) { Present(frame); });
  }

  void OnFrame(std::int64_t frame) {
    const MachineTime machine_time = frame * cga::kFrame;
    ReadKeys();
    Present(Frame::Of(machine_));
    if (kestrel_hidden()) {
      // A hidden page holds the machine; shown again, it goes on without catching up.
      while (WaitForEvents(std::nullopt) != Woke::kSignal) {
      }
      return;
    }
    if (const auto target = governor_.FrameWait(machine_time, Clock::now())) {
      while (WaitForEvents(*target) == Woke::kKeys) {
      }
    }
  }

  Machine& machine_;
  Governor governor_;
  ScreenWriter writer_;
  InputParser parser_;
  Frame presented_;
  bool first_presented_ = false;
};

}  // namespace
}  // namespace kestrel

// Runs the demo afresh at speed; the page learns the end through its finished().
extern "C" EMSCRIPTEN_KEEPALIVE void kestrel_start(double speed) {
  kestrel::Machine machine;
  const kestrel::MachineScope scope(machine);
  int status = 0;
  std::string message;
  {
    kestrel::WebSession session(machine, speed);
    try {
      kestrel::RunDemo();
    } catch (const kestrel::ProgramEnd&) {
    } catch (const std::exception& e) {
      status = 1;
      message = e.what();
    }
    session.Finish();
  }
  kestrel_ended(status, message.c_str());
}

int main() {
  return 0;
}
