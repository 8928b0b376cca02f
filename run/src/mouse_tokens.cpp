/*
 * Reads the mouse tokens of a key script, such as click:right:10,20 or wheel:up, without regard to
 * case. TakesACell serves the splitting into tokens, where it decides whether a comma belongs to a
 * cell. MouseStepFromToken then turns a token into a step or gives nothing, and MouseTokenProblem
 * words the reason for a refused one. Both go through PlaceOf and NumberIn, so a change to the
 * grammar there reaches the parser and the messages alike.
 */
#include "mouse_tokens.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/screen_cells.h"

namespace kestrel {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool AllDigits(std::string_view s) {
  // all_of is true for an empty range, so the empty string is ruled out first.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char d) { return std::isdigit(d); });
}

// A number of one to three digits within low..high.
std::optional<int> NumberIn(std::string_view s, int low, int high) {
  // Both checks keep std::stoi from throwing: there is at least one digit, and three digits can't
  // overflow. "007" reads as 7.
  if (s.size() > 3 || !AllDigits(s)) return std::nullopt;
  const int n = std::stoi(std::string(s));
  if (n < low || n > high) return std::nullopt;
  return n;
}

struct Action {
  std::string_view name;
  MouseAction action;
  bool click;
};
// "click" and "press" send the same action; the flag alone makes NextStep add the release. The
// wheel isn't listed because it takes no cell.
constexpr std::array<Action, 4> kActions = {{
    {"click", MouseAction::kPress, true},
    {"press", MouseAction::kPress, false},
    {"release", MouseAction::kRelease, false},
    {"move", MouseAction::kMove, false},
}};

struct Button {
  std::string_view name;
  MouseButton button;
};
constexpr std::array<Button, 3> kButtonNames = {{
    {"left", MouseButton::kLeft},
    {"right", MouseButton::kRight},
    {"middle", MouseButton::kMiddle},
}};

// The action named by a token's name up to its first colon, if it is one of the actions on a cell.
const Action* ActionOf(std::string_view name) {
  for (const Action& a : kActions) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// What follows the action: [BUTTON:]ROW, with the column still to come, or the whole
// [BUTTON:]ROW,COL. The row and the button of a token, and its column when it has one.
struct Place {
  // Stays left when no button is named, so click:5,10 is a left click.
  MouseButton button = MouseButton::kLeft;
  // Views into the string given to PlaceOf, which has to outlive the Place.
  std::string_view row, col;
  bool has_col = false;
};
// "right:5,10" gives the right button, row "5" and column "10"; "5" gives a row and has_col false.
// An unknown button name is the one case that returns nothing, and MouseTokenProblem relies on
// that. The numbers are not checked here.
std::optional<Place> PlaceOf(std::string_view rest) {
  Place p;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view name = rest.substr(0, colon);
    const auto b = std::find_if(kButtonNames.begin(), kButtonNames.end(),
                                [&](const Button& n) { return n.name == name; });
    if (b == kButtonNames.end()) return std::nullopt;
    p.button = b->button;
    rest.remove_prefix(colon + 1);
  }
  if (const std::size_t comma = rest.find(','); comma != std::string_view::npos) {
    p.row = rest.substr(0, comma);
    p.col = rest.substr(comma + 1);
    p.has_col = true;
  } else {
    p.row = rest;
  }
  return p;
}

}  // namespace

std::optional<ScriptStep> MouseStepFromToken(std::string_view token) {
  // Kept in a variable because the Place below holds views into it.
  const std::string lower = Lower(token);
  if (lower == "wheel:up" || lower == "wheel:down") {
    MouseInput in;
    in.action = lower == "wheel:up" ? MouseAction::kWheelUp : MouseAction::kWheelDown;
    return ScriptStep::Mouse(in);
  }
  const std::size_t colon = lower.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const Action* action = ActionOf(std::string_view(lower).substr(0, colon));
  if (action == nullptr) return std::nullopt;
  const std::optional<Place> place = PlaceOf(std::string_view(lower).substr(colon + 1));
  if (!place || !place->has_col) return std::nullopt;
  // Rows and columns count from 1 and go into the input unchanged; 0 is refused.
  const auto row = NumberIn(place->row, 1, kScreenRows);
  const auto col = NumberIn(place->col, 1, kScreenColumns);
  if (!row || !col) return std::nullopt;
  MouseInput in;
  in.action = action->action;
  in.button = place->button;
  in.row = *row;
  in.col = *col;
  return ScriptStep::Mouse(in, action->click);
}

// Gets the text before a comma: "click:5" is true, so ",10" is joined to it, while "wheel:up" and
// a bare "click" are false and the comma separates.
bool TakesACell(std::string_view token) {
  const std::size_t colon = token.find(':');
  return colon != std::string_view::npos && ActionOf(Lower(token.substr(0, colon))) != nullptr;
}

std::optional<std::string> MouseTokenProblem(std::string_view token) {
  const std::string lower = Lower(token);
  // The token as typed, quoted (built up, not as "'" + text: GCC 12's -Wrestrict takes that sum
  // for an overlapping copy at -O3).
  std::string shown(1, '\'');
  shown += SafeText(token);
  shown += '\'';
  // Expects a token that MouseStepFromToken has refused: a valid wheel:up would get this message
  // too.
  if (lower.starts_with("wheel:")) {
    return "unknown mouse token " + shown + ": the wheel turns by wheel:up or wheel:down";
  }
  // Not a mouse token at all, so the caller reports an unknown key instead.
  if (!TakesACell(token)) return std::nullopt;
  const std::string range =
      "rows 1.." + std::to_string(kScreenRows) + ", columns 1.." + std::to_string(kScreenColumns);
  const std::string_view rest = std::string_view(lower).substr(lower.find(':') + 1);
  const std::optional<Place> place = PlaceOf(rest);
  if (!place) {
    // PlaceOf failed, so there is a colon after the button: click:foo:5,10 yields "foo".
    const std::string_view button = rest.substr(0, rest.find(':'));
    return "unknown mouse button '" + SafeText(button) + "' in " + shown +
           ": left, right or middle";
  }
  // Checked before the ranges, so that click:x,5 is told the form it needs and click:0,5 that it
  // is off the screen.
  if (!place->has_col || !AllDigits(place->row) || !AllDigits(place->col)) {
    return "the mouse token " + shown + " needs its cell as ROW,COL (" + range + ")";
  }
  if (!NumberIn(place->row, 1, kScreenRows)) {
    return "the mouse token " + shown + " is off the screen: rows 1.." +
           std::to_string(kScreenRows);
  }
  if (!NumberIn(place->col, 1, kScreenColumns)) {
    return "the mouse token " + shown + " is off the screen: columns 1.." +
           std::to_string(kScreenColumns);
  }
  return std::nullopt;
}

ScriptStep ScriptStep::Mouse(MouseInput mouse, bool click) {
  ScriptStep step;
  step.mouse = mouse;
  step.click = click;
  return step;
}

}  // namespace kestrel
