// kestrel-control-child EVENT [taken]: a live run on the console it shares with its parent,
// ended by the console control event EVENT (0 Ctrl+C, 1 Ctrl+Break, 2 the window closed, 5 log
// off, 6 shut down), delivered as the system delivers one: on a thread of its own at
// kernel32's CtrlRoutine, which asks the process's handlers in turn. Its status is the one the
// event ends the process with. With "taken", a handler of the program's own, installed before
// the run, takes the event: the run goes on, ends at an Escape typed into the console, and the
// status is 0 when the handler was asked (9 when not, or the run's own status otherwise).
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "kestrel/kestrel.h"
#include "kestrel/pc/keys.h"

namespace {

std::atomic<bool> g_taken{false};

BOOL WINAPI TakeIt(DWORD) {
  g_taken = true;
  return TRUE;
}

HANDLE OpenConsoleFile(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// True while the console shows a live run's screen buffer (its cursor hidden).
bool RunShown() {
  const HANDLE out = OpenConsoleFile(L"CONOUT$");
  CONSOLE_CURSOR_INFO cursor{};
  const bool shown = ::GetConsoleCursorInfo(out, &cursor) && !cursor.bVisible;
  ::CloseHandle(out);
  return shown;
}

void WaitFor(const auto& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto event = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  const bool taken = argc > 2 && std::string(argv[2]) == "taken";
  if (taken) ::SetConsoleCtrlHandler(TakeIt, TRUE);
  const auto deliver = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (deliver == nullptr) return 4;

  std::atomic<bool> shown{false}, ended{false};
  std::thread user([&] {
    WaitFor([&] { return shown.load() || ended.load(); });
    if (ended.load()) return;
    const HANDLE thread = ::CreateThread(
        nullptr, 0, deliver, reinterpret_cast<void*>(static_cast<INT_PTR>(event)), 0, nullptr);
    ::WaitForSingleObject(thread, INFINITE);  // the process ends here unless the event is taken
    ::CloseHandle(thread);
    // Taken: the run shows itself again, and an Escape ends it.
    WaitFor([&] { return RunShown() || ended.load(); });
    INPUT_RECORD escape{};
    escape.EventType = KEY_EVENT;
    escape.Event.KeyEvent.bKeyDown = TRUE;
    escape.Event.KeyEvent.wRepeatCount = 1;
    escape.Event.KeyEvent.wVirtualKeyCode = VK_ESCAPE;
    escape.Event.KeyEvent.wVirtualScanCode = 1;
    escape.Event.KeyEvent.uChar.UnicodeChar = 27;
    const HANDLE in = OpenConsoleFile(L"CONIN$");
    DWORD written = 0;
    ::WriteConsoleInputW(in, &escape, 1, &written);
    ::CloseHandle(in);
  });
  kestrel::RunOptions options;
  options.mode = kestrel::RunMode::kLive;
  options.speed = 1000;
  options.on_frame = [&](const kestrel::Frame&, double) { shown = true; };
  const kestrel::RunResult r = kestrel::Run(options, [] {
    kestrel::MakeWindow(5, 10, 5, 30, kestrel::fnattr(15, 1), 2, 2, 0);
    kestrel::PrtCWindow(2, "Waiting");
    while (kestrel::ReadKeyCode() != kestrel::keys::kEscape) {
    }
  });
  ended = true;
  user.join();
  if (r.status != kestrel::kExitEnded) return r.status;
  return taken && g_taken.load() ? 0 : 9;
}
