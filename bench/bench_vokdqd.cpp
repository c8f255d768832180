// bench-deps: qel_vok qel_runtime
// VOK decoder throughput through DQ ring buffers, as playback drives it: feed the stream
// into the input ring, run the server, drain the output rings. Reports decoded samples
// per second per channel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/vok/vokdqd.h"
#include "codec/vok/vokenc.h"
#include "runtime/dqrbf.h"

namespace {

// Measures VOK decoding on a stream that is first encoded in memory from sine tones. MakeStream
// brings the ring and encoder libraries up and down itself, so it runs before the decoder's own
// setup. One decoder handle and its rings then serve all iterations: each pass clears the rings,
// restarts the handle, and alternates feeding, stepping and draining until the decoder leaves its
// header and decode states.
constexpr int32_t kRing = 16384;
constexpr int32_t kExtra = 192;
constexpr uint32_t kSamples = 1 << 19;  // per channel

// Encodes a test stream once with VOKENC.
std::vector<uint8_t> MakeStream(int channels, const char* key) {
  static uint8_t mem[3][kRing + kExtra];
  DQRBF_Init();
  VOKENC_Init();
  DqHandle in[2] = {DQRBF_Create(mem[0], kRing, kExtra), DQRBF_Create(mem[1], kRing, kExtra)};
  DqHandle out = DQRBF_Create(mem[2], kRing, kExtra);
  VokEncHandle* h = VOKENC_Create(channels, in, out);
  VOKENC_SetKeyString(h, key);
  VOKENC_SetTotalSamples(h, kSamples);
  VOKENC_Start(h);
  std::vector<uint8_t> stream;
  uint32_t fed = 0;
  // The end depends on the total set above, not on the feed: fed is only the time base of the
  // tones.
  while (VOKENC_GetStatus(h) < VOKENC_STAT_END) {
    for (int ch = 0; ch < channels; ++ch) {
      DqChunk c{};
      // 2048 bytes are 1024 samples, the amount fed advances by per pass.
      DQ_TakeChunk(in[ch], DQ_LANE_FREE, 2048, &c);
      auto* s = reinterpret_cast<int16_t*>(c.data);
      for (int32_t i = 0; i < c.len / 2; ++i) {
        const double t = (fed + static_cast<uint32_t>(i)) / 44100.0;
        // The second channel gets 330 Hz instead of 220. The peaks add up to at most 13000, well
        // inside 16 bits.
        s[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (220.0 + 110 * ch) * t) + 4000 * std::sin(2 * M_PI * 1500 * t));
      }
      DQ_PassChunk(in[ch], DQ_LANE_DATA, &c);
    }
    fed += 1024;
    VOKENC_ExecServer();
    while (DQ_LaneBytes(out, DQ_LANE_DATA) > 0) {
      DqChunk c{};
      DQ_TakeChunk(out, DQ_LANE_DATA, 4096, &c);
      stream.insert(stream.end(), c.data, c.data + c.len);
      DQ_PassChunk(out, DQ_LANE_FREE, &c);
    }
  }
  // The encoder goes before the rings it uses, and the ring library is finished last.
  VOKENC_Destroy(h);
  for (DqHandle d : {in[0], in[1], out}) DQ_Destroy(d);
  VOKENC_Finish();
  DQRBF_Finish();
  return stream;
}

void DecodeVok(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const char* key = state.range(1) != 0 ? "bench key" : "";
  // The same key string goes to the encoder here and to the decoder below, so the two match.
  const std::vector<uint8_t> stream = MakeStream(channels, key);
  static uint8_t inMem[kRing + kExtra];
  static uint8_t outMem[2][kRing + kExtra];
  DQRBF_Init();
  VOKDQD_Init();
  DqHandle in = DQRBF_Create(inMem, kRing, kExtra);
  DqHandle outs[2] = {DQRBF_Create(outMem[0], kRing, kExtra), DQRBF_Create(outMem[1], kRing, kExtra)};
  VokDecHandle* h = VOKDQD_Create(in, channels, outs);
  VOKDQD_SetKeyString(h, key);
  int64_t samples = 0;
  for (auto _ : state) {
    // Empties what the last pass left, so the restarted decoder meets the stream header first.
    for (DqHandle d : {in, outs[0], outs[1]}) DQ_Clear(d);
    VOKDQD_Start(h);
    size_t fed = 0;
    while (VOKDQD_GetStat(h) == VOKDQD_STAT_HEADER || VOKDQD_GetStat(h) == VOKDQD_STAT_DECODE) {
      DqChunk c{};
      // The minimum is taken before the cast, so the request fits 32 bits. At the end of the
      // stream it is 0 and nothing is passed on.
      DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(std::min<size_t>(4096, stream.size() - fed)), &c);
      if (c.len > 0) {
        std::memcpy(c.data, stream.data() + fed, static_cast<size_t>(c.len));
        fed += static_cast<size_t>(c.len);
        DQ_PassChunk(in, DQ_LANE_DATA, &c);
      }
      VOKDQD_ExecServer();
      for (int ch = 0; ch < channels; ++ch) {
        // Repeats because one chunk need not cover all the data waiting. In mono the second ring
        // exists but is not read.
        while (DQ_LaneBytes(outs[ch], DQ_LANE_DATA) > 0) {
          DQ_TakeChunk(outs[ch], DQ_LANE_DATA, kRing, &c);
          benchmark::DoNotOptimize(c.data[0]);
          DQ_PassChunk(outs[ch], DQ_LANE_FREE, &c);
        }
      }
    }
    samples += VOKDQD_GetDecodedSamples(h);
  }
  VOKDQD_Destroy(h);
  for (DqHandle d : {in, outs[0], outs[1]}) DQ_Destroy(d);
  VOKDQD_Finish();
  DQRBF_Finish();
  state.counters["samples_per_channel"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

}  // namespace

// The last two cases differ only in the key, so their gap shows what it costs.
BENCHMARK(DecodeVok)->Args({1, 0})->Args({2, 0})->Args({2, 1})->ArgNames({"channels", "key"})->Unit(benchmark::kMillisecond);
