# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).

# A Debian package's summary is the first line of its own description: without this the
# project's one summary would stand above both packages' descriptions.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
