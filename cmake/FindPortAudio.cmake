# FindPortAudio: PortAudio through its pkg-config file (portaudio-2.0), as the imported
# target PortAudio::PortAudio. A find module rather than a bare pkg_check_modules, so
# CMAKE_DISABLE_FIND_PACKAGE_PortAudio turns the lookup off like any other package's.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_PORTAUDIO QUIET IMPORTED_TARGET portaudio-2.0)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(PortAudio REQUIRED_VARS PC_PORTAUDIO_FOUND VERSION_VAR PC_PORTAUDIO_VERSION)
if(PortAudio_FOUND AND NOT TARGET PortAudio::PortAudio)
  add_library(PortAudio::PortAudio INTERFACE IMPORTED)
  target_link_libraries(PortAudio::PortAudio INTERFACE PkgConfig::PC_PORTAUDIO)
endif()
