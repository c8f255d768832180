// The null back end: no output, but the stream is pulled (and dropped) in real time, so
// play cursors move as they would on a sound card.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/sound.h"
#include "platform/sound_backend.h"

namespace qel {

namespace {

// Frames pulled at a time.
constexpr int64_t kPieceFrames = 256;

class NullSink final : public PlatSoundStreamSink {
 public:
  ~NullSink() override { Stop(); }

  int32_t Open(const PlatSoundDeviceConfig&, int32_t* rate) override {
    if (*rate == 0) *rate = kPlatSoundDefaultRate;
    rate_ = *rate;
    return kPlatSoundOk;
  }

  int32_t Start(PlatSoundMixer* mixer) override {
    try {
      clock_ = std::thread(&NullSink::ClockBody, this, mixer);
    } catch (...) {
      return kPlatSoundErrNoMemory;
    }
    return kPlatSoundOk;
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> hold(clockLock_);
      clockStop_ = true;
    }
    clockWake_.notify_all();
    if (clock_.joinable()) clock_.join();
  }

  void Close() override {}

 private:
  // Mixes (and drops) as many frames as real time has asked for, on steady_clock. The base
  // moves on by whole seconds so the counts stay small and never drift.
  void ClockBody(PlatSoundMixer* mixer) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kWake = std::chrono::milliseconds(5);
    int16_t scratch[kPieceFrames * kPlatSoundOutChannels];
    Clock::time_point base = Clock::now();
    int64_t framesDone = 0;
    std::unique_lock<std::mutex> hold(clockLock_);
    while (!clockStop_) {
      clockWake_.wait_for(hold, kWake, [this] { return clockStop_; });
      if (clockStop_) break;
      hold.unlock();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - base).count();
      const int64_t due = ns * rate_ / 1'000'000'000;
      while (framesDone < due) {
        const int64_t n = std::min<int64_t>(kPieceFrames, due - framesDone);
        mixer->Mix(scratch, n);
        framesDone += n;
      }
      if (framesDone >= rate_) {
        base += std::chrono::seconds(1);
        framesDone -= rate_;
      }
      hold.lock();
    }
  }

  int32_t rate_ = kPlatSoundDefaultRate;
  std::thread clock_;
  std::mutex clockLock_;
  std::condition_variable clockWake_;
  bool clockStop_ = false;
};

}  // namespace

std::unique_ptr<PlatSoundStreamSink> PlatSoundMakeNullSink() {
  return std::unique_ptr<PlatSoundStreamSink>(new (std::nothrow) NullSink);
}

}  // namespace qel
