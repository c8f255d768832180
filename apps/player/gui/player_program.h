// The window program's pieces outside the window: its command line, the hand-over from a
// later start, and the render file (what would be heard, written as a WAV file).
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include <vector>

#include "audiofile/brok.h"
#include "platform/sound.h"

namespace vokplayer::gui {

class InstanceListener;
class PlayerWindow;

inline constexpr const char* kMutexName = "QEL_ZN_VOKPLAYER";
// How long a later start waits for the first instance to take its files.
inline constexpr int kHandOverWaitMs = 10000;
// The render file's rate: what the capture device mixes to.
inline constexpr int32_t kRenderRate = 44100;

struct ProgramOptions {
  std::string device = "default";  // "default" or "null"
  std::string render;              // a WAV file: the capture device, no sound
  std::string screenshots;         // a folder: the screenshot tour
  bool playThrough = false;        // Continuous on; the window closes after the list
  bool tickReport = false;         // the timer's largest gap, printed at the end
  std::vector<std::string> files;
  bool help = false;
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

// The files of a command line as full paths, so a first instance started elsewhere finds
// them.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files);

// Makes the window take the files of later starts arriving at the socket beside the lock
// file; null when it cannot listen (the window runs without the hand-over).
InstanceListener* ListenForLaterStarts(PlayerWindow& window, const std::string& lockPath);

// The capture device's frames written to a WAV file as they are mixed.
class RenderFile {
 public:
  RenderFile() = default;
  ~RenderFile() { Discard(); }
  RenderFile(const RenderFile&) = delete;
  RenderFile& operator=(const RenderFile&) = delete;

  bool Open(const std::string& path, int32_t rate);
  qel::PlatSoundSink Sink();
  // Completes the file; false when a write failed (the file is then not left behind).
  bool Close();
  void Discard();

 private:
  BrokHandle out_ = nullptr;
  bool failed_ = false;
  std::vector<int16_t> left_, right_;
};

}  // namespace vokplayer::gui
