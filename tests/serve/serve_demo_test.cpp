// The demo served as a user serves it: kestrel-demo --serve, a process of the test's own, reached
// by OpenSSH's client in a pseudo-terminal and by the tests' telnet client. What a caller's
// terminal shows is read back through libvterm and compared with the headless run's snapshot of
// the same moment; every wait is for a state, with the tests' generous patience.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"
#include "ssh_client.h"
#include "terminal_check.h"

extern char** environ;

namespace kestrel::test {
namespace {

// The tour at this speed reaches the main menu in a few seconds.
constexpr double kFast = 50;

// The headless tour on a key script: every snapshot, and those of its key waits.
struct Headless {
  std::vector<Snapshot> all, keys;
  explicit Headless(std::string_view script) {
    RunOptions options;
    options.keys = ParseKeyScript(script);
    all = kestrel::Run(options, demo::RunDemo).snapshots;
    for (const Snapshot& s : all) {
      if (s.event == SnapshotEvent::kKey) keys.push_back(s);
    }
  }
};

Frame FrameOf(const Snapshot& s) {
  Frame f;
  f.cells = s.cells;
  f.border = s.border;
  return f;
}

// The first difference between what the terminal shows and frame, laid out for its size; ""
// when there is none.
std::string Difference(const VtermView& term, const Frame& frame, ColourMode mode) {
  const Layout l = Layout::For(term.cols(), term.rows());
  if (l.too_small) return "the terminal is too small";
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const std::string m =
          Mismatch(term.Cell(l.top + r - 1, l.left + c - 1),
                   frame.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)], frame, mode);
      if (!m.empty()) return "cell " + std::to_string(r) + "," + std::to_string(c) + ": " + m;
    }
  }
  return "";
}

// Where text stands on the PC's screen of a snapshot: its row and column (1-based), or 0,0.
std::pair<int, int> Find(const Snapshot& s, const std::string& text) {
  for (int r = 1; r <= 25; ++r) {
    std::string row;
    for (int c = 1; c <= 80; ++c) row += static_cast<char>(CharOf(s.cells, r, c));
    if (const std::size_t at = row.find(text); at != std::string::npos) {
      return {r, static_cast<int>(at) + 1};
    }
  }
  return {0, 0};
}

