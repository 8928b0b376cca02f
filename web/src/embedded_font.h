// The PSF font built into the browser build, which has no font files to read: the bytes of
// KESTREL_WEB_FONT, unpacked, in a source that cmake/EmbedFont.cmake writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

extern const std::uint8_t kEmbeddedFont[];
extern const std::size_t kEmbeddedFontSize;

}  // namespace kestrel
