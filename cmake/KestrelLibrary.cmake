# kestrel_library(NAME SOURCES ... [PUBLIC deps...] [PRIVATE deps...] [EXPORT_SET set]
#                 [NO_INSTALL] [HEADERS_LEFT_OUT names...])
#
# One layer of the toolkit as a library: target kestrel_NAME, alias and exported name
# kestrel::NAME, its headers in include/ when it has public ones (installed as they are), C++20
# for its users. It is exported in kestrelTargets, or in the export set given (a part the
# package loads on its own). NO_INSTALL: built and used in the tree alone, neither installed nor
# exported (a library that is not part of the packages yet). HEADERS_LEFT_OUT: header files of
# include/ (by file name) that this build does not install, for what it does not have (the
# serving header where there is no server).
include(GNUInstallDirs)

function(kestrel_library name)
  cmake_parse_arguments(K "NO_INSTALL" "EXPORT_SET" "SOURCES;PUBLIC;PRIVATE;HEADERS_LEFT_OUT"
                        ${ARGN})
  if(NOT K_EXPORT_SET)
    set(K_EXPORT_SET kestrelTargets)
  endif()
  set(target kestrel_${name})
  add_library(${target} ${K_SOURCES})
  add_library(kestrel::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    POSITION_INDEPENDENT_CODE ON)
  set(headers ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(EXISTS ${headers})
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${headers}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${KESTREL_WARNINGS})
  if(EMSCRIPTEN)
    # For the browser optimised where the build names no configuration, as its pages are.
    target_compile_options(${target} PRIVATE $<$<STREQUAL:$<CONFIG>,>:-O3>)
  endif()
  target_link_libraries(${target} PUBLIC ${K_PUBLIC} PRIVATE ${K_PRIVATE})
  if(KESTREL_INSTALL AND NOT K_NO_INSTALL)
    # What a program needs to run (a shared library) is in the runtime component, what it needs
    # to be built (a static archive, a shared library's link name) in dev.
    install(TARGETS ${target} EXPORT ${K_EXPORT_SET}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    if(EXISTS ${headers})
      set(left_out "")
      foreach(header IN LISTS K_HEADERS_LEFT_OUT)
        list(APPEND left_out PATTERN ${header} EXCLUDE)
      endforeach()
      install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev ${left_out})
    endif()
  endif()
endfunction()