// True when one of the terminal's rows holds text (ASCII).
bool ShowsText(const VtermView& term, const std::string& text) {
  for (int r = 1; r <= term.rows(); ++r) {
    std::string row;
    for (int c = 1; c <= term.cols(); ++c) {
      const char32_t g = term.Cell(r, c).chars[0];
      row += g > 0 && g < 0x80 ? static_cast<char>(g) : ' ';
    }
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// A terminal of cols x rows fed a caller's bytes from from on, as they come.
class Picture {
 public:
  Picture(int cols, int rows, std::size_t from = 0) : view_(cols, rows), fed_(from) {}
  // Feeds what came since the last time of everything the caller got.
  const VtermView& Catch(const std::string& everything) {
    if (everything.size() > fed_) view_.Feed(std::string_view(everything).substr(fed_));
    fed_ = std::max(fed_, everything.size());
    return view_;
  }

 private:
  VtermView view_;
  std::size_t fed_;
};

// Waits until the terminal fed by get() shows frame; the last difference when it never does.
std::string WaitForScreen(Picture& picture, const std::function<std::string()>& get,
                          const Frame& frame, ColourMode mode = ColourMode::k256) {
  std::string last;
  Eventually(
      [&] {
        last = Difference(picture.Catch(get()), frame, mode);
        return last.empty();
      },
      std::chrono::seconds(60));
  return last;
}

std::size_t Count(const std::string& in, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

// True when after the last on in bytes, off comes.
bool TurnedOffAtTheEnd(const std::string& bytes, const std::string& on, const std::string& off) {
  const std::size_t last_on = bytes.rfind(on);
  return bytes.rfind(off) != std::string::npos &&
         (last_on == std::string::npos || bytes.rfind(off) > last_on);
}

// kestrel-demo --serve on the loopback, a process of the test's own: its log and its output in
// a scratch folder; killed at the end if it is still running.
class ServedDemo {
 public:
  explicit ServedDemo(const std::vector<std::string>& listen, double speed = kFast) {
    std::vector<std::string> args = {KESTREL_DEMO_PROGRAM};
    for (const std::string& url : listen) {
      args.push_back("--serve");
      args.push_back(url);
    }
    for (const std::string& url : listen) {
      if (!url.starts_with("ssh://")) continue;
      args.push_back("--host-key");
      args.push_back(dir_ / "host_key");
      break;
    }
    for (const std::string& a :
         {std::string("--log"), dir_ / "log.jsonl", std::string("--speed"), std::to_string(speed),
          std::string("--max-per-address"), std::string("20")}) {
      args.push_back(a);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = dir_ / "output";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServedDemo() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServedDemo(const ServedDemo&) = delete;
  ServedDemo& operator=(const ServedDemo&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<std::string> LogLines() const {
    std::ifstream in(dir_ / "log.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The port of its listener for scheme ("ssh", "telnet") as its log tells it; 0 when it never
  // does.
  int Port(const std::string& scheme) const {
    int port = 0;
    Eventually([&] {
      for (const std::string& line : LogLines()) {
        const auto url = Field(line, "url");
        if (Field(line, "event") != "listen" || !url || !url->starts_with(scheme + "://")) continue;
        port = std::stoi(url->substr(url->rfind(':') + 1));
        return true;
      }
      return false;
    });
    return port;
  }
  // How many log lines of event there are now.
  std::size_t CountLog(const std::string& event) const {
    std::size_t n = 0;
    for (const std::string& line : LogLines()) n += Field(line, "event") == event;
    return n;
  }
  // Its exit status once it has exited within patience; -1 for a signal's end.
  std::optional<int> Wait(std::chrono::milliseconds patience = kPatience) {
    Eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        patience);
    return status_;
  }
  // Its resident memory now (VmRSS), in KiB.
  long ResidentKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
  }
  std::string Output() const {
    std::ifstream in(dir_ / "output");
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// OpenSSH's client in a terminal of cols x rows, logged in to port.
std::unique_ptr<SshInTerminal> SshCaller(int port, int cols = 84, int rows = 27) {
  std::vector<std::string> args = SshArguments(port);
  args.push_back("-tt");
  args.push_back("127.0.0.1");
  return std::make_unique<SshInTerminal>(args, cols, rows);
}

class ServeDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client is not installed";
  }
};

TEST_F(ServeDemo, AnSshCallerSeesTheMenuResizesClicksAndQuits) {
  const Headless tour("esc");
  ASSERT_FALSE(tour.keys.empty());
  const Snapshot& menu = tour.keys.front();
  const auto [item_row, item_col] = Find(menu, "Pop Screen 3");
  ASSERT_GT(item_row, 0);

  ServedDemo demo({"ssh://127.0.0.1:0"});
  const int port = demo.Port("ssh");
  ASSERT_GT(port, 0) << demo.Output();
  auto ssh = SshCaller(port);
  Pty& pty = ssh->pty();
  Picture at_start(84, 27);
  ASSERT_EQ(WaitForScreen(
                at_start, [&] { return pty.Output(); }, FrameOf(menu)),
            "");
  ASSERT_TRUE(pty.WaitFor("\x1b[?1000h", kPatience)) << "the menu turns the mouse reports on";

  // The window grows: the whole screen drawn afresh at the new size, in its middle.
  const std::size_t before_resize = pty.bytes();
  ssh->Resize(100, 30);
  ::kill(ssh->pid(), SIGWINCH);
  Picture resized(100, 30, before_resize);
  ASSERT_EQ(WaitForScreen(
                resized, [&] { return pty.Output(); }, FrameOf(menu)),
            "");

  // A click on the third item (the bar is on the first), as the terminal reports it: that item
  // is chosen.
  const Layout l = Layout::For(100, 30);
  const std::string cell =
      std::to_string(l.left + item_col - 1) + ";" + std::to_string(l.top + item_row - 1);
  pty.Type("\x1b[<0;" + cell + "M\x1b[<0;" + cell + "m");
  EXPECT_TRUE(Eventually([&] { return ShowsText(resized.Catch(pty.Output()), "[ SELECTION 3 ]"); }))
      << "the click chose Pop Screen 3";

  // Enter goes back to the menu, Escape ends the program: the session ends, and the client.
  pty.Type("\r");
  EXPECT_TRUE(Eventually([&] {
    const VtermView& term = resized.Catch(pty.Output());
    return ShowsText(term, "MAIN MENU") && !ShowsText(term, "SELECTION 3");
  }));
  pty.Type("\x1b");
  EXPECT_EQ(ssh->Wait(), 0);
  const std::string end = [&] {
    std::string line;
    Eventually([&] {
      for (const std::string& l : demo.LogLines()) {
        if (Field(l, "event") == "end") line = l;
      }
      return !line.empty();
    });
    return line;
  }();
  EXPECT_EQ(Field(end, "reason"), "the program ended") << end;
  EXPECT_TRUE(TurnedOffAtTheEnd(pty.Output(), "\x1b[?25l", "\x1b[?25h"));
}

TEST_F(ServeDemo, TwoCallersAtOnceEachSeeTheirOwnScreen) {
  const Headless tour("down esc");
  ASSERT_GE(tour.keys.size(), 2u);
  const Frame menu = FrameOf(tour.keys[0]), moved = FrameOf(tour.keys[1]);

  ServedDemo demo({"ssh://127.0.0.1:0"});
  const int port = demo.Port("ssh");
  ASSERT_GT(port, 0) << demo.Output();
  auto first = SshCaller(port), second = SshCaller(port);
  Picture first_screen(84, 27), second_screen(84, 27);
  auto first_output = [&] { return first->pty().Output(); };
  auto second_output = [&] { return second->pty().Output(); };
  ASSERT_EQ(WaitForScreen(first_screen, first_output, menu), "");
  ASSERT_EQ(WaitForScreen(second_screen, second_output, menu), "");

  first->pty().Type("\x1b[B");  // Down, in the first caller's terminal alone
  EXPECT_EQ(WaitForScreen(first_screen, first_output, moved), "");
  EXPECT_EQ(Difference(second_screen.Catch(second_output()), menu, ColourMode::k256), "");

  first->pty().Type("\x1b");
  second->pty().Type("\x1b");
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(second->Wait(), 0);
}

TEST_F(ServeDemo, ATelnetBbsCallerGetsCodePage437Bytes) {
  // The glyphs above ASCII that the tour shows, and those of its main menu.
  const Headless tour("esc");
  ASSERT_FALSE(tour.keys.empty());
  std::set<std::uint8_t> shown, in_menu;
  for (const Snapshot& s : tour.all) {
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const std::uint8_t code = CharOf(s.cells, r, c);
        if (code < 0x80) continue;
        shown.insert(code);
        if (s.seq == tour.keys.front().seq) in_menu.insert(code);
      }
    }
  }
  ASSERT_TRUE(in_menu.count(0xC9)) << "the menu window's corner";

  ServedDemo demo({"telnet://127.0.0.1:0"});
  const int port = demo.Port("telnet");
  ASSERT_GT(port, 0) << demo.Output();
  TelnetClient caller(port, {std::pair{80, 25}, "ansi"});
  ASSERT_TRUE(caller.ReadUntil("[ MAIN MENU ]", std::chrono::seconds(60)));
  const std::string& bytes = caller.data();
  for (const std::uint8_t code : in_menu) {
    EXPECT_NE(bytes.find(static_cast<char>(code)), std::string::npos)
        << "code " << int(code) << " as the byte it is";
  }
  for (const std::uint8_t code : shown) {
    EXPECT_EQ(bytes.find(Cp437ToUtf8(code)), std::string::npos)
        << "code " << int(code) << " in UTF-8";
  }
  EXPECT_EQ(bytes.find("\x1b]"), std::string::npos) << "an OSC query";
  EXPECT_EQ(bytes.find("\x1b[c"), std::string::npos) << "an attributes query";

  caller.Send("\x1b");
  EXPECT_TRUE(caller.ReadToEnd(std::chrono::seconds(60)));
}

TEST_F(ServeDemo, SigtermEndsEverySessionWithOneLineAndTheTerminalHandedBack) {
  ServedDemo demo({"ssh://127.0.0.1:0"});
  const int port = demo.Port("ssh");
  ASSERT_GT(port, 0) << demo.Output();
  auto first = SshCaller(port), second = SshCaller(port);
  // Both in the main menu, with the mouse reports on.
  ASSERT_TRUE(first->pty().WaitFor("\x1b[?1000h", std::chrono::seconds(60)));
  ASSERT_TRUE(second->pty().WaitFor("\x1b[?1000h", std::chrono::seconds(60)));

  ASSERT_EQ(::kill(demo.pid(), SIGTERM), 0);
  EXPECT_EQ(first->Wait(), 1);
  EXPECT_EQ(second->Wait(), 1);
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  for (SshInTerminal* caller : {first.get(), second.get()}) {
    const std::string bytes = caller->pty().Output();
    EXPECT_EQ(Count(bytes, "kestrel-demo: the server is shutting down\r\n"), 1u);
    EXPECT_EQ(Count(bytes, "kestrel-demo:"), 1u)
        << "no other line: " << bytes.substr(bytes.size() - 300);
    EXPECT_TRUE(TurnedOffAtTheEnd(bytes, "\x1b[?25l", "\x1b[?25h")) << "the cursor shown";
    EXPECT_TRUE(TurnedOffAtTheEnd(bytes, "\x1b[?1000h", "\x1b[?1000l")) << "the mouse off";
  }
}

TEST_F(ServeDemo, ACallerThatNeverReadsCostsLittleAndGetsTheLatestScreenWhenItDoes) {
  const Headless tour("esc");
  ASSERT_FALSE(tour.keys.empty());
  const Frame menu = FrameOf(tour.keys.front());

  // Slow enough that the tour plays for a while behind the stalled caller's back.
  ServedDemo demo({"ssh://127.0.0.1:0", "telnet://127.0.0.1:0"}, 10);
  const int ssh_port = demo.Port("ssh"), telnet_port = demo.Port("telnet");
  ASSERT_GT(ssh_port, 0) << demo.Output();
  // A telnet caller that stops reading once its session has begun: its socket takes little, so
  // what the server sends it soon waits in the server's own.
  TelnetClient stalled(telnet_port, {std::pair{84, 27}, "xterm-256color"}, "127.0.0.1", 4096);
  ASSERT_TRUE(stalled.ReadUntil("\x1b[")) << "the session began";
  const long resident_then = demo.ResidentKiB();

  // Another caller plays the whole tour meanwhile, to the main menu. The stalled one's window
  // keeps changing size (each size the whole screen drawn afresh), so that far more than the
  // tour's own bytes would be for it.
  auto other = SshCaller(ssh_port);
  Picture other_screen(84, 27);
  long most = resident_then;
  std::string last;
  int resizes = 0;
  EXPECT_TRUE(Eventually(
      [&] {
        ++resizes;
        stalled.Send(resizes % 2 ? TelnetClient::Naws(86, 28) : TelnetClient::Naws(84, 27));
        most = std::max(most, demo.ResidentKiB());
        last = Difference(other_screen.Catch(other->pty().Output()), menu, ColourMode::k256);
        return last.empty();
      },
      std::chrono::seconds(120)))
      << last;
  stalled.Send(TelnetClient::Naws(84, 27));
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer keeps freed memory aside for a while: its growth says nothing there.)
  EXPECT_LT(most - resident_then, 16 * 1024) << "KiB more while a caller did not read";
#endif
  EXPECT_GT(demo.CountLog("start"), 1u);

  // The stalled caller reads again: what was waiting, then the screen of now.
  Picture stalled_screen(84, 27);
  EXPECT_TRUE(Eventually(
      [&] {
        stalled.Pump(std::chrono::milliseconds(20));
        last = Difference(stalled_screen.Catch(stalled.data()), menu, ColourMode::k256);
        return last.empty();
      },
      std::chrono::seconds(60)))
      << last;
}

}  // namespace
}  // namespace kestrel::test
