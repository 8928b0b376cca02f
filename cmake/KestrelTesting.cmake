# kestrel_add_golden_test(TARGET target [GOLDEN_DIR dir])
#
# Makes target (an executable of GoogleTest tests) a test on kestrel::testing's golden screens:
# links kestrel::testing, and names the folder its golden files are kept in as the compile
# definition KESTREL_GOLDEN_DIR, so that a relative path given to ScreenMatches is found there
# from any working directory and KESTREL_UPDATE_GOLDEN=1 writes there, into the source tree;
# then registers its tests with CTest (gtest_discover_tests; in a cross build, the program as one
# test; call enable_testing() first).
#   GOLDEN_DIR  the folder, relative to the calling CMakeLists.txt's; that folder by default
function(kestrel_add_golden_test)
  cmake_parse_arguments(G "" "TARGET;GOLDEN_DIR" "" ${ARGN})
  if(NOT G_TARGET)
    message(FATAL_ERROR "kestrel_add_golden_test: TARGET is required")
  endif()
  if(NOT TARGET kestrel::testing)
    message(FATAL_ERROR "kestrel_add_golden_test(${G_TARGET}) needs kestrel::testing: "
                        "find_package(kestrel COMPONENTS testing), with GoogleTest installed")
  endif()
  if(NOT G_GOLDEN_DIR)
    set(G_GOLDEN_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_filename_component(folder "${G_GOLDEN_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${G_TARGET} PRIVATE "KESTREL_GOLDEN_DIR=\"${folder}\"")
  target_link_libraries(${G_TARGET} PRIVATE kestrel::testing)
  if(CMAKE_CROSSCOMPILING)
    # A cross build cannot ask the program for its tests while building (it may run only under
    # an emulator): the program is one test.
    add_test(NAME ${G_TARGET} COMMAND ${G_TARGET})
  else()
    include(GoogleTest)
    gtest_discover_tests(${G_TARGET})
  endif()
endfunction()
