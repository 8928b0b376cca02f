#include "kestrel/tty/terminfo.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

// ncurses' low-level terminfo interface. term.h defines many short macros, so it comes last.
#include <curses.h>
#include <term.h>

namespace kestrel {
namespace {

// A string capability without its padding ($<...>), or "" when the entry lacks it.
std::string StringCapability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  std::string text;
  for (std::string_view s(value); !s.empty();) {
    if (s.substr(0, 2) == "$<") {
      const std::size_t end = s.find('>');
      if (end == std::string_view::npos) break;
      s.remove_prefix(end + 1);
      continue;
    }
    text += s.front();
    s.remove_prefix(1);
  }
  return text;
}

// The line characters (a bit each, in kDecLineCharacters's order) that the entry's acsc does
// not draw as themselves, the DEC special graphics character each stands for. Its pairs are
// read in turn, a later pair for a character in place of an earlier one, as terminfo's readers
// take them.
std::uint16_t DecLinesMissing(std::string_view acsc) {
  std::array<char, 256> drawn_as{};
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
    drawn_as[static_cast<unsigned char>(acsc[i])] = acsc[i + 1];
  std::uint16_t missing = 0;
  for (std::size_t bit = 0; bit < kDecLineCharacters.size(); ++bit) {
    const char line = kDecLineCharacters[bit];
    if (drawn_as[static_cast<unsigned char>(line)] != line) missing |= 1u << bit;
  }
  return missing;
}

}  // namespace

TerminfoEntry ReadTerminfo(const std::string& term) {
  // The database is read into ncurses' one current terminal: one reader at a time, and the
  // current terminal (if a program has one) put back after.
  static std::mutex lock;
  const std::lock_guard<std::mutex> held(lock);
  TerminfoEntry entry;
  if (term.empty()) return entry;
  TERMINAL* const before = cur_term;
  int error = 0;
  if (setupterm(term.c_str(), -1, &error) != OK) {
    if (cur_term != before) set_curterm(before);
    return entry;
  }
  entry.found = true;
  entry.caps.ech = StringCapability("ech") == "\x1b[%p1%dX";
  entry.caps.el = StringCapability("el") == "\x1b[K";
  entry.caps.ed = StringCapability("ed") == "\x1b[J";
  entry.caps.rep = StringCapability("rep") == "%p1%c\x1b[%p2%{1}%-%db";
  entry.caps.bce = tigetflag(const_cast<char*>("bce")) > 0;
  entry.caps.wrap =
      tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) > 0;
  const int colours = tigetnum(const_cast<char*>("colors"));
  entry.colours = colours >= 0 ? colours : -1;
  const std::string smacs = StringCapability("smacs"), rmacs = StringCapability("rmacs");
  const std::uint16_t missing = DecLinesMissing(StringCapability("acsc"));
  if (missing != (1u << kDecLineCharacters.size()) - 1) {
    if (smacs == "\x1b(0" && rmacs == "\x1b(B") {
      entry.line_drawing = LineDrawing::kDesignate;
    } else if (smacs == "\x0e" && rmacs == "\x0f" &&
               StringCapability("enacs").find("\x1b)0") != std::string::npos) {
      entry.line_drawing = LineDrawing::kShift;
    }
    if (entry.line_drawing != LineDrawing::kNone) entry.lines_missing = missing;
  }
  const std::string kmous = StringCapability("kmous"), xm = StringCapability("XM");
  if (kmous.starts_with("\x1b[<") || xm.find("1006") != std::string::npos) {
    entry.mouse = MouseEncoding::kSgr;
  } else if (kmous == "\x1b[M") {
    entry.mouse = MouseEncoding::kNormal;
  }
  TERMINAL* const read = set_curterm(before);
  del_curterm(read);
  return entry;
}

}  // namespace kestrel
