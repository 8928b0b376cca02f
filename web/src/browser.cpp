// Programs on RunMain in a web page (the browser build): the page asks for runs; each run is the
// program on a fresh machine through the same session core as the live terminal (governor, key
// delivery, idle waits, the end), with the page as its backend: frames drawn by the raster (the
// PNG pictures' own) into the page's canvas, the page's keys and pointer by their key-script
// names (the pointer's cell as mouse tokens: press:ROW,COL, release:, move:, wheel:), the
// screen's text handed to the page whenever the program waits for a key, and what a screen
// reader is told (the focus, once it changed) at the program's waits. The program's blocking
// flow stays as it is: while the session waits, it yields to the browser (Asyncify).
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embedded_font.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/capture/raster.h"
#include "kestrel/menu/toolkit.h"
#include "kestrel/pc/platform.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"
#include "kestrel/term/detail/session.h"
#include "kestrel/window/detail/focus.h"

// The page's side (web/page/page.js.in, Module.kestrel).
EM_JS(void, kestrel_page_info, (const char* name, const char* description),
      { Module.kestrel.info(UTF8ToString(name), UTF8ToString(description)); });
EM_JS(int, kestrel_page_cells, (), { return Module.kestrel.cells; });
// Waits until the page wants a run; its speed.
EM_ASYNC_JS(double, kestrel_next_run, (), { return await Module.kestrel.nextRun(); });
// The picture's pixels, of which the rectangle x, y, w, h changed; bell: a key was dropped.
EM_JS(void, kestrel_present,
      (const std::uint8_t* pixels, int width, int height, int x, int y, int w, int h,
       double seconds, int bell),
      {
        Module.kestrel.present(HEAPU8.subarray(pixels, pixels + width * height * 4), width, height,
                               x, y, w, h, seconds, bell > 0);
      });
// The next key's name into buffer; its length in bytes, 0 when no key waits.
EM_JS(int, kestrel_take_key, (char* buffer, int room), {
  const name = Module.kestrel.takeKey();
  return name == null ? 0 : stringToUTF8(name, buffer, room);
});
// Waits up to ms milliseconds (less than 0: with no limit) for a key, or for the page to be
// shown again after it was hidden.
EM_ASYNC_JS(void, kestrel_wait, (double ms), { await Module.kestrel.wait(ms); });
// What the page sends of the pointer: 0 nothing, 1 presses, releases and the wheel, 2 every
// motion too.
EM_JS(void, kestrel_mouse, (int reports), { Module.kestrel.mouse(reports); });
// A mouse event the run took from the page, by its token (the page's window.kestrel.onMouse).
EM_JS(void, kestrel_took_mouse, (const char* token),
      { Module.kestrel.tookMouse(UTF8ToString(token)); });
EM_JS(int, kestrel_hidden, (), { return Module.kestrel.hidden() ? 1 : 0; });
// Whether the page was hidden at any moment since the last call.
EM_JS(int, kestrel_was_away, (), { return Module.kestrel.wasAway() ? 1 : 0; });
EM_JS(void, kestrel_screen_text, (const char* text), { Module.kestrel.text(UTF8ToString(text)); });
EM_JS(void, kestrel_announce, (const char* text), { Module.kestrel.announce(UTF8ToString(text)); });
EM_JS(void, kestrel_finished, (int status, const char* message),
      { Module.kestrel.finished(status, UTF8ToString(message)); });

namespace kestrel {

using namespace kestrel_internal;

namespace {

using Clock = SessionBackend::Clock;

// The page as the session's backend: frames drawn into its canvas, its keys, its waits yielding
// to the browser, a hidden page holding the machine; and the screen's text at every key wait.
class PageBackend final : public SessionBackend {
 public:
  PageBackend(Machine& machine, int cell_width)
      : machine_(machine),
        raster_(PsfFont::Parse(std::span(kEmbeddedFont, kEmbeddedFontSize), "the page's font"),
                cell_width) {}

  void Present(const Frame& frame, bool bell) override {
    const Raster::Area a = raster_.Draw(frame);
    kestrel_present(raster_.pixels().data(), raster_.width(), raster_.height(), a.x, a.y, a.width,
                    a.height, timing::ToSeconds(machine_.Now()), bell ? 1 : 0);
  }

