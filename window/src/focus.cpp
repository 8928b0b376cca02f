// The toolkit's focus: noted by the window routines and the menu, told as one short
// announcement at the program's waits, and the place a screen reader's cursor goes.
#include "kestrel/window/detail/focus.h"

#include <algorithm>
#include <cstdint>

#include "kestrel/pc/cp437.h"

namespace kestrel::kestrel_internal {

namespace {

thread_local FocusState focus;

// Letters, digits and signs; not blanks, the pictures of 1..31 and 127, shades, lines, blocks.
bool Spoken(std::uint8_t code) {
  return (code > 32 && code < 127) || (code >= 128 && code <= 175) || (code >= 224 && code < 255);
}

// The place of the top window's text inside its frame (the whole window when it has none),
// cut to the page: rows top..bottom, columns left..right; empty when bottom < top.
struct Inside {
  int top, bottom, left, right;
};
Inside InsideOf(const WindowRecord& w) {
  const bool framed = w.frame >= 1 && w.frame <= 5 && w.rows >= 3 && w.cols >= 3;
  const int edge = framed ? 1 : 0;
  return {std::max(1, w.row + edge), std::min(kScreenRows, w.row + w.rows - 1 - edge),
          std::max(1, w.col + edge), std::min(kScreenColumns, w.col + w.cols - 1 - edge)};
}

// The code page 437 text at most kMostAnnounced characters long, as UTF-8: a longer one is cut
// after the last word that leaves room for "…".
std::string Shortened(std::string text) {
  std::string tail;
  if (text.size() > kMostAnnounced) {
    std::size_t cut = text.rfind(' ', kMostAnnounced - 1);
    if (cut == std::string::npos || cut == 0) cut = kMostAnnounced - 1;
    text.resize(cut);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    tail = "\u2026";
  }
  return Cp437StringToUtf8(text) + tail;
}

}  // namespace

FocusState& ThreadFocus() {
  return focus;
}

void FocusOnTopWindow() {
  focus.item.clear();
  focus.item_place = {};
  focus.changed = true;
}

void FocusOnItem(std::string_view announcement, CellPlace first_letter) {
  if (!focus.item.empty() && focus.item == announcement && focus.item_place == first_letter) return;
  focus.item.assign(announcement);
  focus.item_place = first_letter;
  focus.changed = true;
}

std::string SpokenText(std::string_view cp437) {
  std::string out;
  bool blank = false;
  for (const char ch : cp437) {
    if (!Spoken(static_cast<std::uint8_t>(ch))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

std::string SpokenTitle(std::string_view cp437) {
  std::string text = SpokenText(cp437);
  const auto bracket = [](char c) { return c == '[' || c == ']' || c == ' '; };
  const auto first = std::find_if_not(text.begin(), text.end(), bracket);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), bracket).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string TopWindowTitle() {
  if (WindowLevel < 0 || WindowLevel > MaxWindows) return {};
  return SpokenTitle(focus.titles[static_cast<std::size_t>(WindowLevel)]);
}

std::optional<std::string> TakeAnnouncement(const Machine& machine) {
  if (!focus.changed) return std::nullopt;
  focus.changed = false;
  if (!focus.item.empty()) return Shortened(focus.item);
  if (WindowLevel <= 0 || WindowLevel > MaxWindows) return std::nullopt;
  const ScreenCells page = machine.Page();
  std::string text;
  const Inside in = InsideOf(TopWindow());
  for (int row = in.top; row <= in.bottom; ++row) {
    std::string line;
    for (int col = in.left; col <= in.right; ++col)
      line += static_cast<char>(CharOf(page, row, col));
    line = SpokenText(line);
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  const std::string title = TopWindowTitle();
  if (!title.empty()) text = text.empty() ? title : title + ", " + text;
  if (text.empty()) return std::nullopt;
  return Shortened(std::move(text));
}

std::optional<CellPlace> ReadingPlace(const ScreenCells& page) {
  if (!focus.item.empty()) {
    if (focus.item_place.row == 0) return std::nullopt;
    return focus.item_place;
  }
  if (WindowLevel <= 0 || WindowLevel > MaxWindows) return std::nullopt;
  const Inside in = InsideOf(TopWindow());
  for (int row = in.bottom; row >= in.top; --row) {
    for (int col = in.right; col >= in.left; --col) {
      if (Spoken(CharOf(page, row, col))) return CellPlace{row, std::min(col + 1, kScreenColumns)};
    }
  }
  return std::nullopt;
}

}  // namespace kestrel::kestrel_internal
