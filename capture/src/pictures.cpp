/*
 * Turns the 25 by 80 cells of a text screen into plain text or a self-contained HTML page, and
 * maps snapshot format names to values and values to file extensions. Both renderings walk the
 * cells row by row through the 0-based accessors and turn code page 437 characters into UTF-8; the
 * HTML one also reads the attributes and takes its colours from the CGA palette. Nothing is kept
 * between calls.
 */
#include "kestrel/capture/pictures.h"

#include <cstdio>
#include <stdexcept>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/screen_cells.h"
#include "kestrel/term/palette.h"

namespace kestrel {
namespace {

// 0-based row and column.
std::uint8_t CharAt(const ScreenCells& cells, int row, int col) {
  return CharOf(cells, row + 1, col + 1);
}
std::uint8_t AttrAt(const ScreenCells& cells, int row, int col) {
  return AttrOf(cells, row + 1, col + 1);
}

// The mask keeps the palette index in 0 to 15. Seven characters and the terminating null fill the
// buffer exactly.
std::string Hex(int colour) {
  const Rgb c = kCgaPalette[static_cast<std::size_t>(colour & 15)];
  char s[8];
  std::snprintf(s, sizeof s, "#%02X%02X%02X", c.r, c.g, c.b);
  return s;
}

}  // namespace

std::optional<SnapshotFormat> SnapshotFormatNamed(std::string_view name) {
  if (name == "bin") return SnapshotFormat::kBin;
  if (name == "txt") return SnapshotFormat::kTxt;
  if (name == "html") return SnapshotFormat::kHtml;
  if (name == "png") return SnapshotFormat::kPng;
  return std::nullopt;
}

std::string_view ExtensionOf(SnapshotFormat format) {
  switch (format) {
    case SnapshotFormat::kBin:
      return "bin";
    case SnapshotFormat::kTxt:
      return "txt";
    case SnapshotFormat::kHtml:
      return "html";
    default:
      return "png";
  }
}

std::string ScreenText(const ScreenCells& cells) {
  std::string out;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) out += Cp437ToUtf8(CharAt(cells, r, c));
    out += '\n';
  }
  return out;
}

// The 32 frames of a blink cycle at 59.92 a second last 0.534 s; step-end holds each phase, so the
// text vanishes at half time without fading.
std::string ScreenHtml(const ScreenCells& cells, std::uint8_t border) {
  // The blink cycle: 16 frames shown, 16 frames background only, at 59.92 frames a second.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>KESTREL screen</title>\n<style>\n"
      "body{margin:0;padding:24px;background:#1c1c1c}\n"
      ".screen{display:inline-block;padding:16px 16px;background:" +
      Hex(border) +
      "}\n"
      "pre{margin:0;font:16px/16px \"DejaVu Sans Mono\",\"Liberation Mono\",monospace}\n"
      ".b{animation:blink 0.534s step-end infinite}\n"
      "@keyframes blink{50%{color:transparent}}\n"
      "</style></head>\n<body><div class=\"screen\"><pre>";
  for (int r = 0; r < 25; ++r) {
    int c = 0;
    while (c < 80) {
      const std::uint8_t attr = AttrAt(cells, r, c);
      out += "<span";
      if (attr & 0x80) out += " class=\"b\"";
      // Bit 7 is taken for blink, which leaves backgrounds 0 to 7: attribute 0x9E gives blinking
      // colour 14 on background 1.
      out += " style=\"color:" + Hex(attr & 15) + ";background:" + Hex((attr >> 4) & 7) + "\">";
      // Neighbours with the same attribute share one span. The first cell matches its own
      // attribute, so c advances on each pass of the outer loop.
      while (c < 80 && AttrAt(cells, r, c) == attr) {
        const std::uint8_t ch = CharAt(cells, r, c);
        if (ch == '<')
          out += "&lt;";
        else if (ch == '>')
          out += "&gt;";
        else if (ch == '&')
          out += "&amp;";
        else
          out += Cp437ToUtf8(ch);
        ++c;
      }
      out += "</span>";
    }
    if (r < 24) out += '\n';
  }
  out += "</pre></div></body></html>\n";
  return out;
}

}  // namespace kestrel
