// The tests' few system-dependent helpers, so that the test files themselves make no
// Windows-or-POSIX choice of their own.
//
// QEL_TEST_POSIX is 1 where the tests of POSIX-only behaviour are built: FIFOs, signals,
// file modes and owners, resource limits (RLIMIT_FSIZE), /dev/full, the shell, user
// switches. Windows has none of these, and such a test is left out there at compile time:
//   #if QEL_TEST_POSIX  // POSIX only: a FIFO
//   TEST(...) { ... }
//   #endif
// QEL_TEST_HOST_TOOLS is 1 where the tests whose oracle is another program of the build
// machine (sox, python3, the C compiler) can run it: not in a cross build run under Wine.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#if defined(_WIN32)
#define QEL_TEST_POSIX 0
#define QEL_TEST_HOST_TOOLS 0
#include <process.h>  // getpid
#else
#define QEL_TEST_POSIX 1
#define QEL_TEST_HOST_TOOLS 1
#include <sys/time.h>
#include <unistd.h>
#endif

namespace qeltest {

// The system's name as the programs' banners give it.
#if defined(_WIN32)
inline constexpr const char* kSystemName = "Windows";
#elif defined(__APPLE__)
inline constexpr const char* kSystemName = "macOS";
#else
inline constexpr const char* kSystemName = "Linux";
#endif

// A new empty folder in the system's temporary folder, its name `stem` and a random
// part ('/' separators, as the platform layer gives names back); empty when none could
// be made.
inline std::string MakeScratchFolder(const std::string& stem) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
#if QEL_TEST_POSIX
  std::string pattern = (base / (stem + "XXXXXX")).string();
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#else
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = base / (stem + std::to_string(random() % 1000000000u));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) return path.generic_string();
  }
  return std::string();
#endif
}

// What a program wrote to its standard output or error, its lines ending in '\n': a
// Windows program's console streams are in text mode and end each line with "\r\n".
inline std::string ConsoleText(std::string text) {
#if !QEL_TEST_POSIX
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  text.swap(lf);
#endif
  return text;
}

// Sets a file's modification (and on POSIX access) time to `when`, in whole seconds.
inline bool SetFileTime(const std::string& path, std::time_t when) {
#if QEL_TEST_POSIX
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  return ::utimes(path.c_str(), times) == 0;
#else
  using namespace std::chrono;
  const auto since = sys_seconds(seconds(static_cast<int64_t>(when)));
  std::error_code error;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(since), error);
  return !error;
#endif
}

}  // namespace qeltest
