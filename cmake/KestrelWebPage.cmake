# kestrel_add_web_page(TARGET target [TITLE text] [OUTPUT_DIRECTORY dir])
#
# Under emscripten's toolchain, makes a program on RunMain (an executable linked with
# kestrel::kestrel) a web page: a folder of static files that any static host serves as it is,
# with no special headers: index.html, page.js, TARGET.js and TARGET.wasm.
#   TITLE             the page's title until the program starts (then its ProgramInfo gives the
#                     title and the caption); the target's name by default
#   OUTPUT_DIRECTORY  where the folder goes; by default KESTREL_WEB_PAGE_DIRECTORY if the
#                     calling scope sets it, else web/ in the target's binary directory
set(KESTREL_WEB_PAGE_FILES "${CMAKE_CURRENT_LIST_DIR}/../web")
if(NOT EXISTS "${KESTREL_WEB_PAGE_FILES}/page.js")
  set(KESTREL_WEB_PAGE_FILES "${CMAKE_CURRENT_LIST_DIR}/web")  # the installed package
endif()
get_filename_component(KESTREL_WEB_PAGE_FILES "${KESTREL_WEB_PAGE_FILES}" ABSOLUTE)

function(kestrel_add_web_page)
  cmake_parse_arguments(W "" "TARGET;TITLE;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT W_TARGET)
    message(FATAL_ERROR "kestrel_add_web_page: TARGET is required")
  endif()
  if(NOT EMSCRIPTEN)
    message(FATAL_ERROR "kestrel_add_web_page(${W_TARGET}) needs emscripten's toolchain "
                        "(emcmake cmake, or -DCMAKE_TOOLCHAIN_FILE=.../Emscripten.cmake)")
  endif()
  if(NOT W_TITLE)
    set(W_TITLE "${W_TARGET}")
  endif()
  if(NOT W_OUTPUT_DIRECTORY)
    if(KESTREL_WEB_PAGE_DIRECTORY)
      set(W_OUTPUT_DIRECTORY "${KESTREL_WEB_PAGE_DIRECTORY}")
    else()
      set(W_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/web")
    endif()
  endif()

  # The program runs on as the page's runs come and go, yielding to the browser while it waits
  # (Asyncify); the toolkit ends a program with a C++ exception, which WebAssembly catches only
  # when asked.
  set_target_properties(${W_TARGET} PROPERTIES
    SUFFIX ".js"
    RUNTIME_OUTPUT_DIRECTORY "${W_OUTPUT_DIRECTORY}")
  target_compile_options(${W_TARGET} PRIVATE -fexceptions)
  target_link_options(${W_TARGET} PRIVATE
    -fexceptions -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1
    -sENVIRONMENT=web)

  # The title as HTML text.
  set(title "${W_TITLE}")
  string(REPLACE "&" "&amp;" title "${title}")
  string(REPLACE "<" "&lt;" title "${title}")
  string(REPLACE ">" "&gt;" title "${title}")
  string(REPLACE "\"" "&quot;" title "${title}")
  set(KESTREL_PAGE_TITLE "${title}")
  set(KESTREL_PAGE_SCRIPT "${W_TARGET}.js")
  configure_file("${KESTREL_WEB_PAGE_FILES}/index.html.in" "${W_OUTPUT_DIRECTORY}/index.html" @ONLY)
  configure_file("${KESTREL_WEB_PAGE_FILES}/page.js" "${W_OUTPUT_DIRECTORY}/page.js" COPYONLY)
endfunction()
