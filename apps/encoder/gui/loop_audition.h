// What the loop settings dialog plays: sound as the game's engine plays it, through the
// playback engine and a sound device. A stretch of PCM (the heard seam) becomes a WAV file
// in memory, read through the memory-file device and repeated without a gap; a file (the
// row encoded with its loop) plays from its start and loops as its header says.
//
// Threads: the window thread only; Serve pumps the engine's application servers and must
// be called while something plays (the dialog's timer does).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {
struct PlatSoundDevice;
}
struct vokt_obj;

namespace qel::encoder::gui {

class LoopAudition {
 public:
  // Starts the playback libraries over `device` (framework type 0: the engine's threads;
  // 1: one device tick per Serve, for tests). The device stays the caller's.
  LoopAudition(PlatSoundDevice* device, int32_t frameworkType);
  ~LoopAudition();
  LoopAudition(const LoopAudition&) = delete;
  LoopAudition& operator=(const LoopAudition&) = delete;

  bool Ready() const { return handle_ != nullptr; }
  // Interleaved 16-bit frames of 1 or 2 channels, again and again; false when refused.
  bool PlayRepeated(const std::vector<int16_t>& interleaved, int32_t channels, int32_t rate);
  // A stream file from its start (a looped VOK loops for ever).
  bool PlayFile(const std::string& path);
  void Stop();
  void Serve();
  // The handle's state (VOKT_STAT_*).
  int32_t State() const;
  bool Playing() const;

 private:
  void ReleaseBlock();

  vokt_obj* handle_ = nullptr;
  void* work_ = nullptr;
  std::vector<uint8_t> wav_;  // the memory file while it is registered
  bool registered_ = false;
  std::string name_;
};

// The bytes of a 16-bit PCM WAV file holding `interleaved`.
std::vector<uint8_t> WavBytes(const std::vector<int16_t>& interleaved, int32_t channels, int32_t rate);

}  // namespace qel::encoder::gui
