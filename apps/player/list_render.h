// Rendering a play list to a WAV file: the one render of both players. The list plays
// through the capture device in the single-thread framework (one device tick per serve,
// every file read home before the next tick), so a render is as fast as the machine allows
// and the same bytes on every run, whichever front end asks for it.
//
// The output: 16-bit stereo at the rate of the first file that starts (a single file is
// then written unresampled, exactly as decoded), from the first sample heard to the last
// one (gaps between files as heard). Lengths in device frames follow the transposition.
// A file that cannot be played, before or after it started, is named; the rest of the
// list still plays, and the output is not kept (an older file at its name stays as it was).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/player/player_core.h"

namespace qel {
struct PlatSoundDevice;
}

namespace vokplayer {

class RealEngine;

struct RenderSettings {
  std::string key;  // "" for none
  int32_t volumeTenths = 0;
  int32_t semitones = 0;
  int32_t cents = 0;
  int32_t filter = kFilterAll;
  double seconds = 0;   // > 0: the render ends after this much sound
  int32_t repeat = 1;   // play requests per row (a container's entries cycle)
  int32_t loops = 0;    // > 0: a looped file ends after its Nth loop pass
  int32_t entry = -1;   // >= 0: each container's first request plays this entry
  int32_t phrase = -1;  // >= 0: interleaved files start at this phrase
  // Said of a looped file when neither a loop count nor seconds were given.
  std::string loopsForever = "the file loops for ever";
};

// Why a play request on `path` came to nothing (kNotVok, kTimeout) or broke off
// (kFailed), with the engine's reason when it gave one.
std::string FailureText(PlayOutcome outcome);

class ListRender {
 public:
  // `files`: full paths in the order given; `say` gets each line for standard error (the
  // front end puts its name in front).
  ListRender(std::vector<std::string> files, RenderSettings settings, std::function<void(const std::string&)> say);
  ~ListRender();
  ListRender(const ListRender&) = delete;
  ListRender& operator=(const ListRender&) = delete;

  // The render's wait for the file device, before each tick and after each serve (the
  // probe's too): every open and read asked for is home before anything looks at it, so
  // the bytes never depend on how fast the device's worker was. By default the file
  // device's own wait (at most a minute); set before Prepare.
  std::function<void()> waitForFiles;

  // Before the libraries start: finds the output rate, opens the output and makes the
  // capture device. False when nothing can be rendered (every reason said).
  bool Prepare(const std::string& outPath);
  // The capture device, for the libraries' start in framework type 1.
  qel::PlatSoundDevice* device() const { return device_; }
  int32_t rate() const { return rate_; }

  // With the libraries started over device(): the rows go into `core`'s list and the
  // render drives it; the core's callbacks are chained, not replaced.
  void Begin(PlayerCore& core, RealEngine& engine);
  // One tick of the render; false once the list has played.
  bool Step();
  // True once the list has played to its end.
  bool done() const { return phase_ == Phase::kDone; }
  // Marks the run failed (a fault of the front end's own): the output is then not kept.
  void Fail() { ++failures_; }
  // After the libraries have finished: keeps the output when every file played and it was
  // written whole (abandon: never), releases the device. The exit status, 0 or 1.
  int Finish(bool abandon = false);

 private:
  class Sink;
  enum class Phase { kNext, kPlaying, kTail, kDone };

  void BeginRequest(int32_t row);
  void CheckRequest();
  void Tick();
  void Settle(bool now);
  void FailFile(const std::string& path, const std::string& why);
  void OnPlayed(PlayOutcome outcome);
  int64_t ToDevice(int64_t frames, int32_t rate) const;
  int64_t SecondsEnd() const;
  bool SecondsReached() const;
  bool LoopsReached() const;
  int64_t LoopsEnd() const;

  std::vector<std::string> files_;
  RenderSettings settings_;
  std::function<void(const std::string&)> say_;
  std::string outPath_;
  std::unique_ptr<Sink> sink_;
  qel::PlatSoundDevice* device_ = nullptr;
  int32_t rate_ = 0;

  PlayerCore* core_ = nullptr;
  RealEngine* engine_ = nullptr;
  std::vector<int32_t> order_;  // the rows of the requests, in order
  size_t at_ = 0;
  Phase phase_ = Phase::kNext;
  int failures_ = 0;
  bool writeFailed_ = false;
  bool quit_ = false;

  // The request playing.
  std::string path_;
  PlayOutcome outcome_ = PlayOutcome::kNone;
  std::string notice_;
  StreamInfo info_;
  uint32_t loopStart_ = 0, loopEnd_ = 0;
  bool looped_ = false;
  bool stopRequested_ = false;
  bool vun_ = false;
  int64_t fileStart_ = -1, fileEnd_ = -1, soundEnd_ = 0;
  int64_t settleUntil_ = 0;
  bool settled_ = true;
};

}  // namespace vokplayer
