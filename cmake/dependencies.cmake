# Every outside package the build uses is found here, once, for all folders. A missing one
# stops the configure and names the Debian package that brings it (scripts/setup installs
# them all). The one fallback: without Qt 6 Widgets the window programs are not built.
# The options QEL_WITH_SOUND and QEL_WITH_QT leave packages out on purpose: nothing is
# looked for that the build does not use, so CMAKE_DISABLE_FIND_PACKAGE_<name> for
# PortAudio, SampleRate, PkgConfig or Qt6 leaves a codec-only build unharmed.

function(qel_missing what package)
  message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                      "(scripts/setup installs every package the build needs)${ARGN}")
endfunction()

find_package(Threads REQUIRED)

# The platform sound device (QEL_WITH_SOUND): PortAudio for the system's output (on
# Windows DirectSound, a part of the system), libsamplerate for resampling, both through
# their pkg-config files (cmake/Find*.cmake).
if(QEL_WITH_SOUND)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    qel_missing("pkg-config" pkg-config " or configure with -DQEL_WITH_SOUND=OFF")
  endif()
  if(NOT WIN32)
    find_package(PortAudio QUIET)
    if(NOT PortAudio_FOUND)
      qel_missing("PortAudio (pkg-config portaudio-2.0)" portaudio19-dev " or configure with -DQEL_WITH_SOUND=OFF")
    endif()
  endif()
  find_package(SampleRate QUIET)
  if(NOT SampleRate_FOUND AND WIN32)
    message(FATAL_ERROR "libsamplerate for Windows not found in ${QEL_SAMPLERATE_PREFIX}: "
                        "scripts/build-samplerate-win ${QEL_SAMPLERATE_PREFIX} builds it there from Debian's "
                        "source package, or configure with -DQEL_WITH_SOUND=OFF")
  elseif(NOT SampleRate_FOUND)
    qel_missing("libsamplerate (pkg-config samplerate)" libsamplerate0-dev " or configure with -DQEL_WITH_SOUND=OFF")
  endif()
endif()

# The command-line front ends' options. CLI11 is header-only: a cross build takes the
# host's headers through a folder that holds them alone, so no other host header can be
# found in place of the target system's.
if(CMAKE_CROSSCOMPILING)
  set(QEL_CLI11_HEADERS /usr/include/CLI CACHE PATH "The host's CLI11 headers (a folder named CLI)")
  if(NOT EXISTS ${QEL_CLI11_HEADERS}/CLI.hpp)
    qel_missing("CLI11 (${QEL_CLI11_HEADERS}/CLI.hpp)" libcli11-dev)
  endif()
  file(COPY ${QEL_CLI11_HEADERS}/ DESTINATION ${PROJECT_BINARY_DIR}/cli11/CLI)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/cli11)
else()
  find_package(CLI11 CONFIG QUIET)
  if(NOT CLI11_FOUND)
    qel_missing("CLI11" libcli11-dev)
  endif()
endif()

# The window programs play through the sound device, so they need it too. QEL_HAVE_QT:
# they are built (a parent project's own Qt lookup does not count).
set(QEL_HAVE_QT OFF)
if(QEL_WITH_QT AND QEL_WITH_SOUND)
  find_package(Qt6 QUIET COMPONENTS Widgets)
  set(QEL_HAVE_QT ${Qt6Widgets_FOUND})
endif()
if(QEL_HAVE_QT)
  find_package(Qt6 QUIET COMPONENTS Network)
  if(NOT Qt6Network_FOUND)
    qel_missing("Qt 6 Network (beside Qt 6 Widgets)" qt6-base-dev)
  endif()
elseif(QEL_WITH_QT AND QEL_WITH_SOUND)
  message(STATUS "Qt 6 Widgets not found: the window programs are not built")
elseif(QEL_WITH_QT)
  message(STATUS "QEL_WITH_SOUND is OFF: the window programs, which play, are not built")
endif()

if(QEL_TESTS AND NOT QEL_FUZZ)
  if(CMAKE_CROSSCOMPILING)
    # GoogleTest for the target system, built from Debian's sources into the build folder.
    set(QEL_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources (for a cross build)")
    if(NOT EXISTS ${QEL_GTEST_SOURCES}/googletest/CMakeLists.txt)
      qel_missing("GoogleTest's sources (${QEL_GTEST_SOURCES})" googletest " or configure with -DQEL_TESTS=OFF")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QEL_GTEST_SOURCES}/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      qel_missing("GoogleTest" libgtest-dev " or configure with -DQEL_TESTS=OFF")
    endif()
  endif()
  # The terminal player's test drives it on a pseudo-terminal from Python; a cross build's
  # tests that need a host program run only where the build machine's programs are.
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    qel_missing("Python 3" python3 " or configure with -DQEL_TESTS=OFF")
  endif()
  if(QEL_HAVE_QT)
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
