// Choosing the live presentation's colours from the environment, and refusing what is not a
// terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "kestrel/tty/live.h"

namespace kestrel {
namespace {

class Environment {
 public:
  Environment(const char* no_color, const char* colorterm, const char* term) {
    Set("NO_COLOR", no_color);
    Set("COLORTERM", colorterm);
    Set("TERM", term);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LiveColours, ChosenFromTheEnvironment) {
  struct Case {
    const char *no_color, *colorterm, *term;
    ColourMode mode;
  };
  const std::vector<Case> cases = {
      {nullptr, "truecolor", "xterm-256color", ColourMode::kDirect},
      {nullptr, "24bit", "xterm", ColourMode::kDirect},
      {nullptr, nullptr, "xterm-256color", ColourMode::k256},
      {nullptr, nullptr, "tmux-256color", ColourMode::k256},
      {nullptr, "yes", "xterm", ColourMode::k16},
      {nullptr, nullptr, "linux", ColourMode::k16},
      {"1", "truecolor", "xterm-256color", ColourMode::kMono},
      {"", nullptr, "xterm", ColourMode::k16},  // an empty NO_COLOR does not count
      // Terminals without colour, by their terminfo entries: none, or fewer than 8.
      {nullptr, nullptr, "vt100", ColourMode::kMono},
      {nullptr, nullptr, "vt220", ColourMode::kMono},
      {nullptr, nullptr, "xterm-mono", ColourMode::kMono},
      {nullptr, nullptr, "screen", ColourMode::k16},
      {nullptr, nullptr, "no-such-terminal-type", ColourMode::k16},  // no entry: as before
  };
  for (const Case& c : cases) {
    Environment env(c.no_color, c.colorterm, c.term);
    EXPECT_EQ(DetectColourMode(), c.mode) << (c.colorterm ? c.colorterm : "-") << " " << c.term;
  }
}

TEST(LiveCharset, UnicodeOnlyWhereTheLocalesCharacterSetIsUtf8) {
  struct Case {
    const char* lc_all;
    bool utf8;
  };
  // C.UTF-8 is always there; en_US.UTF-8 and de_DE.ISO-8859-1 may not be, and then their names
  // say what the terminal is set up for.
  const Case cases[] = {{"C", false},
                        {"POSIX", false},
                        {"C.UTF-8", true},
                        {"en_US.UTF-8", true},
                        {"de_DE.ISO-8859-1", false}};
  const char* before = std::getenv("LC_ALL");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(DetectCapabilities().utf8, c.utf8) << c.lc_all;
  }
  if (saved)
    setenv("LC_ALL", saved->c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(LiveTerminal, AFileOrAPipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(LiveTerminalProblem(fds[0], fds[1]).has_value());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kestrel
