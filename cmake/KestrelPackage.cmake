# The packages, made by CPack from the install rules: `make package` (or the build's `package` and
# `package_source` targets).
#
# The install rules fall into two components: runtime (kestrel-demo, and the libraries themselves
# in a build of shared libraries) and dev (static archives, headers, CMake and pkg-config files).
# On Linux each is a .deb of its own, kestrel-demo and libkestrel-dev; a build for Windows makes
# one .zip of both; anything else a .tar.gz. The source package is a .tar.gz of the checkout
# without its build trees.
include_guard(GLOBAL)

set(KESTREL_PACKAGE_CONTACT "KESTREL developers <kestrel-developers@example.org>" CACHE STRING
    "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR "KESTREL developers")
set(CPACK_PACKAGE_CONTACT "${KESTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(KESTREL_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages CACHE PATH
    "Where cpack puts the packages (make package: build/packages)")
set(CPACK_PACKAGE_DIRECTORY ${KESTREL_PACKAGE_DIRECTORY})
# Executables and shared libraries lose their symbol tables in the package.
set(CPACK_STRIP_FILES ON)
# Settings that depend on the generator cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/KestrelCPackOptions.cmake)

# What the packages' users get besides the programs: the copyright notice with the licence, the
# change log and kestrel-demo's manual page, where the files go in a Debian package.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT WIN32)
  find_program(KESTREL_GZIP gzip)
  string(TIMESTAMP KESTREL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  # The copyright file in Debian's machine-readable format: the holders from LICENSE's copyright
  # line, and the licence's text below it, each line indented, a blank one as " ."
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDERS\" before its text")
  endif()
  set(KESTREL_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" licence "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " KESTREL_LICENSE_TEXT " ${licence}")
  foreach(component_package IN ITEMS runtime:kestrel-demo dev:libkestrel-dev)
    string(REPLACE ":" ";" pair ${component_package})
    list(GET pair 0 component)
    list(GET pair 1 package)
    set(KESTREL_DEB_PACKAGE ${package})
    set(out ${PROJECT_BINARY_DIR}/package-doc/${package})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${out}/copyright @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${out}/changelog @ONLY)
    set(files ${out}/copyright)
    if(KESTREL_GZIP)
      # gzip -n: no name or time in the header, so that the file is the same at every build.
      execute_process(COMMAND ${KESTREL_GZIP} -9nf ${out}/changelog)
      list(APPEND files ${out}/changelog.gz)
    else()
      list(APPEND files ${out}/changelog)
    endif()
    install(FILES ${files} DESTINATION ${doc_dir}/${package} COMPONENT ${component})
  endforeach()

  # The manual page is kestrel-demo's --help, so that it says what the program does; it can be
  # made only where the build can run the program.
  if(TARGET kestrel-demo AND KESTREL_DEMO AND NOT CMAKE_CROSSCOMPILING)
    set(page ${PROJECT_BINARY_DIR}/package-doc/kestrel-demo.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kestrel-demo> -DOUTPUT=${page}
              -DVERSION=${PROJECT_VERSION} -DGZIP=${KESTREL_GZIP}
              -P ${CMAKE_CURRENT_LIST_DIR}/KestrelManPage.cmake
      DEPENDS kestrel-demo ${CMAKE_CURRENT_LIST_DIR}/KestrelManPage.cmake
      COMMENT "Writing the manual page of kestrel-demo"
      VERBATIM)
    add_custom_target(kestrel-demo-manual ALL DEPENDS ${page}.gz)
    if(KESTREL_GZIP)
      install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    else()
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    endif()
  endif()
else()
  # No Debian copyright files on Windows: the licence as it is, with the libraries (the .zip).
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
endif()

# The generator by platform: a .zip for Windows, .debs on Linux, a .tar.gz elsewhere.
if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
  # One archive of every component, the folder inside it named as the archive.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

# The Debian packages, one a component, named as Debian names them (name_version_arch.deb).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kestrel-demo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "guided tour of the KESTREL text-mode windowing toolkit
kestrel-demo shows the KESTREL toolkit's windows, boxes, shadows, zooms,
titles and menus on an emulated 80x25 PC text screen, live in the terminal
or headless, with snapshots, pictures and recordings of the screen.")
# libpng is loaded by name when the first PNG picture is written, so that no tool sees it among
# the program's libraries; the console font draws PNG pictures and GIF recordings.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS console-data)
find_program(KESTREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KESTREL_FILE file)
if(KESTREL_DPKG_SHLIBDEPS AND KESTREL_FILE)
  # The libraries the program is linked with, with their versions, from dpkg-shlibdeps (CPack
  # finds the programs among the files with file).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libpng16-16")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
      "libc6, libgcc-s1, libstdc++6, libtinfo6, zlib1g, libgif7, libssh-4, libtelnet2, libpng16-16")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "text-mode windowing toolkit for the 80x25 PC text screen (development files)
KESTREL is a C++20 toolkit of windows, boxes, titles and a point-and-shoot
menu drawn into the cells of an emulated PC's text screen, shown live in a
terminal or run headless with snapshots, pictures and recordings.
.
This package holds the libraries, their headers, and the CMake and
pkg-config files to build programs on them.")
# A program built on the static archives links zlib, giflib, ncurses' terminfo library and the
# server's libssh and libtelnet itself, and the CMake and pkg-config files find them through
# pkg-config; the program loads libpng when it writes a PNG.
set(dev_depends
    "libgif-dev, zlib1g-dev, libncurses-dev, libssh-dev, libtelnet-dev, pkgconf | pkg-config, libpng16-16")
if(BUILD_SHARED_LIBS)
  string(APPEND dev_depends ", kestrel-demo (= ${PROJECT_VERSION})")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${dev_depends}")
set(dev_suggests "cmake, kestrel-demo")
if(TARGET kestrel_testing)
  # kestrel::testing and kestrel-testing.pc are on GoogleTest.
  string(APPEND dev_suggests ", libgtest-dev")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${dev_suggests}")

# The source package. In a Git checkout: the files Git tracks, as they stand when it is packed
# (KestrelCPackOptions.cmake puts them in a tree of their own, CPACK_KESTREL_SOURCE_TREE, at
# cpack time), and nothing else. Without one (sources unpacked from the tarball): the folder,
# without build trees, Git's files or the browser tests' downloaded packages.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kestrel-${PROJECT_VERSION})
# The patterns are regular expressions written into CPackSourceConfig.cmake, hence each
# backslash twice.
set(CPACK_SOURCE_IGNORE_FILES
    "/build/" "/\\\\.git/" "/\\\\.git$" "/node_modules/" "/compile_commands\\\\.json$"
    "/\\\\.cache/" "~$" "\\\\.swp$")
find_package(Git QUIET)
set(CPACK_KESTREL_GIT "${GIT_EXECUTABLE}")
set(CPACK_KESTREL_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_KESTREL_SOURCE_TREE "${PROJECT_BINARY_DIR}/package-source")

include(CPack)
