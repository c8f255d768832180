// The window program's pieces outside the window: its command line and the hand-over from
// a later start.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include <vector>

namespace vokplayer::gui {

class InstanceListener;
class PlayerWindow;

inline constexpr const char* kMutexName = "QEL_ZN_VOKPLAYER";
// How long a later start waits for the first instance to take its files.
inline constexpr int kHandOverWaitMs = 10000;

struct ProgramOptions {
  std::string device = "default";  // "default", "null", or an output's index or name
  std::string render;              // a WAV file: the capture device, no sound
  std::string screenshots;         // a folder: the screenshot tour
  bool playThrough = false;        // Continuous on; the window closes after the list
  bool tickReport = false;         // the timer's largest gap, printed at the end
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
  bool listDevices = false;
  std::string error;  // a usage error
};
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);
const char* UsageText();

// What the user-interface timer did: expiries and the largest time between two.
struct TickStats {
  int64_t ticks = 0;
  int64_t largestGapNs = 0;
  int64_t totalNs = 0;
  void Add(int64_t gapNs);
  std::string Report() const;
};

// The renderer's speaker mode for a run: a render mixes to stereo; otherwise a settings
// file that was read forces stereo (flag 1) or the six-channel layout (anything else), and
// without one the mode stays as the device's speaker configuration gave it.
void ApplySpeakerMode(bool settingsRead, int32_t stereo, bool render);

// The files of a command line as full paths, so a first instance started elsewhere finds
// them.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files);

// Makes the window take the files of later starts arriving at the socket beside the lock
// file; null when it cannot listen (the window runs without the hand-over).
InstanceListener* ListenForLaterStarts(PlayerWindow& window, const std::string& lockPath);

}  // namespace vokplayer::gui
