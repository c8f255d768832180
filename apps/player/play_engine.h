// The play engine as the player's logic sees it: the operations of the program's engine
// object (one playback handle and one interleaved player behind them). The real one drives
// the playback libraries (real_engine.h); tests of the list and play logic use a fake.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "apps/player/player_text.h"

namespace vokplayer {

// Results of Play and PlayStep.
inline constexpr int32_t kPlayStarted = 1;
inline constexpr int32_t kPlayNotVok = -1;  // a KOB entry that is not sound data
inline constexpr int32_t kPlayPending = 0;  // call PlayStep on the next tick
inline constexpr int32_t kPlayFailed = -2;  // the file cannot be played (refused once under way)

struct StreamInfo {
  int32_t samples = 0;
  int32_t rate = 0;
  int32_t channels = 0;
};

// Where the stream that plays is: frames heard since its start at its rate, and the loop it
// plays (first looped frame and the frame after the last heard one).
struct PlayProgress {
  int64_t played = 0;
  int32_t rate = 0;
  bool looped = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  // The frame of the file heard now (the loop folded in) and the passes through the loop
  // heard so far.
  int64_t FilePosition() const;
  int64_t Passes() const;
};

class PlayEngine {
 public:
  virtual ~PlayEngine() = default;
  virtual void Stop() = 0;
  // The playback handle's state (VOKT_STAT_*), the interleaved player's mapped onto it.
  virtual int32_t State() = 0;
  // 0.1 dB steps, 0 unchanged, -960 silence.
  virtual void SetVolume(int32_t tenthsDb) = 0;
  // Hundredths of a second played (may be below 0).
  virtual int64_t TimeCsec() = 0;
  virtual StreamInfo Info() = 0;
  virtual void Pause(bool on) = 0;
  virtual void Transpose(int32_t semitones, int32_t cents) = 0;
  virtual int32_t Amplitude(int32_t channel) = 0;
  virtual void Key(const std::string& text) = 0;
  // The application's share of the servers; stops a handle that played its last sample.
  virtual void Serve() = 0;
  // Starts `path` (entry `entry` of a container). Waits the start needs (an interleaved
  // file's start, an archive's partition load and entry check) are not made here: they
  // answer kPlayPending and go on in PlayStep, one step per user-interface tick.
  virtual int32_t Play(const std::string& path, FileType type, int32_t entry) = 0;
  // Starts a WAV or AIFF file at sample frame `frame`: its own samples from there to its
  // end, the time counted from the frame. Other kinds (and engines that cannot) start at
  // their beginning.
  virtual int32_t PlayAt(const std::string& path, FileType type, int64_t /*frame*/) { return Play(path, type, 0); }
  virtual int32_t PlayStep() = 0;
  // Engines that cannot tell answer nothing played.
  virtual PlayProgress Progress() { return {}; }
};

inline int64_t PlayProgress::FilePosition() const {
  if (!looped || loopEnd <= loopStart || played < int64_t{loopEnd}) return played;
  return loopStart + (played - loopEnd) % (loopEnd - loopStart);
}

inline int64_t PlayProgress::Passes() const {
  if (!looped || loopEnd <= loopStart || played < int64_t{loopEnd}) return 0;
  return 1 + (played - loopEnd) / (loopEnd - loopStart);
}

}  // namespace vokplayer
