# cmake -DFILES=dir -DFACTS=facts.json -DTITLE_FILE=file -DSCRIPT=name.js -DOUT=dir
#       -P page_files.cmake
#
# A page's index.html, with the page's script in it (kestrel_add_web_page runs this when its
# target is built): the templates in FILES with the page's title (the text in TITLE_FILE, as
# HTML), its program's script, the canvas's size in the usual cells, and the facts of the
# program's side (kestrel-web-facts: speeds, cell widths, canvas sizes, key names) as the page
# script's `facts`.
foreach(name FILES FACTS TITLE_FILE SCRIPT OUT)
  if(NOT ${name})
    message(FATAL_ERROR "page_files.cmake: give -D${name}=...")
  endif()
endforeach()
file(READ "${FACTS}" facts)
string(STRIP "${facts}" facts)
string(JSON cells GET "${facts}" cells usual)
string(JSON width GET "${facts}" screen ${cells} width)
string(JSON height GET "${facts}" screen ${cells} height)

file(READ "${TITLE_FILE}" title)
string(REPLACE "&" "&amp;" title "${title}")
string(REPLACE "<" "&lt;" title "${title}")
string(REPLACE ">" "&gt;" title "${title}")
string(REPLACE "\"" "&quot;" title "${title}")

# The page's script, put into index.html: nothing in it may end the script element early.
file(READ "${FILES}/page.js.in" js)
string(REPLACE "\n" "\n  " facts "${facts}")  # indented as the line it goes into
string(REPLACE "@KESTREL_PAGE_FACTS@" "${facts}" js "${js}")
string(REGEX REPLACE "\\.js$" ".wasm" wasm "${SCRIPT}")
string(REPLACE "@KESTREL_PAGE_WASM@" "${wasm}" js "${js}")
string(REPLACE "</" "<\\/" js "${js}")
string(STRIP "${js}" js)

file(READ "${FILES}/index.html.in" html)
# The program's WebAssembly beside its script, fetched and compiled from the page's first moment.
string(REPLACE "@KESTREL_PAGE_SCRIPT@" "${SCRIPT}" html "${html}")
string(REPLACE "@KESTREL_PAGE_WASM@" "${wasm}" html "${html}")
string(REPLACE "@KESTREL_PAGE_WIDTH@" "${width}" html "${html}")
string(REPLACE "@KESTREL_PAGE_HEIGHT@" "${height}" html "${html}")
string(REPLACE "@KESTREL_PAGE_JS@" "${js}" html "${html}")
string(REPLACE "@KESTREL_PAGE_TITLE@" "${title}" html "${html}")  # last: the title is the user's
file(WRITE "${OUT}/index.html" "${html}")
# A page.js of an earlier build of the page is no part of it now.
file(REMOVE "${OUT}/page.js")
