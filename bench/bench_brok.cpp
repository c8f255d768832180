// bench-deps: qel_audiofile qel_runtime
// Reads a 10-minute stereo 48 kHz 16-bit WAV frame by frame through BROK_ReadFrame.
// The file is BROK_BENCH_WAV when set (bench/brok_vs_sox.sh passes the file it also
// hands to sox), else one generated in the temporary folder on first use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audiofile/brok.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kFrames = kRate * 600;

std::string BenchFile() {
  if (const char* given = std::getenv("BROK_BENCH_WAV")) return given;
  std::string path = (std::filesystem::temp_directory_path() / "qel_bench_brok_10min.wav").string();
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != 44 + uint64_t{kFrames} * 4) {
    BrokHandle w = BROK_CreateWrite(path.c_str(), kRate, 2, 16, kFrames);
    if (w == nullptr) std::abort();
    uint32_t x = 1;
    for (int32_t i = 0; i < kFrames; ++i) {
      x = x * 1664525u + 1013904223u;
      BROK_WriteFrame(w, static_cast<int16_t>(x >> 16), static_cast<int16_t>(x));
    }
    BROK_Close(w);
  }
  return path;
}

void BM_ReadFrame10MinStereo(benchmark::State& state) {
  const std::string path = BenchFile();
  int64_t frames = 0;
  for (auto _ : state) {
    BrokHandle h = BROK_OpenRead(path.c_str());
    if (h == nullptr) {
      state.SkipWithError("cannot open the benchmark file");
      return;
    }
    const int32_t n = BROK_GetNumSamples(h);
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      int16_t a, b;
      BROK_ReadFrame(h, &a, &b);
      sum += a ^ b;
    }
    benchmark::DoNotOptimize(sum);
    BROK_Close(h);
    frames += n;
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * 4);
}
// Process CPU time includes the read-ahead worker; real time is what a user waits.
BENCHMARK(BM_ReadFrame10MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
