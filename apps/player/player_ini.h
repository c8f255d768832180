// "VokPlayer.ini": seven lines (window left, top, right, bottom, keycode text, volume
// slider position, stereo fold-down flag), each ending in CR LF; a reader takes LF too.
#pragma once

#include <cstdint>
#include <string>

namespace vokplayer {

inline constexpr const char* kSettingsFileName = "VokPlayer.ini";
inline constexpr const char* kSettingsFolderName = "VokPlayer";
// More than seven lines of this size are not settings: reads stop here.
inline constexpr int64_t kSettingsMaxBytes = 64 * 1024;

struct PlayerSettings {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::string keycode;
  int32_t volumePosition = 0;
  int32_t stereo = 0;  // 1 = on, anything else off
};

// A numeric line: blanks skipped, an optional sign, digits up to the first other
// character; no digits gives 0; beyond 32 bits it saturates.
int32_t ParseIniNumber(const std::string& line);
// Missing lines give "" or 0.
PlayerSettings ParsePlayerIni(const std::string& text);
std::string FormatPlayerIni(const PlayerSettings& settings);

// Where the window goes for the stored rectangle on a screen of the given size: width =
// right - left and height = bottom - top (a negative difference takes the right or bottom
// value as the size and 0 as the position), moved so that it fits on the screen (left at
// most screen width - width, top at most screen height - height, neither below 0).
struct WindowPlace {
  int32_t left = 0, top = 0, width = 0, height = 0;
};
WindowPlace PlaceWindow(const PlayerSettings& settings, int32_t screenWidth, int32_t screenHeight);

// The file in the program's settings folder.
std::string SettingsPath();
// False (and defaults) when there is no file.
bool LoadPlayerIni(const std::string& path, PlayerSettings* settings);
// Written whole or not at all, owner-only (it holds the keycode).
bool SavePlayerIni(const std::string& path, const PlayerSettings& settings);

}  // namespace vokplayer