  // Yields to the browser until until (none, or a hidden page: until something comes); then
  // the keys pressed meanwhile (names that are no PC key left out), whether the page was shown
  // again after it was hidden, and whether it is hidden now.
  Input Poll(std::optional<Clock::time_point> until) override {
    const bool hidden_before = kestrel_hidden() != 0;
    if (!(until && *until <= Clock::now())) {
      double ms = -1;
      if (until && !hidden_before) {
        ms =
            std::max(0.0, std::chrono::duration<double, std::milli>(*until - Clock::now()).count());
      }
      kestrel_wait(ms);
    }
    Input input;
    char name[64];
    int n;
    while ((n = kestrel_take_key(name, sizeof name)) > 0) {
      // Keys, and the pointer as the key scripts' mouse tokens (press:ROW,COL, wheel:up, ...).
      const std::string_view token(name, static_cast<std::size_t>(n));
      if (const auto key = KeyFromToken(token)) {
        input.keys.push_back(*key);
      } else if (const auto mouse = MouseStepFromToken(token)) {
        input.mouse.push_back(*mouse->mouse);
        kestrel_took_mouse(name);
      }
    }
    // Shown again: it was hidden at the last poll, when this one began or during its wait, and
    // is not now.
    const bool away = kestrel_was_away() != 0;
    const bool now_hidden = kestrel_hidden() != 0;
    if ((hidden_seen_ || hidden_before || away) && !now_hidden) input.change = Change::kResumed;
    hidden_seen_ = now_hidden;
    input.held = now_hidden;
    return input;
  }

  // The page's pointer while the program has the mouse on; motion only while its cursor shows.
  void SetMouseReports(MouseReports reports) override { kestrel_mouse(static_cast<int>(reports)); }

  // The screen's text whenever the program waits for a key.
  void AtKeyWait() override { ShowText(machine_.Page()); }

  // The last screen stays, and its text.
  void Finish(const Frame& frame, bool) override {
    Present(frame, false);
    ShowText(frame.cells);
  }

 private:
  // The screen's text, when it differs from the text the page has.
  void ShowText(const ScreenCells& cells) {
    if (texted_ && cells == text_cells_) return;
    texted_ = true;
    text_cells_ = cells;
    kestrel_screen_text(ScreenText(cells).c_str());
  }

  Machine& machine_;
  Raster raster_;
  bool hidden_seen_ = false;  // the page was hidden when last looked at
  bool texted_ = false;
  ScreenCells text_cells_{};
};

// One run of the program in the page, on a fresh machine and toolkit.
RunResult RunInPage(const std::function<void()>& program, double speed, int cell_width) {
  Machine machine;
  const MachineScope scope(machine);
  ResetToolkit();
  RunResult result;
  try {
    PageBackend page(machine, cell_width);
    SessionOptions options;
    options.speed = speed;
    // One short announcement each time the focus changed, at the program's waits.
    options.at_wait = [&machine] {
      if (const auto text = TakeAnnouncement(machine)) kestrel_announce(text->c_str());
    };
    Session session(machine, page, std::move(options));
    session.Run(program);
  } catch (const std::exception& e) {
    result.status = kExitFailed;
    result.message = e.what();
  } catch (...) {
    result.status = kExitFailed;
    result.message = "the program threw an exception that is not a std::exception";
  }
  return result;
}

}  // namespace

// The page's runs, one after another, for as long as the page is open: the page starts the
// first at once and each next one with "Run again".
int RunMain(int, char**, const ProgramInfo& info, const std::function<void()>& program) {
  kestrel_page_info(info.name.c_str(), info.description.c_str());
  const int cell_width = kestrel_page_cells();
  for (;;) {
    const double speed = kestrel_next_run();
    const RunResult result = RunInPage(program, speed, cell_width);
    kestrel_finished(result.status, result.message.c_str());
  }
}

// A program's own arguments: a page has none.
int RunMain(int argc, char** argv, const ProgramInfo& info,
            const std::function<void(const std::vector<std::string>& arguments)>& program) {
  return RunMain(argc, argv, info, [&] { program({}); });
}

// Without a ProgramInfo the page keeps the title it was made with.
int RunMain(int argc, char** argv, const std::function<void()>& program) {
  return RunMain(argc, argv, ProgramInfo{}, program);
}

}  // namespace kestrel
