# Installing and packaging: `cmake --install BUILD [--prefix DIR]` puts the programs into
# bin/ and the README into the documentation folder; `cpack -G DEB` in the build folder
# makes a Debian package of the same files.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
if(NOT QEL_PACKAGE)
  return()
endif()

set(CPACK_PACKAGE_NAME qelaudio)
set(CPACK_PACKAGE_VENDOR "qelaudio")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game-audio tools: VOK/VEM encoder, VUN interleave maker, KOB archive linker")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qelaudio developers <qelaudio@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (PortAudio, libsamplerate, the C++ runtime) from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
