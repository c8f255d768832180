/*
 * Converts the player's settings between a struct and seven text lines, loads and saves them, and
 * fits the stored window rectangle to a screen. The meaning of a line is its position alone, so
 * ParsePlayerIni and FormatPlayerIni must keep the same order. Parsing has no error result: bad or
 * missing lines become 0 or empty text, and PlaceWindow accepts any numbers that come out of it.
 */
#include "apps/player/player_ini.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/settings_dir.h"

namespace vokplayer {

int32_t ParseIniNumber(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  int64_t value = 0;
  // One above the largest int32_t, because the negative side reaches one further: -2147483648 must
  // survive.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    // Clamping after each digit keeps the next multiplication by 10 well inside 64 bits, however
    // long the line is.
    if (value > kLimit) value = kLimit;  // saturate rather than overflow
  }
  if (negative) return static_cast<int32_t>(-value);
  // 2147483648 is possible here through kLimit and becomes 2147483647.
  return static_cast<int32_t>(value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : value);
}

PlayerSettings ParsePlayerIni(const std::string& text) {
  std::string lines[7];
  size_t start = 0;
  for (int n = 0; n < 7 && start < text.size(); ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines[n] = line;
    // Steps over the line feed. After a last line without one, this lies past the end and stops
    // the loop.
    start = end + 1;
  }
  PlayerSettings s;
  s.left = ParseIniNumber(lines[0]);
  s.top = ParseIniNumber(lines[1]);
  s.right = ParseIniNumber(lines[2]);
  s.bottom = ParseIniNumber(lines[3]);
  // Taken as it stands, so blanks at either end of the keycode are kept.
  s.keycode = lines[4];
  s.volumePosition = ParseIniNumber(lines[5]);
  s.stereo = ParseIniNumber(lines[6]);
  return s;
}

std::string FormatPlayerIni(const PlayerSettings& s) {
  // A keycode cannot hold a line break: it would shift every later line.
  std::string key;
  for (char c : s.keycode) {
    if (c != '\r' && c != '\n') key += c;
  }
  char numbers[96];
  // Each number needs at most 11 characters and its line end 2, so 52 fit in this buffer and 26 in
  // the next. The keycode has no such bound and is joined as a string.
  std::snprintf(numbers, sizeof numbers, "%d\r\n%d\r\n%d\r\n%d\r\n", s.left, s.top, s.right, s.bottom);
  char tail[48];
  std::snprintf(tail, sizeof tail, "%d\r\n%d\r\n", s.volumePosition, s.stereo);
  return std::string(numbers) + key + "\r\n" + tail;
}

WindowPlace PlaceWindow(const PlayerSettings& s, int32_t screenWidth, int32_t screenHeight) {
  WindowPlace w;
  // Differences in 64 bits: the stored numbers may be anything.
  const int64_t width = int64_t{s.right} - s.left;
  const int64_t height = int64_t{s.bottom} - s.top;
  int64_t left = s.left, top = s.top;
  int64_t wide = width, high = height;
  // Stored left 500 and right 300 give -200, so the window becomes 300 wide at position 0.
  if (width < 0) {
    wide = s.right;
    left = 0;
  }
  if (height < 0) {
    high = s.bottom;
    top = 0;
  }
  // With left 1800, width 400 and a screen of 1920, the window moves to 1520. The limit at 0 is
  // applied last, so a window wider than the screen keeps its left edge visible.
  left = std::max<int64_t>(0, std::min<int64_t>(left, int64_t{screenWidth} - wide));
  top = std::max<int64_t>(0, std::min<int64_t>(top, int64_t{screenHeight} - high));
  // Differences of two 32-bit numbers can need 33 bits, so results are clamped before narrowing.
  auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  w.left = fit(left);
  w.top = fit(top);
  w.width = fit(wide);
  w.height = fit(high);
  return w;
}

std::string SettingsPath() { return qel::PlatSettingsFolder(kSettingsFolderName) + kSettingsFileName; }

bool LoadPlayerIni(const std::string& path, PlayerSettings* settings) {
  *settings = PlayerSettings{};
  std::string text;
  // The defaults are already set, so the caller has usable settings even when this returns false.
  if (!qel::PlatFileReadWhole(path.c_str(), &text, kSettingsMaxBytes)) return false;
  *settings = ParsePlayerIni(text);
  return true;
}

bool SavePlayerIni(const std::string& path, const PlayerSettings& settings) {
  // A bare file name, or a file directly under the root, has no folder to create.
  if (const size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    qel::PlatMakeFolders(path.substr(0, slash));
  }
  const std::string text = FormatPlayerIni(settings);
  qel::OutFile out(path.c_str(), qel::kPlatOutOwnerOnly);
  // Commit is reached only when the whole text was appended.
  return out.Append(text.data(), static_cast<int64_t>(text.size())) && out.Commit();
}

}  // namespace vokplayer
