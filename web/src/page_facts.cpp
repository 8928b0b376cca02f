// kestrel-web-facts FILE: what the web page must know of the program's side, written to FILE as
// one JSON object for the page's files (web/page/page_files.cmake puts it into page.js, and the
// canvas's first size into index.html). The browser build runs it under node at build time
// (NODERAWFS: with the host's files), so that the page takes these from the C++ and never writes
// them itself:
//   speed      the speeds ?speed= takes (kSlowestSpeed..kFastestSpeed) and the usual one
//   cells      the cell widths ?cells= takes (the raster's) and the usual one
//   screen     the canvas's size for each cell width: the raster's, with the built-in font
//   aspect     the shapes ?aspect= takes, each with the size the picture is shown at for each
//              cell width (PngSize: the raster's, or 4:3) and the whole factors of its pixels
//              that give that shape where they fit (WholeFactors)
//   ring       the border ring's columns at each side and rows at top and bottom, around the
//              80 x 25 screen on the canvas (where a pointer's cell is worked out from)
//   keys       browser keys (KeyboardEvent.key) by the key-script names of the PC keys they are
//   ctrl, alt  the letter keys (KeyboardEvent.code) with Ctrl or Alt, by their key-script names
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_font.h"
#include "kestrel/capture/aspect.h"
#include "kestrel/capture/raster.h"
#include "kestrel/pc/keys.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"

namespace kestrel {
namespace {

// A number as JSON, in plain decimals: the fewest that read back as the same double (0.1, not
// 0.10000000000000001; 1000, not 1e+03).
std::string Number(double value) {
  char text[64];
  for (int decimals = 0; decimals <= 20; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The key script's name of a PC key; a key that has none would be a mistake in the tables below.
std::string NameOf(Key key) {
  for (const KeyName& k : KeyNames()) {
    if (k.key == key) return k.name;
  }
  std::fprintf(stderr, "kestrel-web-facts: a key with no key-script name: %d, %d\n", key.ch,
               key.scan);
  std::exit(1);
}

using Names = std::vector<std::pair<std::string, std::string>>;

// A JSON object of names, on one line.
std::string Object(const Names& names) {
  std::string out = "{";
  for (const auto& [from, to] : names) {
    out += (out.size() > 1 ? ", " : "") + Quoted(from) + ": " + Quoted(to);
  }
  return out + "}";
}

// The browser's names of the keys that are PC keys of their own; any other key that types one
// character is that character (a key script's rule too).
Names BrowserKeys() {
  const std::pair<const char*, Key> table[] = {
      {"ArrowUp", keys::kUp},       {"ArrowDown", keys::kDown},      {"ArrowLeft", keys::kLeft},
      {"ArrowRight", keys::kRight}, {"Home", keys::kHome},           {"End", keys::kEnd},
      {"PageUp", keys::kPgUp},      {"PageDown", keys::kPgDn},       {"Insert", keys::kIns},
      {"Delete", keys::kDel},       {"Enter", keys::kEnter},         {"Escape", keys::kEscape},
      {"Tab", keys::kTab},          {"Backspace", keys::kBackspace},
  };
  Names names;
  for (const auto& [browser, key] : table) names.emplace_back(browser, NameOf(key));
  for (int n = 1; n <= 10; ++n) {
    names.emplace_back("F" + std::to_string(n), NameOf(keys::Function(n)));
  }
  return names;
}

// The letter keys, by their place on the keyboard (KeyA..KeyZ, whatever the layout), with Ctrl
// or with Alt. Ctrl+H, Ctrl+I and Ctrl+M type the characters of Backspace, Tab and Enter, and
// have those names.
Names LetterKeys(Key (*with)(char)) {
  Names names;
  for (char c = 'a'; c <= 'z'; ++c) {
    names.emplace_back(std::string("Key") + static_cast<char>(c - 'a' + 'A'), NameOf(with(c)));
  }
  return names;
}

int Main(const char* path) {
  const RunOptions usual;
  const int widths[] = {Raster::kNarrowCells, Raster::kWideCells};
  std::string cells, screen, aspects;
  for (const Aspect aspect : {Aspect::kSquare, Aspect::k4x3}) {
    std::string shapes;
    for (const int width : widths) {
      const Raster raster(
          PsfFont::Parse(std::span(kEmbeddedFont, kEmbeddedFontSize), "the page's font"), width);
      const PictureSize shown = PngSize(aspect, raster.width(), raster.height());
      const PixelFactors whole = WholeFactors(aspect, raster.width(), raster.height());
      shapes += (shapes.empty() ? "" : ", ") + Quoted(std::to_string(width)) +
                ": {\"width\": " + std::to_string(shown.width) +
                ", \"height\": " + std::to_string(shown.height) +
                ", \"columns\": " + std::to_string(whole.columns) +
                ", \"rows\": " + std::to_string(whole.rows) + "}";
    }
    aspects +=
        (aspects.empty() ? "" : ", ") + Quoted(std::string(NameOf(aspect))) + ": {" + shapes + "}";
  }
  for (const int width : widths) {
    const Raster raster(
        PsfFont::Parse(std::span(kEmbeddedFont, kEmbeddedFontSize), "the page's font"), width);
    cells += (cells.empty() ? "" : ", ") + std::to_string(width);
    screen += (screen.empty() ? "" : ", ") + Quoted(std::to_string(width)) +
              ": {\"width\": " + std::to_string(raster.width()) +
              ", \"height\": " + std::to_string(raster.height()) + "}";
  }
  std::FILE* out = std::fopen(path, "w");
  if (!out) {
    std::perror(path);
    return 1;
  }
  std::fprintf(out,
               "{\n"
               "  \"speed\": {\"slowest\": %s, \"fastest\": %s, \"usual\": %s},\n"
               "  \"cells\": {\"widths\": [%s], \"usual\": %d},\n"
               "  \"screen\": {%s},\n"
               "  \"aspect\": {\"shapes\": {%s}, \"usual\": %s},\n"
               "  \"ring\": {\"columns\": %d, \"rows\": %d},\n"
               "  \"keys\": %s,\n"
               "  \"ctrl\": %s,\n"
               "  \"alt\": %s\n"
               "}\n",
               Number(kSlowestSpeed).c_str(), Number(kFastestSpeed).c_str(),
               Number(usual.speed).c_str(), cells.c_str(), usual.cell_width, screen.c_str(),
               aspects.c_str(), Quoted(std::string(NameOf(usual.aspect))).c_str(), kRingColumns,
               kRingRows, Object(BrowserKeys()).c_str(), Object(LetterKeys(keys::Ctrl)).c_str(),
               Object(LetterKeys(keys::Alt)).c_str());
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel-web-facts FILE\n");
    return 2;
  }
  return kestrel::Main(argv[1]);
}
