/*
 * Parses a console font held in memory, in either of two PSF layouts, into glyph bitmaps and an
 * index from code page 437 codes to glyphs. Parse reads the header, checks its sizes against the
 * data, copies the bitmaps and then refines the index from the Unicode table if there is one.
 * Glyph relies on that work: it looks a code up in the index and does no checks of its own. Input
 * that fails a header or size check throws, while a damaged Unicode table only ends the matching
 * early.
 */
#include "kestrel/capture/psf_font.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrel/pc/cp437.h"

namespace kestrel {
namespace {

// The caller makes sure that four bytes from at exist. The top byte is widened before its shift,
// since a shift by 24 in int could reach the sign bit.
std::uint32_t Le32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                    static_cast<std::uint32_t>(d[at + 3]) << 24);
}

[[noreturn]] void Damaged(std::string_view name, const std::string& why) {
  throw std::runtime_error("the font " + std::string(name) + " is damaged: " + why);
}

}  // namespace

PsfFont PsfFont::Parse(std::span<const std::uint8_t> d, std::string_view name) {
  PsfFont font;
  std::size_t glyph_count = 0, data_at = 0, table_at = 0;
  bool table = false, utf8_table = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    glyph_count = (d[2] & 0x01) ? 512 : 256;
    table = (d[2] & 0x02) != 0;
    // One byte holds both values because a glyph row is one byte. A height of 0 gets past this
    // branch and is caught by the check shared by both layouts.
    font.height_ = font.bytes_per_glyph_ = d[3];
    data_at = 4;
  } else if (d.size() >= 4 && Le32(d, 0) == 0x864AB572u) {
    if (d.size() < 32) Damaged(name, "its header is cut short");
    const std::uint32_t header = Le32(d, 8), flags = Le32(d, 12), count = Le32(d, 16),
                        bytes_per_glyph = Le32(d, 20), height = Le32(d, 24), width = Le32(d, 28);
    if (width != 8) {
      throw std::runtime_error("the font " + std::string(name) + " is not 8 pixels wide");
    }
    // Glyph data starts where the header says it ends, so this bound also keeps d.size() - data_at
    // below from wrapping round.
    if (header < 32 || header > d.size()) Damaged(name, "its header size is wrong");
    if (count == 0 || count > kMostGlyphs) Damaged(name, "it has no usable number of glyphs");
    if (height == 0 || height > kTallestGlyph) Damaged(name, "its glyph height is wrong");
    // Eight pixels wide: one byte a pixel row, so a glyph is exactly height bytes.
    if (bytes_per_glyph != height) Damaged(name, "its glyph size does not match its height");
    glyph_count = count;
    font.bytes_per_glyph_ = static_cast<int>(bytes_per_glyph);
    font.height_ = static_cast<int>(height);
    table = utf8_table = (flags & 1) != 0;
    data_at = header;
  } else {
    throw std::runtime_error("the file " + std::string(name) + " is not a PSF console font");
  }
  if (font.height_ <= 0 || font.height_ > kTallestGlyph) Damaged(name, "its glyph height is wrong");
  const std::size_t data_len = glyph_count * static_cast<std::size_t>(font.bytes_per_glyph_);
  // With 256 glyphs of 16 bytes after a 4-byte header, data_len is 4096 and the file needs at
  // least 4100 bytes.
  if (data_len > d.size() - data_at) Damaged(name, "its glyphs are cut short");
  font.glyphs_.assign(d.begin() + static_cast<std::ptrdiff_t>(data_at),
                      d.begin() + static_cast<std::ptrdiff_t>(data_at + data_len));
  table_at = data_at + data_len;
  // Without a Unicode table the glyphs are taken to be in code page 437 order.
  for (int code = 0; code < 256; ++code)
    font.index_[static_cast<std::size_t>(code)] = code < static_cast<int>(glyph_count) ? code : 0;
  if (table) {
    // For each code, the glyph the table names for it, or -1 while none has been found.
    std::array<int, 256> found;
    found.fill(-1);
    std::size_t at = table_at;
    for (std::size_t glyph = 0; glyph < glyph_count && at < d.size(); ++glyph) {
      bool in_sequence = false;
      while (at < d.size()) {
        char32_t u;
        if (utf8_table) {
          const std::uint8_t b = d[at];
          // 0xFF ends a glyph's entry and 0xFE starts its sequences. Neither byte occurs in UTF-8,
          // so both are tested before decoding.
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
        // Sequences describe several characters combined, not a single one, so the rest of the
        // entry is read only to find its end.
        if (in_sequence) continue;
        // Characters outside code page 437 are dropped, and when several glyphs claim the same
        // code the first one keeps it.
        if (const auto code = UnicodeToCp437(u); code && found[*code] < 0)
          found[*code] = static_cast<int>(glyph);
      }
    }
    // A code without a match keeps the glyph set before the table was read: its own number, or 0
    // if the font has fewer glyphs.
    for (int code = 1; code < 256; ++code) {
      if (found[static_cast<std::size_t>(code)] >= 0)
        font.index_[static_cast<std::size_t>(code)] = found[static_cast<std::size_t>(code)];
    }
    font.index_[0] = found[32] >= 0 ? found[32] : 0;  // code 0 shows a blank
  }
  return font;
}

// Points to one byte per pixel row, top row first, inside this font's own storage, so the pointer
// must not outlive the font. Parse stores only indices below the glyph count.
const std::uint8_t* PsfFont::Glyph(std::uint8_t code) const {
  return glyphs_.data() +
         static_cast<std::size_t>(index_[code]) * static_cast<std::size_t>(bytes_per_glyph_);
}

}  // namespace kestrel
