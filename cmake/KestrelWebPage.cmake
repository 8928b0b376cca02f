# kestrel_add_web_page(TARGET target [TITLE text] [OUTPUT_DIRECTORY dir])
#
# Under emscripten's toolchain, makes a program on RunMain (an executable linked with
# kestrel::kestrel) a web page: a folder of static files that any static host serves as it is,
# with no special headers: index.html (the page's script in it), TARGET.js and TARGET.wasm.
#   TITLE             the page's title until the program starts (then its ProgramInfo gives the
#                     title and the caption); the target's name by default
#   OUTPUT_DIRECTORY  where the folder goes; by default KESTREL_WEB_PAGE_DIRECTORY if the
#                     calling scope sets it, else web/ in the target's binary directory
# index.html is put together when the target is built, from the web library's page files and
# the facts its build took from the C++ (web/page/page_files.cmake). The same function serves
# KESTREL's own build, a project that pulls a checkout in with add_subdirectory and one on the
# package installed for the browser (make install-web): it finds its files from where this file
# is. A build that names no configuration gets a Release-sized page (-O3), and the link finds
# the node modules emscripten's tools need (kestrel_web_node_path).

# Links target with NODE_PATH naming where emscripten's node modules are (acorn, which its
# optimising link needs): Debian's emscripten has them in /usr/share/nodejs, which only Debian's
# own node looks in. Found once (KESTREL_EMSCRIPTEN_NODE_PATH); nothing is set where none is.
function(kestrel_web_node_path target)
  if(NOT DEFINED CACHE{KESTREL_EMSCRIPTEN_NODE_PATH})
    set(found "")
    foreach(dir "${EMSCRIPTEN_ROOT_PATH}/node_modules" /usr/share/nodejs /usr/lib/nodejs
                /usr/local/lib/node_modules)
      if(EXISTS "${dir}/acorn/package.json")
        set(found "${dir}")
        break()
      endif()
    endforeach()
    set(KESTREL_EMSCRIPTEN_NODE_PATH "${found}" CACHE PATH
        "Where emscripten's node modules (acorn) are: NODE_PATH for links through emscripten")
  endif()
  if(KESTREL_EMSCRIPTEN_NODE_PATH)
    set(path "${KESTREL_EMSCRIPTEN_NODE_PATH}")
    if(NOT "$ENV{NODE_PATH}" STREQUAL "")
      string(APPEND path ":$ENV{NODE_PATH}")
    endif()
    set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK
                 "${CMAKE_COMMAND} -E env NODE_PATH=${path}")
  endif()
endfunction()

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

  # The page's files and facts: inside KESTREL's own build (this file in its cmake/, however it
  # was reached, add_subdirectory included) the sources and the facts the build writes; in an
  # installed package, its web/ folder.
  set(files "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../web/page")
  if(EXISTS "${files}/page.js.in" AND TARGET kestrel_web_facts)
    get_filename_component(files "${files}" ABSOLUTE)
    get_target_property(facts kestrel_web_facts KESTREL_FACTS)
  else()
    set(files "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/web")
    set(facts "${files}/facts.json")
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
  # Release-sized where the build names no configuration (a page of a quarter the weight).
  target_compile_options(${W_TARGET} PRIVATE $<$<STREQUAL:$<CONFIG>,>:-O3>)
  target_link_options(${W_TARGET} PRIVATE $<$<STREQUAL:$<CONFIG>,>:-O3>)
  kestrel_web_node_path(${W_TARGET})

  # The title in a file of its own (rewritten only when it changes), so that no character of it
  # has to pass through a command line.
  set(title_file "${CMAKE_CURRENT_BINARY_DIR}/${W_TARGET}-page-title.txt")
  file(WRITE "${title_file}.new" "${W_TITLE}")
  configure_file("${title_file}.new" "${title_file}" COPYONLY)
  file(REMOVE "${title_file}.new")
  set(page "${W_OUTPUT_DIRECTORY}/index.html")
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DFILES=${files} -DFACTS=${facts} -DTITLE_FILE=${title_file}
            -DSCRIPT=${W_TARGET}.js -DOUT=${W_OUTPUT_DIRECTORY} -P ${files}/page_files.cmake
    DEPENDS ${files}/index.html.in ${files}/page.js.in ${files}/page_files.cmake ${facts}
            ${title_file}
    COMMENT "Putting together the web page of ${W_TARGET}"
    VERBATIM)
  add_custom_target(${W_TARGET}-web-page DEPENDS ${page})
  if(TARGET kestrel_web_facts)
    add_dependencies(${W_TARGET}-web-page kestrel_web_facts)
  endif()
  add_dependencies(${W_TARGET} ${W_TARGET}-web-page)
endfunction()
