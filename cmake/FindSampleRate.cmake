# FindSampleRate: libsamplerate through its pkg-config file (samplerate), as the imported
# target SampleRate::SampleRate; CMAKE_DISABLE_FIND_PACKAGE_SampleRate turns it off.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_SAMPLERATE QUIET IMPORTED_TARGET samplerate)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SampleRate REQUIRED_VARS PC_SAMPLERATE_FOUND VERSION_VAR PC_SAMPLERATE_VERSION)
if(SampleRate_FOUND AND NOT TARGET SampleRate::SampleRate)
  add_library(SampleRate::SampleRate INTERFACE IMPORTED)
  target_link_libraries(SampleRate::SampleRate INTERFACE PkgConfig::PC_SAMPLERATE)
endif()
