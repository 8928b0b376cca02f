/// \file
/// Screen pictures of a snapshot (the 4,000 bytes of an 80x25 screen page): BIN as it stands,
/// text in UTF-8 glyphs, a self-contained HTML page, and a PNG drawn with a PSF console font.
/// Blinking cells are shown in their visible phase (the HTML page makes them blink).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/capture/aspect.h"
#include "kestrel/capture/link_at_path.h"
#include "kestrel/capture/psf_font.h"
#include "kestrel/pc/screen_cells.h"

namespace kestrel {

/// The formats a snapshot can be written in.
enum class SnapshotFormat {
  kBin,   ///< the 4,000 bytes of the page (.bin)
  kTxt,   ///< 25 lines of UTF-8 glyphs (.txt)
  kHtml,  ///< a self-contained page in the adapter's colours (.html)
  kPng,   ///< a picture drawn with a PSF console font (.png)
};
/// The format of a name ("bin", "txt", "html", "png"), if it is one.
std::optional<SnapshotFormat> SnapshotFormatNamed(std::string_view name);
/// The file name extension of a format, without the dot.
std::string_view ExtensionOf(SnapshotFormat format);

/// 25 lines of 80 glyphs, each ended by a line feed.
std::string ScreenText(const ScreenCells& cells);
/// A page that shows the screen in the CGA colours inside its border colour.
std::string ScreenHtml(const ScreenCells& cells, std::uint8_t border);

/// Writes the screen inside a ring of the border colour (kRingColumns and kRingRows cells, as in
/// the live terminal) as an RGB PNG, in cells cell_width (8 or 9) dots wide; throws
/// std::runtime_error when it cannot. A link at path is followed or refused as link says
/// (kestrel/capture/link_at_path.h). With Aspect::k4x3 the picture is stretched to 4:3
/// (PngSize: 672x504, 756x567), its rows scaled evenly.
void WritePng(const std::filesystem::path& path, const ScreenCells& cells, std::uint8_t border,
              const PsfFont& font, int cell_width = 8, LinkAtPath link = LinkAtPath::kFollow,
              Aspect aspect = Aspect::kSquare);

}  // namespace kestrel
