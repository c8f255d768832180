// What the programs need to know of the system they are built for: its name and its path
// separators. Everything above the platform layer asks here instead of testing the
// compiler's system macros itself.
#pragma once

namespace qel {

#if defined(_WIN32)
inline constexpr bool kPlatWindows = true;
inline constexpr const char* kPlatSystemName = "Windows";
#elif defined(__APPLE__)
inline constexpr bool kPlatWindows = false;
inline constexpr const char* kPlatSystemName = "macOS";
#else
inline constexpr bool kPlatWindows = false;
inline constexpr const char* kPlatSystemName = "Linux";
#endif

// True for a character that separates folder names in a path: '/' everywhere, and '\\' as
// well on Windows.
constexpr bool PlatIsPathSeparator(char c) { return c == '/' || (kPlatWindows && c == '\\'); }

}  // namespace qel
