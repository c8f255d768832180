// bench-deps: qel_sound qel_runtime qel_platform
// The renderer's integer mix: 32 mono inputs into six interleaved channels. Reports
// frames per second and the multiple of real time at 48 kHz on one core. Two send
// matrices: every input to every channel (the worst case), and the pan law's share (each
// input to at most front left, front right and centre). Then one whole server tick of a
// stereo renderer on the capture device: fed with a tick of input, or starved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/sound.h"
#include "runtime/dqrbf.h"
#include "sound/zebro.h"
#include "sound/zebro_mix.h"

namespace {

using qel::zebro::kMaxInputs;
using qel::zebro::kOutChannels;

constexpr int64_t kFrames = 4096;  // one call's worth: about 85 ms at 48 kHz

void RunMix(benchmark::State& state, const qel::zebro::MixPlan& plan) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<std::vector<int16_t>> inputs(kMaxInputs, std::vector<int16_t>(kFrames));
  for (auto& input : inputs) {
    for (int16_t& s : input) s = static_cast<int16_t>(sample(rng));
  }
  std::vector<const uint8_t*> pointers;
  for (auto& input : inputs) pointers.push_back(reinterpret_cast<const uint8_t*>(input.data()));
  std::vector<uint8_t> out(kFrames * kOutChannels * 2);
  for (auto _ : state) {
    qel::zebro::MixInterleaved(plan, pointers.data(), kFrames, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime_48k"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Mix32InputsAllSends(benchmark::State& state) {
  qel::zebro::MixPlan plan;
  for (int i = 0; i < kMaxInputs; ++i) {
    for (int c = 0; c < kOutChannels; ++c) plan.Add(c, i, 1 + (i * 37 + c * 101) % 1024);
  }
  RunMix(state, plan);
}
BENCHMARK(BM_Mix32InputsAllSends);

// Pans spread over -15 .. +15: front left, front right and centre levels of the pan law.
void BM_Mix32InputsPanned(benchmark::State& state) {
  auto factor = [](int k) {
    const double level = std::cos(std::min(k, 15) * std::numbers::pi / 30.0);
    return qel::zebro::MixFactor(qel::zebro::SendLevelFromDb(20.0 * std::log10(level)));
  };
  qel::zebro::MixPlan plan;
  for (int i = 0; i < kMaxInputs; ++i) {
    const int pan = i - 15;
    plan.Add(0, i, factor(std::abs(pan + 15)));
    plan.Add(1, i, factor(std::abs(pan - 15)));
    plan.Add(2, i, factor(std::abs(pan)));
  }
  RunMix(state, plan);
}
BENCHMARK(BM_Mix32InputsPanned);

// One engine tick: a tick of input for both channels (or none), the renderer's server
// step, and the capture device mixing that tick (into a sink that drops it). Starved, the
// buffer has run dry and every tick finds nothing to mix.
void BM_ServerTick(benchmark::State& state) {
  const bool starved = state.range(0) != 0;
  constexpr int32_t kRate = 48000;
  constexpr int32_t kTickFrames = kRate / 60;
  constexpr int32_t kRingBytes = 16384;
  constexpr int32_t kExtraBytes = 192;
  DQRBF_Init();
  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kCapture;
  config.outputRate = kRate;
  config.sink.write = [](void*, const int16_t*, int32_t) { return 0; };
  qel::PlatSoundDevice* device = nullptr;
  if (qel::PlatSoundCreate(&config, &device) != qel::kPlatSoundOk) {
    state.SkipWithError("no capture device");
    DQRBF_Finish();
    return;
  }
  ZEBRO_Init(device);
  std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(kRingBytes + kExtraBytes));
  DqHandle joints[2] = {DQRBF_Create(memory[0].data(), kRingBytes, kExtraBytes),
                        DQRBF_Create(memory[1].data(), kRingBytes, kExtraBytes)};
  ZebroHandle h = nullptr;
  ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h);
  ZEBRO_SetInputs(h, 2, joints, kRingBytes / 2);
  ZEBRO_SetSfreq(h, kRate);
  ZEBRO_SetSendLevel(h, 0, 0, 0.0);
  ZEBRO_SetSendLevel(h, 1, 1, 0.0);
  const std::vector<int16_t> tick(kTickFrames, 1000);
  auto feed = [&](int32_t frames) {
    for (DqHandle j : joints) {
      for (int32_t done = 0; done < frames;) {
        DqChunk room{};
        DQ_TakeChunk(j, DQ_LANE_FREE, (frames - done) * 2, &room);
        if (room.len <= 0) break;
        std::memcpy(room.data, tick.data(), static_cast<size_t>(room.len));
        done += room.len / 2;
        DQ_PassChunk(j, DQ_LANE_DATA, &room);
      }
    }
  };
  feed(kRingBytes / 2);
  ZEBRO_Start(h);
  ZEBRO_ExecServer(h);  // starts with what the joints hold
  // Fed: the buffer fills to a full half second ahead first. Starved: it plays dry.
  for (int i = 0; i < 60; ++i) {
    if (!starved) feed(kTickFrames * 2);
    ZEBRO_ExecServer(h);
    qel::PlatSoundAdvanceTick(device);
  }
  for (auto _ : state) {
    if (!starved) feed(kTickFrames);
    ZEBRO_ExecServer(h);
    qel::PlatSoundAdvanceTick(device);
  }
  state.counters["ticks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  ZEBRO_Destroy(h);
  ZEBRO_Finish();
  for (DqHandle j : joints) DQ_Destroy(j);
  qel::PlatSoundRelease(device);
  DQRBF_Finish();
}
BENCHMARK(BM_ServerTick)->Arg(0)->Arg(1)->ArgName("starved");

}  // namespace
