# cmake -DFONT=file.psf[.gz] -DOUT=font.cpp -P EmbedFont.cmake
#
# Writes a C++ source that holds the bytes of a PSF font (unpacked when it is gzipped) as
# kestrel::kEmbeddedFont (declared in src/embedded_font.h), for a build that has no font files to
# read at run time: the browser's.
if(NOT FONT OR NOT OUT)
  message(FATAL_ERROR "EmbedFont.cmake: give -DFONT=... and -DOUT=...")
endif()
set(psf "${FONT}")
if(FONT MATCHES "\\.gz$")
  set(psf "${OUT}.psf")
  execute_process(COMMAND gzip -dc "${FONT}" OUTPUT_FILE "${psf}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "EmbedFont.cmake: cannot unpack the font ${FONT}")
  endif()
endif()
file(READ "${psf}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${FONT}" NAME)
file(WRITE "${OUT}.tmp"
  "// The PSF font ${name}, unpacked: made by web/EmbedFont.cmake.\n"
  "#include <cstddef>\n#include <cstdint>\n\nnamespace kestrel {\n\n"
  "extern const std::uint8_t kEmbeddedFont[];\nextern const std::size_t kEmbeddedFontSize;\n"
  "const std::uint8_t kEmbeddedFont[] = {\n    ${bytes}};\n"
  "const std::size_t kEmbeddedFontSize = sizeof kEmbeddedFont;\n\n}  // namespace kestrel\n")
file(RENAME "${OUT}.tmp" "${OUT}")
