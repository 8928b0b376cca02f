// The demo in a web browser: the same program on the emulated PC through the same session core
// as the live terminal (governor, keys through the input parser, idle waits, the end), with the
// page as its backend: frames written into the page's web terminal by the screen writer. The
// program's blocking flow stays as it is: while the session waits, it yields to the browser
// (Asyncify).
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "kestrel/term/detail/session.h"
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

// The page as the session's backend: frames written into its web terminal by the screen writer,
// its keys as input, its waits yielding to the browser, a hidden page holding the machine.
class PageBackend final : public SessionBackend {
 public:
  explicit PageBackend(const Machine& machine)
      : machine_(machine), writer_(ColourMode::kDirect, kRingedColumns, kRingedRows) {
    Write(writer_.Begin());
  }

  void Present(const Frame& frame, bool bell) override {
    std::string bytes = writer_.Render(frame);
    if (bell) bytes += '\a';
    Write(bytes);
    kestrel_machine_time(timing::ToSeconds(machine_.Now()));
    if (!first_presented_) {
      first_presented_ = true;
      kestrel_first_frame();
    }
  }

  std::size_t ReadInput(char* buffer, std::size_t room) override {
    const int n = kestrel_take_input(buffer, static_cast<int>(room));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Yields to the browser until until (none, or a hidden page: until something comes).
  void Wait(std::optional<Clock::time_point> until) override {
    hidden_seen_ = kestrel_hidden() != 0;
    double ms = -1;
    if (until && !hidden_seen_) {
      ms = std::max(0.0, std::chrono::duration<double, std::milli>(*until - Clock::now()).count());
    }
    kestrel_wait(ms);
  }

  // The page shown again after it was hidden.
  Change TakeChange() override {
    const bool hidden = kestrel_hidden() != 0;
    const bool back = hidden_seen_ && !hidden;
    hidden_seen_ = hidden;
    return back ? Change::kResumed : Change::kNone;
  }

  // A hidden page holds the machine; shown again, it goes on without catching up.
  bool Held() override {
    if (kestrel_hidden() == 0) return false;
    hidden_seen_ = true;
    return true;
  }

  // The last screen stays; the cursor comes back below it.
  void Finish(const Frame& frame) override { Write(writer_.Render(frame) + writer_.End(false)); }

 private:
  void Write(const std::string& bytes) {
    if (!bytes.empty()) kestrel_write(bytes.data(), static_cast<int>(bytes.size()));
  }

  const Machine& machine_;
  ScreenWriter writer_;
  bool first_presented_ = false;
  bool hidden_seen_ = false;  // the page was hidden when last looked at
};

}  // namespace
}  // namespace kestrel

// Runs the demo afresh at speed; the page learns the end through its finished().
extern "C" EMSCRIPTEN_KEEPALIVE void kestrel_start(double speed) {
  kestrel::Machine machine;
  const kestrel::MachineScope scope(machine);
  int status = 0;
  std::string message;
  try {
    kestrel::PageBackend page(machine);
    kestrel::SessionOptions options;
    options.speed = speed;
    kestrel::Session session(machine, &page, std::move(options));
    session.Run(demo::RunDemo);
  } catch (const std::exception& e) {
    status = 1;
    message = e.what();
  }
  kestrel_ended(status, message.c_str());
}

int main() {
  return 0;
}
