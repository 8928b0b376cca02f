# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).

# A Debian package's summary is the first line of its own description: without this the
# project's one summary would stand above both packages' descriptions.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()

# The source package (its config names the checkout as the folder to pack; the binary packages'
# names none): in a Git checkout, exactly the files Git tracks, copied as they stand now into a
# tree of their own that is packed in the checkout's place. Where Git finds no tracked file (the
# sources unpacked from the tarball, or no Git), the folder as it is, without the ignored patterns.
if(CPACK_INSTALLED_DIRECTORIES STREQUAL "${CPACK_KESTREL_SOURCE_DIR};/" AND CPACK_KESTREL_GIT)
  # quotePath off: only a name with a control character, a quote or a backslash comes quoted.
  execute_process(COMMAND "${CPACK_KESTREL_GIT}" -c core.quotePath=off ls-files
                  WORKING_DIRECTORY "${CPACK_KESTREL_SOURCE_DIR}"
                  OUTPUT_VARIABLE kestrel_tracked RESULT_VARIABLE kestrel_git_status
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(kestrel_git_status EQUAL 0 AND NOT kestrel_tracked STREQUAL "")
    if(kestrel_tracked MATCHES "(^|\n)(\"[^\n]*)" OR kestrel_tracked MATCHES "(^|\n)([^\n]*;[^\n]*)")
      message(FATAL_ERROR "the source package cannot hold the tracked file ${CMAKE_MATCH_2}: "
                          "rename it without quotes, backslashes, control characters or ';'")
    endif()
    set(kestrel_tree "${CPACK_KESTREL_SOURCE_TREE}")
    file(REMOVE_RECURSE "${kestrel_tree}")
    string(REPLACE "\n" ";" kestrel_tracked "${kestrel_tracked}")
    foreach(kestrel_file IN LISTS kestrel_tracked)
      set(kestrel_from "${CPACK_KESTREL_SOURCE_DIR}/${kestrel_file}")
      # A file deleted but not yet from Git's index is not packed.
      if(EXISTS "${kestrel_from}" OR IS_SYMLINK "${kestrel_from}")
        get_filename_component(kestrel_dir "${kestrel_tree}/${kestrel_file}" DIRECTORY)
        file(COPY "${kestrel_from}" DESTINATION "${kestrel_dir}")
      endif()
    endforeach()
    set(CPACK_INSTALLED_DIRECTORIES "${kestrel_tree};/")
    # Every tracked file is wanted, and the tree's own path (in the build folder) must not match
    # the patterns for the folder.
    set(CPACK_IGNORE_FILES "")
  endif()
endif()
