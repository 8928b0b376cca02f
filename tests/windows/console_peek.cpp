// kestrel-console-peek PROGRAM SCREEN TEXT: what the console of the running process PROGRAM
// (an .exe's name, as kestrel-demo.exe) shows now, read through the console itself: the cells
// where the PC screen stands in its window (Layout) written to SCREEN as a BIN image (each
// glyph back as its code page 437 code, each attribute as the console holds it), to compare
// with a headless snapshot (empty where the window is smaller than the screen), and the window's
// rows to TEXT in UTF-8. Status 1 when there is no such process or its console cannot be read
// (yet), 2 for a wrong command line.
#include <windows.h>
//
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/term/screen_writer.h"

namespace {

DWORD ProcessNamed(const std::string& name) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = ::Process32First(snapshot, &entry); more;
       more = ::Process32Next(snapshot, &entry)) {
    if (::lstrcmpiA(entry.szExeFile, name.c_str()) == 0) found = entry.th32ProcessID;
  }
  ::CloseHandle(snapshot);
  return found;
}

bool WriteFileWhole(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kestrel-console-peek PROGRAM SCREEN TEXT\n");
    return 2;
  }
  const DWORD pid = ProcessNamed(argv[1]);
  ::FreeConsole();
  if (pid == 0 || !::AttachConsole(pid)) return 1;
  const HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(out, &info)) return 1;
  SMALL_RECT window = info.srWindow;
  const int cols = window.Right - window.Left + 1, rows = window.Bottom - window.Top + 1;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(cols * rows));
  if (!::ReadConsoleOutputW(out, cells.data(),
                            COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)}, COORD{0, 0},
                            &window)) {
    return 1;
  }
  ::CloseHandle(out);
  ::FreeConsole();
  const auto at = [&](int row, int col) -> const CHAR_INFO& {  // 1-based
    return cells[static_cast<std::size_t>((row - 1) * cols + col - 1)];
  };
  std::string text;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const auto code = kestrel::UnicodeToCp437(at(r, c).Char.UnicodeChar);
      text += kestrel::Cp437ToUtf8(code.value_or('?'));
    }
    text += '\n';
  }
  std::string screen;
  const kestrel::Layout layout = kestrel::Layout::For(cols, rows);
  // A window smaller than the screen shows a part of it, or the message: no whole screen then.
  if (!layout.too_small && !layout.view) {
    for (int r = 0; r < kestrel::kScreenRows; ++r) {
      for (int c = 0; c < kestrel::kScreenColumns; ++c) {
        const CHAR_INFO& cell = at(layout.top + r, layout.left + c);
        screen += static_cast<char>(kestrel::UnicodeToCp437(cell.Char.UnicodeChar).value_or('?'));
        screen += static_cast<char>(cell.Attributes & 0xFF);
      }
    }
  }
  return WriteFileWhole(argv[2], screen) && WriteFileWhole(argv[3], text) ? 0 : 1;
}
