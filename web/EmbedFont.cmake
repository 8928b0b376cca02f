# cmake -DFONT=file.psf[.gz] -DOUT=font.cpp -DORDER="node;kestrel-web-font.js" -P EmbedFont.cmake
#
# Writes a C++ source that holds a PSF font (unpacked when it is gzipped) as kestrel::kEmbeddedFont
# (declared in src/embedded_font.h), for a build that has no font files to read at run time: the
# browser's. The font is held as ORDER (kestrel-web-font, run under node) writes it: its 256
# glyphs in code page 437 order with no Unicode table, so that the program takes them as they
# are when it starts.
if(NOT FONT OR NOT OUT OR NOT ORDER)
  message(FATAL_ERROR "EmbedFont.cmake: give -DFONT=..., -DOUT=... and -DORDER=...")
endif()
set(psf "${FONT}")
if(FONT MATCHES "\\.gz$")
  set(psf "${OUT}.psf")
  execute_process(COMMAND gzip -dc "${FONT}" OUTPUT_FILE "${psf}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "EmbedFont.cmake: cannot unpack the font ${FONT}")
  endif()
endif()
execute_process(COMMAND ${ORDER} "${psf}" "${OUT}.cp437.psf" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "EmbedFont.cmake: cannot put the font ${FONT} in code page order")
endif()
file(READ "${OUT}.cp437.psf" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${FONT}" NAME)
file(WRITE "${OUT}.tmp"
  "// The PSF font ${name}, unpacked, its glyphs in code page 437 order: made by\n"
  "// web/EmbedFont.cmake.\n"
  "#include <cstddef>\n#include <cstdint>\n\nnamespace kestrel {\n\n"
  "extern const std::uint8_t kEmbeddedFont[];\nextern const std::size_t kEmbeddedFontSize;\n"
  "const std::uint8_t kEmbeddedFont[] = {\n    ${bytes}};\n"
  "const std::size_t kEmbeddedFontSize = sizeof kEmbeddedFont;\n\n}  // namespace kestrel\n")
file(RENAME "${OUT}.tmp" "${OUT}")
