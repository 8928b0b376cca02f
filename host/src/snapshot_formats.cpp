/*
 * Renders one 80x25 screen of character and attribute bytes as text, as an HTML page or as a PNG.
 * The text and HTML forms take their glyphs from the code page table; the PNG draws them from a
 * PSF font that PsfFont::Load must have read first. Load also works out which glyph stands for
 * each of the 256 codes, so that WritePng can ask for a glyph by screen code. CharAt and AttrAt
 * are the shared way into the cells, and the CGA palette gives the colours of both HTML and PNG.
 */
#include "kestrel/snapshot_formats.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "kestrel/cp437.h"
#include "kestrel/palette.h"

namespace kestrel {
namespace {

// Rows and columns count from 0 here, and a cell is two bytes, character then attribute. Row 1,
// column 2 is cell 82, so its character is byte 164 and its attribute byte 165.
std::uint8_t CharAt(const ScreenCells& cells, int row, int col) {
  return cells[static_cast<std::size_t>((row * 80 + col) * 2)];
}
std::uint8_t AttrAt(const ScreenCells& cells, int row, int col) {
  return cells[static_cast<std::size_t>((row * 80 + col) * 2 + 1)];
}

std::string Hex(int colour) {
  const Rgb c = kCgaPalette[static_cast<std::size_t>(colour & 15)];
  char s[8];
  std::snprintf(s, sizeof s, "#%02X%02X%02X", c.r, c.g, c.b);
  return s;
}

// gzread passes a file that is not gzipped through unchanged, so plain and compressed fonts take
// the same path.
std::vector<std::uint8_t> ReadMaybeGzipped(const std::filesystem::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot read the font " + path.string());
  std::vector<std::uint8_t> data;
  std::uint8_t buf[16384];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  gzclose(f);
  // The loop stops at 0 for the end of the file or below 0 for an error. The test comes after
  // gzclose so that the handle is released in both cases.
  if (n < 0) throw std::runtime_error("cannot read the font " + path.string());
  return data;
}

// Reads four bytes, lowest first, without a bounds check. Load calls it after making sure of 32
// bytes, and the last field it reads starts at 28.
std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                    static_cast<std::uint32_t>(d[at + 3]) << 24);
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
      // One span covers a run of neighbouring cells with the same attribute; a row in a single
      // colour becomes one span. Runs end with the row, so a span never crosses a line feed.
      out += "<span";
      if (attr & 0x80) out += " class=\"b\"";
      // The low four bits are the foreground, the next three the background, and the top bit
      // blinks. Attribute 9E hex is colour 14 on background 1, blinking.
      out += " style=\"color:" + Hex(attr & 15) + ";background:" + Hex((attr >> 4) & 7) + "\">";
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
    // No line feed after the last row, which keeps the bottom of the pre block at row 25.
    if (r < 24) out += '\n';
  }
  out += "</pre></div></body></html>\n";
  return out;
}

