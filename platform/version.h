// The suite's version: one for every program, the build's project version.
#pragma once

#include <cstdio>
#include <cstring>

namespace qel {

inline constexpr const char* kVersion = QEL_VERSION;

// True when the command line holds `option` before any "--". Window programs ask for
// "--version" and "--help" before anything needs a display.
inline bool AsksOption(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

inline bool AsksVersion(int argc, char** argv) { return AsksOption(argc, argv, "--version"); }
inline bool AsksHelp(int argc, char** argv) { return AsksOption(argc, argv, "--help"); }

// "PROGRAM VERSION" on standard output; the exit status (0, or 1 when it could not be
// written).
inline int PrintVersion(const char* program) {
  return std::printf("%s %s\n", program, kVersion) > 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

// A usage text on standard output; the exit status as PrintVersion's.
inline int PrintHelp(const char* text) { return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1; }

}  // namespace qel
