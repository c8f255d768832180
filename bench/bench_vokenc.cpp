// bench-deps: qel_vok qel_runtime
// VOK encoder throughput through DQ ring buffers, as the encode run drives it: feed 16-bit
// PCM into one input ring per channel, run the server, drain the output ring.
// Reports samples per second per channel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/vok/vokenc.h"
#include "runtime/dqrbf.h"

namespace {

// Measures VOK encoding of prepared noisy tones, one input ring per channel and one output ring.
// The PCM is made before timing starts, while creating and destroying the encoder falls inside
// each iteration. Every pass feeds all channels the same number of samples, steps the server and
// empties the output, until the status reaches the end value.
constexpr int32_t kRing = 16384;
constexpr int32_t kExtra = 128;
constexpr uint32_t kSamples = 1 << 20;  // per channel and iteration

// The seed drives both the noise and the second tone, so channels differ: seed 7 gives 337 Hz and
// seed 8 gives 338. The length is about 23.8 s at 44100 Hz.
std::vector<int16_t> Music(uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 400.0);
  std::vector<int16_t> x(kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) {
    double t = i / 44100.0;
    double v = 8000 * std::sin(2 * M_PI * 220.0 * t) + 5000 * std::sin(2 * M_PI * (330.0 + seed) * t) +
               3000 * std::sin(2 * M_PI * 1234.5 * t) * std::sin(2 * M_PI * 0.5 * t) + noise(rng);
    // The noise has no upper bound, so the clamp keeps the conversion to 16 bits defined.
    x[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return x;
}

void EncodeVok(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  std::vector<std::vector<int16_t>> pcm;
  for (int ch = 0; ch < channels; ++ch) pcm.push_back(Music(7u + static_cast<uint32_t>(ch)));
  DQRBF_Init();
  VOKENC_Init();
  static uint8_t mem[3][kRing + kExtra];
  DqHandle in[2] = {DQRBF_Create(mem[0], kRing, kExtra), DQRBF_Create(mem[1], kRing, kExtra)};
  DqHandle out = DQRBF_Create(mem[2], kRing, kExtra);
  uint64_t streamBytes = 0;
  for (auto _ : state) {
    // The rings outlive the encoder handles, so leftovers are removed before a new one is
    // attached.
    for (DqHandle d : {in[0], in[1], out}) DQ_Clear(d);
    VokEncHandle* h = VOKENC_Create(channels, in, out);
    VOKENC_SetNumChannels(h, channels);
    VOKENC_SetTotalSamples(h, kSamples);
    VOKENC_Start(h);
    uint32_t fed = 0;
    while (VOKENC_GetStatus(h) < VOKENC_STAT_END) {
      // The fullest input ring sets the amount, which keeps the channels in step. With 3000 and
      // 5000 bytes free, each gets 1500 samples; the cap of 4096 bytes allows at most 2048.
      int32_t room = 4096;
      for (int ch = 0; ch < channels; ++ch) room = std::min(room, DQ_LaneBytes(in[ch], DQ_LANE_FREE));
      // Never more than what remains, so fed stops exactly at kSamples and later passes feed
      // nothing.
      uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(room / 2), kSamples - fed);
      for (int ch = 0; ch < channels; ++ch) {
        for (uint32_t done = 0; done < count;) {
          DqChunk c{};
          // The free space may come in several pieces, so done counts samples while c.len counts
          // bytes.
          DQ_TakeChunk(in[ch], DQ_LANE_FREE, static_cast<int32_t>((count - done) * 2), &c);
          std::memcpy(c.data, pcm[static_cast<size_t>(ch)].data() + fed + done, static_cast<size_t>(c.len));
          done += static_cast<uint32_t>(c.len / 2);
          DQ_PassChunk(in[ch], DQ_LANE_DATA, &c);
        }
      }
      fed += count;
      VOKENC_ExecServer();
      // Emptied after every step so that a full output ring does not hold the encoder back.
      while (DQ_LaneBytes(out, DQ_LANE_DATA) > 0) {
        DqChunk c{};
        DQ_TakeChunk(out, DQ_LANE_DATA, 4096, &c);
        benchmark::DoNotOptimize(c.data[0]);
        streamBytes += static_cast<uint64_t>(c.len);
        DQ_PassChunk(out, DQ_LANE_FREE, &c);
      }
    }
    VOKENC_Destroy(h);
  }
  for (DqHandle d : {in[0], in[1], out}) DQ_Destroy(d);
  VOKENC_Finish();
  DQRBF_Finish();
  state.counters["samples_per_channel"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSamples, benchmark::Counter::kIsRate);
  // The sum runs over all iterations, so the rate is encoded bytes per second.
  state.counters["stream_bytes"] = benchmark::Counter(static_cast<double>(streamBytes), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(EncodeVok)->Arg(1)->ArgName("channels")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeVok)->Arg(2)->ArgName("channels")->Unit(benchmark::kMillisecond);
