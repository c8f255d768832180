// A stand-in for the play engine: records what the player asks of it and walks a file
// through the handle's states on its own schedule, one step per Serve.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/player/play_engine.h"

namespace playertest {

struct PlayCall {
  std::string path;
  vokplayer::FileType type;
  int32_t entry;
  std::string key;
  int64_t frame;  // where a part-way start asked to begin (0: the beginning)
};

class FakeEngine : public vokplayer::PlayEngine {
 public:
  // Serves from the start to state 2 (-1: never opens), and from playing to the end.
  int32_t openServes = 3;
  int32_t playServes = 10;
  // Paths whose start answers "not sound data".
  std::vector<std::string> notVok;
  // Paths whose header is refused (the handle goes from the start to the error state) and
  // paths whose stream breaks off halfway through its play (playing, then the error state).
  std::vector<std::string> refused, breaks;
  // Steps a start stays pending (an archive load) before it is answered.
  int32_t pendingSteps = 0;
  // The pending start is then refused (a damaged interleaved file) instead of started.
  bool pendingFails = false;
  vokplayer::StreamInfo info{44100, 22050, 2};

  std::vector<PlayCall> plays;
  std::vector<int32_t> volumes;
  int32_t stops = 0;
  int32_t semitones = 0, cents = 0;
  int32_t amplitude = 0;

  void Stop() override {
    ++stops;
    state_ = 0;
  }
  int32_t State() override { return state_; }
  void SetVolume(int32_t v) override { volumes.push_back(v); }
  int64_t TimeCsec() override { return served_; }
  vokplayer::StreamInfo Info() override { return info; }
  void Pause(bool on) override { paused_ = on; }
  void Transpose(int32_t s, int32_t c) override {
    semitones = s;
    cents = c;
  }
  int32_t Amplitude(int32_t) override { return amplitude; }
  void Key(const std::string& text) override { key_ = text; }
  void Serve() override {
    ++served_;
    if (state_ == 1 && refusing_)
      state_ = 6;
    else if (state_ == 3 && breaking_ && ++steps_ >= playServes / 2)
      state_ = 6;
    else if (state_ == 1 && openServes >= 0 && ++steps_ >= openServes)
      state_ = 2;
    else if (state_ == 2 && !paused_) {
      state_ = 3;
      steps_ = 0;
    } else if (state_ == 3 && ++steps_ >= playServes) {
      state_ = 5;
    }
    if (state_ == 5) state_ = 0;  // the serve stops a handle that played its last sample
  }
  int32_t PlayAt(const std::string& path, vokplayer::FileType type, int64_t frame) override {
    const int32_t result = Play(path, type, 0);
    plays.back().frame = frame;
    return result;
  }
  int32_t Play(const std::string& path, vokplayer::FileType type, int32_t entry) override {
    plays.push_back({path, type, entry, key_, 0});
    for (const std::string& bad : notVok) {
      if (bad == path + "#" + std::to_string(entry)) return vokplayer::kPlayNotVok;
    }
    state_ = 1;
    steps_ = 0;
    waiting_ = pendingSteps;
    refusing_ = std::find(refused.begin(), refused.end(), path) != refused.end();
    breaking_ = std::find(breaks.begin(), breaks.end(), path) != breaks.end();
    return waiting_ > 0 ? vokplayer::kPlayPending : vokplayer::kPlayStarted;
  }
  int32_t PlayStep() override {
    if (--waiting_ > 0) return vokplayer::kPlayPending;
    return pendingFails ? vokplayer::kPlayFailed : vokplayer::kPlayStarted;
  }

 private:
  int32_t state_ = 0;
  int32_t steps_ = 0;
  int32_t waiting_ = 0;
  int64_t served_ = 0;
  bool paused_ = false;
  bool refusing_ = false, breaking_ = false;
  std::string key_;
};

}  // namespace playertest
