// bench-deps: qel_vun qel_runtime
// Throughput of the VUN multiplexer alone: 8 stereo tracks of 60 s at 44100 Hz, already
// encoded (stand-in VOK streams), fed through ring buffers as room allows and
// interleaved into one file in memory. Reports the bytes of VUN output per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/vun/mux_rig.h"

namespace {

void BM_Mux8Stereo60s(benchmark::State& state) {
  constexpr int kTracks = 8;
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kSamples = kRate * 60;
  std::vector<std::vector<uint8_t>> streams;
  for (int t = 0; t < kTracks; ++t) streams.push_back(vuntest::FakeVok(2, kSamples, kRate, static_cast<uint8_t>(t)));
  size_t bytes = 0;
  for (auto _ : state) {
    vuntest::MuxRig rig(kTracks);
    rig.Configure(std::vector<int>(kTracks, 2), kRate, {kSamples});
    for (int t = 0; t < kTracks; ++t) rig.Queue(t, streams[t]);
    VUNDQE_Start(rig.mux());
    if (!rig.Run()) state.SkipWithError("multiplexer did not finish");
    bytes = rig.file().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Mux8Stereo60s)->Unit(benchmark::kMillisecond);

}  // namespace
