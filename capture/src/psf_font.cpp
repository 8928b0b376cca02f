#include "kestrel/psf_font.h"

#include <zlib.h>

#include <stdexcept>
#include <string_view>

#include "kestrel/cp437.h"

namespace kestrel {
namespace {

std::vector<std::uint8_t> ReadMaybeGzipped(const std::filesystem::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot read the font " + path.string());
  std::vector<std::uint8_t> data;
  std::uint8_t buf[16384];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  gzclose(f);
  if (n < 0) throw std::runtime_error("cannot read the font " + path.string());
  return data;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                    static_cast<std::uint32_t>(d[at + 3]) << 24);
}

}  // namespace

PsfFont PsfFont::Load(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> d = ReadMaybeGzipped(path);
  PsfFont font;
  std::size_t glyph_count = 0, data_at = 0, table_at = 0;
  bool table = false, utf8_table = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    glyph_count = (d[2] & 0x01) ? 512 : 256;
    table = (d[2] & 0x02) != 0;
    font.height_ = font.bytes_per_glyph_ = d[3];
    data_at = 4;
  } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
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
    std::array<int, 256> found;
    found.fill(-1);
    std::size_t at = table_at;
    for (std::size_t glyph = 0; glyph < glyph_count && at < d.size(); ++glyph) {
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
        if (in_sequence) continue;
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

const std::uint8_t* PsfFont::Glyph(std::uint8_t code) const {
  return glyphs_.data() +
         static_cast<std::size_t>(index_[code]) * static_cast<std::size_t>(bytes_per_glyph_);
}

}  // namespace kestrel
