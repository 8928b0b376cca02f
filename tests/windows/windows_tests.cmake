# The Windows build's tests, run under wine (included from tests/CMakeLists.txt before the
# test programs; kestrel_windows_tests() after them).

# The portable tests' few POSIX calls (mkdtemp, setenv, unsetenv, pipe), for every test program.
target_compile_options(kestrel_test_support INTERFACE
                       -include ${CMAKE_CURRENT_SOURCE_DIR}/support/posix_shim.h)

# What wine cannot do, left out of the test programs: symbolic links (wine has none, so the
# tests of links at the outputs' paths and in the snapshot folder cannot be set up); and ten
# thousand snapshot files written and renamed in one folder, which wine's file calls (each name
# looked up in the whole folder, case-insensitively) take five minutes over.
set(KESTREL_WINE_LEAVES_OUT
    Run.SnapshotNamesKeepSortingPastTenThousand
    SnapshotFolder.TheUsersFilesAndLinksStayAndNothingOutsideIsTouched
    SnapshotFolder.ALinkPutThereDuringTheRunIsNotWrittenThrough
    Outputs.TwoThatWouldBeTheSameFileAreRefusedBeforeAnythingIsWritten
    Outputs.ALinkAtANamedPathIsFollowedOrRefusedAsAsked
    Announce.ALinkAtThePathIsNeverWrittenThrough)

function(kestrel_windows_tests)
  # The console backend: its program runs on a console of its own, which wine makes for a
  # program started on a terminal (scripts/wine-console.sh gives it a pseudo-terminal).
  add_executable(kestrel-wincon-tests windows/console_test.cpp)
  target_link_libraries(kestrel-wincon-tests PRIVATE kestrel_test_support kestrel_demo)
  set_target_properties(kestrel-wincon-tests PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-console.sh)
  gtest_discover_tests(kestrel-wincon-tests DISCOVERY_TIMEOUT 120
                       PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" RUN_SERIAL TRUE)

  # kestrel-demo.exe from the outside: the headless tour's snapshots against the golden screens
  # (and, given KESTREL_NATIVE_DEMO, the same program built for Linux, byte for byte, in every
  # snapshot format), the message without a console.
  set(KESTREL_NATIVE_DEMO "" CACHE FILEPATH
      "kestrel-demo built for this machine, whose snapshots the Windows one's must equal")
  add_test(NAME WindowsDemoCommandLine
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/demo_test.sh
                   ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:kestrel-demo>
                   ${CMAKE_CURRENT_SOURCE_DIR}/golden "${KESTREL_NATIVE_DEMO}")
  set_tests_properties(WindowsDemoCommandLine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()
