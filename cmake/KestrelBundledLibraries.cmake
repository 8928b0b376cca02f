# The Windows build's install tree (and so its .zip) carries the static archives of zlib, giflib
# and libpng that kestrel_capture is linked with, in lib/kestrel, with their notices in
# share/doc/kestrel/third-party: mingw-w64 has no giflib or libpng of its own, so a program is
# built on the unpacked .zip alone. The package's CMake file (kestrelConfig.cmake) and pkg-config
# file (kestrel.pc) find them there, from where they lie.
include_guard(GLOBAL)
include(GNUInstallDirs)

# Where they go, below the prefix (kestrelConfig.cmake.in and kestrel.pc know it as lib/kestrel).
set(KESTREL_BUNDLED_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kestrel)

# kestrel_install_bundled_libraries(): the archives of ZLIB::ZLIB, GIF::GIF and PNG::PNG (found
# in this directory) as libz.a, libgif.a and libpng16.a, and each library's notice, which
# scripts/windows-deps.sh puts into the prefix it builds them into (share/doc/NAME).
function(kestrel_install_bundled_libraries)
  foreach(entry IN ITEMS "ZLIB::ZLIB;libz.a;zlib;copyright" "GIF::GIF;libgif.a;giflib;COPYING"
                         "PNG::PNG;libpng16.a;libpng;LICENSE")
    list(GET entry 0 target)
    list(GET entry 1 archive)
    list(GET entry 2 name)
    list(GET entry 3 notice)
    # The archive itself, where the found name is a link to it (libpng.a to libpng16.a).
    set(location "")
    foreach(property IN ITEMS IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION IMPORTED_LOCATION_DEBUG)
      get_target_property(location ${target} ${property})
      if(location)
        break()
      endif()
    endforeach()
    if(NOT location)
      message(FATAL_ERROR "${target}: no archive found to install")
    endif()
    file(REAL_PATH "${location}" location)
    install(FILES ${location} DESTINATION ${KESTREL_BUNDLED_LIBDIR} RENAME ${archive}
            COMPONENT dev)
    find_file(KESTREL_NOTICE_${name} ${notice} PATH_SUFFIXES share/doc/${name} NO_DEFAULT_PATH
              PATHS ${CMAKE_FIND_ROOT_PATH} NO_CMAKE_FIND_ROOT_PATH)
    if(KESTREL_NOTICE_${name})
      install(FILES ${KESTREL_NOTICE_${name}} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrel/third-party
              RENAME ${name}.txt COMPONENT dev)
    else()
      message(WARNING "No notice of ${name} (share/doc/${name}/${notice} in the windows-deps "
                      "prefix; scripts/windows-deps.sh build puts it there): the package will "
                      "carry its archive without it")
    endif()
  endforeach()
endfunction()
