# Every outside package the build uses is found here, once, for all folders. A missing one
# stops the configure and names the Debian package that brings it (scripts/setup installs
# them all). The one fallback: without Qt 6 Widgets the window programs are not built.

function(qel_missing what package)
  message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                      "(scripts/setup installs every package the build needs)${ARGN}")
endfunction()

find_package(Threads REQUIRED)

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  qel_missing("pkg-config" pkg-config)
endif()
# The platform sound device: PortAudio for the system's output, libsamplerate for resampling.
pkg_check_modules(PORTAUDIO QUIET IMPORTED_TARGET portaudio-2.0)
if(NOT PORTAUDIO_FOUND)
  qel_missing("PortAudio (pkg-config portaudio-2.0)" portaudio19-dev)
endif()
pkg_check_modules(SAMPLERATE QUIET IMPORTED_TARGET samplerate)
if(NOT SAMPLERATE_FOUND)
  qel_missing("libsamplerate (pkg-config samplerate)" libsamplerate0-dev)
endif()

# The command-line front ends' options.
find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  qel_missing("CLI11" libcli11-dev)
endif()

find_package(Qt6 QUIET COMPONENTS Widgets)
if(Qt6Widgets_FOUND)
  find_package(Qt6 QUIET COMPONENTS Network)
  if(NOT Qt6Network_FOUND)
    qel_missing("Qt 6 Network (beside Qt 6 Widgets)" qt6-base-dev)
  endif()
else()
  message(STATUS "Qt 6 Widgets not found: the window programs are not built")
endif()

if(QEL_TESTS AND NOT QEL_FUZZ)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    qel_missing("GoogleTest" libgtest-dev " or configure with -DQEL_TESTS=OFF")
  endif()
  # The terminal player's test drives it on a pseudo-terminal from Python.
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    qel_missing("Python 3" python3 " or configure with -DQEL_TESTS=OFF")
  endif()
  if(Qt6Widgets_FOUND)
    find_package(Qt6 QUIET COMPONENTS Test)
    if(NOT Qt6Test_FOUND)
      qel_missing("Qt 6 Test (beside Qt 6 Widgets)" qt6-base-dev " or configure with -DQEL_TESTS=OFF")
    endif()
  endif()
endif()

if(QEL_BENCH AND NOT QEL_FUZZ)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    qel_missing("Google Benchmark" libbenchmark-dev " or configure with -DQEL_BENCH=OFF")
  endif()
endif()
