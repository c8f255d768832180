# FindSampleRate: libsamplerate through its pkg-config file (samplerate), as the imported
# target SampleRate::SampleRate; CMAKE_DISABLE_FIND_PACKAGE_SampleRate turns it off.
# A Windows cross build takes the one scripts/build-samplerate-win made (by default in the
# build folder, or in the prefix of the build's Windows packages, QEL_WINDOWS_PREFIX),
# searched as one more root of the target system.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  if(QEL_WINDOWS_PREFIX)
    set(default_prefix ${QEL_WINDOWS_PREFIX})
  else()
    set(default_prefix ${PROJECT_BINARY_DIR}/samplerate-win)
  endif()
  set(QEL_SAMPLERATE_PREFIX ${default_prefix}
      CACHE PATH "libsamplerate for Windows (scripts/build-samplerate-win PREFIX makes it)")
  list(APPEND CMAKE_FIND_ROOT_PATH ${QEL_SAMPLERATE_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QEL_SAMPLERATE_PREFIX})
  # pkg-config reads that prefix's files only: the host's libsamplerate is no Windows one.
  set(ENV{PKG_CONFIG_LIBDIR} ${QEL_SAMPLERATE_PREFIX}/lib/pkgconfig)
endif()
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
