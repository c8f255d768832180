// bench-deps: qel_platform
// The sound device's mixer, as the default back end's callback runs it: 32 six-channel
// buffers at 44.1 kHz folded down and resampled to a 48 kHz stereo output. Driven through
// the capture back end (the same mixing path, without PortAudio); "core_share" is the
// part of one core the mix needs to keep up in real time. Arguments: buffers, their
// frequency, and 1 to give every buffer its own frequency (rate + index: the worst case,
// one conversion per buffer instead of one per frequency).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/sound.h"

namespace {

using namespace qel;

int32_t Discard(void*, const int16_t*, int32_t) { return 0; }

void MixBuffers(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const auto bufferRate = static_cast<int32_t>(state.range(1));
  const bool spread = state.range(2) != 0;
  constexpr int32_t kOutRate = 48000;
  constexpr int32_t kFrames = 24000;  // the renderer's buffer: half a second at 48 kHz

  PlatSoundDeviceConfig config;
  config.backend = PlatSoundBackend::kCapture;
  config.outputRate = kOutRate;
  config.sink = {nullptr, &Discard, nullptr};
  PlatSoundDevice* device = nullptr;
  if (PlatSoundCreate(&config, &device) != kPlatSoundOk) {
    state.SkipWithError("no capture device");
    return;
  }
  PlatSoundBufferDesc desc;
  desc.format.channels = 6;
  desc.format.samplesPerSec = 48000;
  desc.format.blockAlign = 12;
  desc.format.avgBytesPerSec = 576000;
  desc.format.channelMask = 0x3F;
  desc.format.extensible = true;
  desc.bufferBytes = kFrames * 12;
  std::vector<int16_t> tone(static_cast<size_t>(kFrames) * 6);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(0.01 * static_cast<double>(i)));
  std::vector<PlatSoundBuffer*> buffers(static_cast<size_t>(count));
  int32_t index = 0;
  for (PlatSoundBuffer*& b : buffers) {
    PlatSoundCreateBuffer(device, &desc, &b);
    void* region = nullptr;
    int32_t bytes = 0;
    PlatSoundBufferLock(b, 0, desc.bufferBytes, &region, &bytes);
    std::copy(tone.begin(), tone.end(), static_cast<int16_t*>(region));
    PlatSoundBufferUnlock(b, region, bytes);
    PlatSoundBufferSetFrequency(b, bufferRate + (spread ? index++ : 0));
    PlatSoundBufferSetVolume(b, -1200);
    PlatSoundBufferPlayLooping(b);
  }
  for (auto _ : state) PlatSoundAdvanceTick(device);
  const double ticks = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(ticks * kOutRate / 60, benchmark::Counter::kIsRate);
  // Seconds of mixing per second of sound.
  state.counters["core_share"] =
      benchmark::Counter(ticks / 60, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (PlatSoundBuffer* b : buffers) PlatSoundBufferRelease(b);
  PlatSoundRelease(device);
}

BENCHMARK(MixBuffers)
    ->Args({32, 44100, 0})
    ->Args({32, 48000, 0})
    ->Args({1, 44100, 0})
    ->Args({32, 44100, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
