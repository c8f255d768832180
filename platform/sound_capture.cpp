// The capture back end: what would be heard goes to the caller's sink (a WAV writer), one
// 1/60 s tick per PlatSoundAdvanceTick, so a render runs as fast as the machine allows and
// gives the same frames every run.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_backend.h"

namespace qel {

namespace {

constexpr int32_t kTicksPerSecond = 60;

// Frames in tick `tick` (from 0): the carried fraction makes every `rate` ticks / 60 add
// up to exactly `rate` frames per second.
int64_t FramesInTick(int64_t tick, int32_t rate) {
  return (tick + 1) * rate / kTicksPerSecond - tick * rate / kTicksPerSecond;
}

class CaptureSink final : public PlatSoundStreamSink {
 public:
  int32_t Open(const PlatSoundDeviceConfig& config, int32_t* rate) override {
    if (config.sink.write == nullptr) return kPlatSoundErrParam;
    if (*rate == 0) *rate = kPlatSoundDefaultRate;
    rate_ = *rate;
    try {
      tickOut_.resize(static_cast<size_t>(FramesInTick(0, rate_) + 1) * kPlatSoundOutChannels);
    } catch (const std::bad_alloc&) {
      return kPlatSoundErrNoMemory;
    }
    sink_ = config.sink;
    return kPlatSoundOk;
  }

  int32_t Start(PlatSoundMixer* mixer) override {
    mixer_ = mixer;
    return kPlatSoundOk;
  }

  void Stop() override {}

  void Close() override { Finish(); }

  int32_t AdvanceTick() override {
    const int64_t frames = FramesInTick(ticks_, rate_);
    ++ticks_;
    mixer_->Mix(tickOut_.data(), frames);
    if (sinkFailed_ || sink_.write == nullptr) return kPlatSoundErrSink;
    if (sink_.write(sink_.context, tickOut_.data(), static_cast<int32_t>(frames)) != 0) {
      sinkFailed_ = true;  // later ticks would leave a gap; keep saying so
      return kPlatSoundErrSink;
    }
    return kPlatSoundOk;
  }

  int32_t Finish() override {
    if (sink_.write == nullptr) return sinkFailed_ ? kPlatSoundErrSink : kPlatSoundOk;
    const bool closed = sink_.close == nullptr || sink_.close(sink_.context) == 0;
    sink_ = {};
    if (!closed) sinkFailed_ = true;
    return sinkFailed_ ? kPlatSoundErrSink : kPlatSoundOk;
  }

 private:
  // The caller's until the device exists: a device whose creation failed is deleted
  // without Close, so this is never closed then.
  PlatSoundSink sink_;
  PlatSoundMixer* mixer_ = nullptr;
  int32_t rate_ = kPlatSoundDefaultRate;
  int64_t ticks_ = 0;
  std::vector<int16_t> tickOut_;
  bool sinkFailed_ = false;
};

}  // namespace

std::unique_ptr<PlatSoundStreamSink> PlatSoundMakeCaptureSink() {
  return std::unique_ptr<PlatSoundStreamSink>(new (std::nothrow) CaptureSink);
}

}  // namespace qel
