// The maker's encoding engine, free of any window: per track a wave reader, two channel
// input buffers, a VOK encoder for the current phrase and its output buffer; one VUN
// multiplexer over the tracks' outputs; one shared output buffer drained into the file.
// A timer (or a loop) calls Tick until the engine completes or fails; Cancel stops it.
//
// The file is written under a temporary name beside the output and renamed when it is
// complete, so a failed or cancelled encoding leaves no output file (and an older file
// of that name untouched).
//
// Threads: one thread makes every call (the dialog's timer). Uses the process-wide pools
// of the DQ buffers, the VOK encoder and the multiplexer.
#pragma once

#include "platform/outfile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/maker/maker_phrases.h"
#include "apps/maker/maker_tracks.h"
#include "runtime/dq.h"

struct VokEncHandle;
struct VunMuxHandle;
typedef struct BrokObject* BrokHandle;

namespace qel::maker {

class EncodeEngine {
 public:
  enum class State { kIdle, kEncoding, kCompleted, kFailed };

  static constexpr int32_t kChannelRingBytes = 40960;
  static constexpr int32_t kTrackRingBytes = 20480;
  static constexpr int32_t kOutputRingBytes = 655360;
  static constexpr int32_t kExtraBytes = 1024;

  EncodeEngine();
  ~EncodeEngine();
  EncodeEngine(const EncodeEngine&) = delete;
  EncodeEngine& operator=(const EncodeEngine&) = delete;

  // Opens the tracks, sets up the encoders and the multiplexer, creates the output.
  // False (state kFailed, error() says why) when any of it fails; nothing is left behind.
  bool Start(const std::vector<TrackRow>& tracks, const std::vector<Phrase>& phrases, const std::string& outputPath);
  // One round: feed, next phrases, encoders, multiplexer, drain to the file.
  State Tick();
  // Stops, closes and deletes the partial output; back to idle.
  void Cancel();
  // After completion or failure: back to idle.
  void Reset();

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  double progress() const { return progress_; }  // 0 to 100
  uint64_t bytesWritten() const { return bytesWritten_; }
  const std::string& outputPath() const { return outputPath_; }
  // The multiplexer's messages of this encoding (its waiting for input included).
  const std::vector<std::string>& muxMessages() const { return muxMessages_; }

 private:
  struct Slot;

  bool Fail(std::string text);
  // The write failure's message: what failed and the system's reason.
  std::string WriteFailure() const;
  bool CreateBuffers(int tracks);
  bool StartPhraseEncoder(Slot& slot, int track);
  bool Feed(Slot& slot);
  void NextPhrases();
  bool Drain();
  void Finish();
  void Release();
  static void OnMuxMessage(void* obj, const char* text);

  State state_ = State::kIdle;
  std::string error_;
  std::vector<Slot> slots_;
  std::vector<uint8_t> outputMemory_;
  DqHandle output_ = nullptr;
  VunMuxHandle* mux_ = nullptr;
  qel::OutFile file_;  // the output, written beside it until complete
  std::string outputPath_;
  std::vector<Phrase> phrases_;
  uint64_t bytesWritten_ = 0;
  uint64_t finishedSamples_ = 0;  // first track's finished phrases
  uint32_t totalSamples_ = 0;
  double progress_ = 0;
  std::vector<std::string> muxMessages_;
};

}  // namespace qel::maker