PsfFont PsfFont::Load(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> d = ReadMaybeGzipped(path);
  PsfFont font;
  std::size_t glyph_count = 0, data_at = 0, table_at = 0;
  bool table = false, utf8_table = false;
  // PSF version 1: a four-byte header whose last byte is the glyph height. At 8 pixels wide a row
  // is one byte, so the same number is also the glyph's size in bytes.
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    glyph_count = (d[2] & 0x01) ? 512 : 256;
    table = (d[2] & 0x02) != 0;
    font.height_ = font.bytes_per_glyph_ = d[3];
    data_at = 4;
  } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
    // PSF version 2: 32-bit fields, including the header's own length, which is where the glyphs
    // begin.
    const std::uint32_t header = Le32(d, 8), flags = Le32(d, 12), width = Le32(d, 28);
    glyph_count = Le32(d, 16);
    font.bytes_per_glyph_ = static_cast<int>(Le32(d, 20));
    font.height_ = static_cast<int>(Le32(d, 24));
    if (width != 8) throw std::runtime_error("the font " + path.string() + " is not 8 pixels wide");
    table = utf8_table = (flags & 1) != 0;
    data_at = header;
  } else {
    throw std::runtime_error("the file " + path.string() + " is not a PSF console font");
  }
  const std::size_t data_len = glyph_count * static_cast<std::size_t>(font.bytes_per_glyph_);
  // The glyph data has to end within the file before it is copied. 256 glyphs of 16 bytes after a
  // 4-byte header need at least 4,100 bytes.
  if (font.height_ <= 0 || font.height_ > 32 || data_at + data_len > d.size()) {
    throw std::runtime_error("the font " + path.string() + " is damaged");
  }
  font.glyphs_.assign(d.begin() + static_cast<std::ptrdiff_t>(data_at),
                      d.begin() + static_cast<std::ptrdiff_t>(data_at + data_len));
  table_at = data_at + data_len;
  // Without a Unicode table the glyphs are taken to be in code page 437 order.
  for (int code = 0; code < 256; ++code)
    font.index_[static_cast<std::size_t>(code)] = code < static_cast<int>(glyph_count) ? code : 0;
  if (table) {
    // Collected apart from index_, with -1 for codes the table does not mention, so that those
    // keep the glyph number set above.
    std::array<int, 256> found;
    found.fill(-1);
    std::size_t at = table_at;
    for (std::size_t glyph = 0; glyph < glyph_count && at < d.size(); ++glyph) {
      // Each glyph's entry lists the single characters it shows, then perhaps sequences of
      // combined characters, then an end mark. The flag starts afresh for each glyph.
      bool in_sequence = false;
      while (at < d.size()) {
        char32_t u;
        if (utf8_table) {
          const std::uint8_t b = d[at];
          if (b == 0xFF) {
            ++at;
            break;
          }
          if (b == 0xFE) {
            in_sequence = true;
            ++at;
            continue;
          }
          const Utf8Char c = DecodeUtf8(
              std::string_view(reinterpret_cast<const char*>(d.data() + at), d.size() - at));
          if (c.length == 0) {
            at = d.size();  // a damaged table: the glyphs keep their code page order
            break;
          }
          u = c.code;
          at += c.length;
        } else {
          if (at + 2 > d.size()) {
            at = d.size();
            break;
          }
          const unsigned v = d[at] | d[at + 1] << 8;
          at += 2;
          if (v == 0xFFFF) break;
          if (v == 0xFFFE) {
            in_sequence = true;
            continue;
          }
          u = v;
        }
        // A sequence describes several characters together, so its parts must not claim the glyph
        // one by one. They are still read, to reach the end mark.
        if (in_sequence) continue;
        // The first glyph that lists a character keeps it; later ones do not replace it.
        if (const auto code = UnicodeToCp437(u); code && found[*code] < 0)
          found[*code] = static_cast<int>(glyph);
      }
    }
    for (int code = 1; code < 256; ++code) {
      if (found[static_cast<std::size_t>(code)] >= 0)
        font.index_[static_cast<std::size_t>(code)] = found[static_cast<std::size_t>(code)];
    }
    font.index_[0] = found[32] >= 0 ? found[32] : 0;  // code 0 shows a blank
  }
  return font;
}

// The pointer leads into the font's own storage, so it is valid no longer than the font.
const std::uint8_t* PsfFont::Glyph(std::uint8_t code) const {
  return glyphs_.data() +
         static_cast<std::size_t>(index_[code]) * static_cast<std::size_t>(bytes_per_glyph_);
}

void WritePng(const std::filesystem::path& path, const ScreenCells& cells, std::uint8_t border,
              const PsfFont& font) {
  const int h = font.height();
  // 80 columns and two ring columns on each side make 84 * 8 = 672 pixels. With a 16-pixel font
  // the height is 27 * 16 = 432.
  const int width = (80 + 2 * kPngRingCols) * 8;
  const int height = (25 + 2 * kPngRingRows) * h;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3));
  auto put = [&](int x, int y, int colour) {
    const Rgb c = kCgaPalette[static_cast<std::size_t>(colour & 15)];
    std::uint8_t* p = &pixels[static_cast<std::size_t>((y * width + x) * 3)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  // The whole picture is filled with the border colour first; the cells then cover the middle and
  // leave the ring.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) put(x, y, border);
  }
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const std::uint8_t attr = AttrAt(cells, r, c);
      const std::uint8_t* glyph = font.Glyph(CharAt(cells, r, c));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 8; ++x) {
          // Column 0 tests bit 7 and column 7 tests bit 0, as the top bit is the leftmost pixel.
          const bool ink = (glyph[y] >> (7 - x)) & 1;
          put((c + kPngRingCols) * 8 + x, (r + kPngRingRows) * h + y,
              ink ? (attr & 15) : ((attr >> 4) & 7));
        }
      }
    }
  }
  // The unique_ptr closes the file on each way out, including the throws below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("cannot write " + path.string());
  }
  // libpng reports an error by jumping back here, so this must be set before the first writing
  // call. The pixels and the file are created earlier, so the jump skips none of their destructors
  // and the throw cleans them up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path.string());
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, &pixels[static_cast<std::size_t>(y * width * 3)]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

}  // namespace kestrel
