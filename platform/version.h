// The suite's version: one for every program, the build's project version.
#pragma once

#include <cstdio>
#include <cstring>

namespace qel {

inline constexpr const char* kVersion = QEL_VERSION;

// True when the command line asks for the version: a "--version" before any "--". Window
// programs ask this before anything needs a display.
inline bool AsksVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--version") == 0) return true;
  }
  return false;
}

// "PROGRAM VERSION" on standard output; the exit status (0, or 1 when it could not be
// written).
inline int PrintVersion(const char* program) {
  return std::printf("%s %s\n", program, kVersion) > 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qel
