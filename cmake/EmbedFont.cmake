# cmake -DFONT=file.psf[.gz] -DOUT=font.cpp -DNAMESPACE=ns -DNAME=kFont [-DORDER=command]
#   -P EmbedFont.cmake
#
# Writes a C++ source that holds a PSF font (unpacked when it is gzipped) as NAMESPACE::NAME, a
# const std::uint8_t array, and NAMESPACE::NAMESize, its size, for a build that has no font file
# to read at run time: the browser's and the Windows one's. With ORDER, the font is held as that
# command writes it (given the unpacked font and the file to write): the browser build's
# kestrel-web-font puts its 256 glyphs in code page 437 order with no Unicode table, so that the
# program takes them as they are when it starts.
if(NOT FONT OR NOT OUT OR NOT NAMESPACE OR NOT NAME)
  message(FATAL_ERROR "EmbedFont.cmake: give -DFONT=..., -DOUT=..., -DNAMESPACE=... and -DNAME=...")
endif()
set(psf "${FONT}")
if(FONT MATCHES "\\.gz$")
  set(psf "${OUT}.psf")
  execute_process(COMMAND gzip -dc "${FONT}" OUTPUT_FILE "${psf}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "EmbedFont.cmake: cannot unpack the font ${FONT}")
  endif()
endif()
set(form "unpacked")
if(ORDER)
  execute_process(COMMAND ${ORDER} "${psf}" "${OUT}.ordered.psf" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "EmbedFont.cmake: cannot put the font ${FONT} in code page order")
  endif()
  set(psf "${OUT}.ordered.psf")
  set(form "unpacked, its glyphs in code page 437 order")
endif()
file(READ "${psf}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(file_name "${FONT}" NAME)
file(WRITE "${OUT}.tmp"
  "// The PSF font ${file_name}, ${form}: made by cmake/EmbedFont.cmake.\n"
  "#include <cstddef>\n#include <cstdint>\n\nnamespace ${NAMESPACE} {\n\n"
  "extern const std::uint8_t ${NAME}[];\nextern const std::size_t ${NAME}Size;\n"
  "const std::uint8_t ${NAME}[] = {\n    ${bytes}};\n"
  "const std::size_t ${NAME}Size = sizeof ${NAME};\n\n}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
