// bench-deps: qel_sound qel_runtime qel_platform
// The renderer's integer mix: 32 mono inputs into six interleaved channels. Reports
// frames per second and the multiple of real time at 48 kHz on one core. Two send
// matrices: every input to every channel (the worst case), and the pan law's share (each
// input to at most front left, front right and centre).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <vector>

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

}  // namespace
