# Installing: `cmake --install BUILD [--prefix DIR] [--component NAME]` puts the programs
# into bin/ and the README into the documentation folder. Components: tools (the
# command-line programs, their manual pages and bash completions), gui (the window
# programs, desktop entries, icons, file types, user guide), doc (the README); runtime and
# dev (the shared library, and headers, archives, CMake and pkg-config files). The Debian
# packages are made from the components by scripts/make-debs (scripts/package builds,
# checks and compares them).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
if(NOT QEL_PACKAGE)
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
