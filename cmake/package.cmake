# Installing: `cmake --install BUILD [--prefix DIR] [--component NAME]` puts the programs
# into bin/ and the README into the documentation folder. Components: tools (the
# command-line programs, their manual pages and bash completions), gui (the window
# programs, desktop entries, icons, file types, user guide), doc (the README); runtime and
# dev (the shared library, and headers, archives, CMake and pkg-config files). The Debian
# packages are made from the components by scripts/make-debs (scripts/package builds,
# checks and compares them). A Windows build packs the tools with `cpack -G ZIP`, below.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
if(NOT QEL_PACKAGE)
  return()
endif()

# Windows: a ZIP of the command-line tools (cpack -G ZIP in the build folder) with a short
# README of its own at the top, and an NSIS installer of the same files where makensis is
# found (cpack -G NSIS).
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.txt DESTINATION . COMPONENT doc)
  # The tools and their documentation only, in one archive (not the SDK's libraries).
  set(CPACK_COMPONENTS_ALL tools doc)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_NAME qelaudio)
  set(CPACK_PACKAGE_VENDOR "qelaudio")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game-audio tools: VOK/VEM encoder, VUN interleave maker, KOB archive linker")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME qelaudio-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY qelaudio)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)  # the tools without their debugging information
  find_program(QEL_MAKENSIS makensis)
  if(QEL_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
    set(CPACK_NSIS_EXECUTABLE ${QEL_MAKENSIS})
    set(CPACK_NSIS_DISPLAY_NAME "qelaudio ${PROJECT_VERSION}")
    set(CPACK_NSIS_MODIFY_PATH ON)
  endif()
  include(CPack)
  return()
endif()

# One completion file serves every command-line tool; bash-completion loads it by the
# command's name, so it is installed under each tool this build installs.
foreach(tool vokencoder vokinfo vunmaker koblink vokplayer)
  if(TARGET ${tool})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/qelaudio RENAME ${tool}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  endif()
endforeach()
