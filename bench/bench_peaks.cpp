// bench-deps: qel_seam qel_vok qel_audiofile qel_loop qel_runtime
// Peak summary of a 10-minute stereo 48 kHz sound: building it once (from samples in
// memory, and from a WAV file), and drawing 1920 columns at the whole-file zoom and zoomed in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "audiofile/brok.h"
#include "loop/seam/peaks.h"

namespace {

constexpr uint64_t kFrames = 10ull * 60 * 48000;

std::vector<int16_t> Sound() {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-500, 500);
  std::vector<int16_t> x(kFrames * 2);
  for (uint64_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    x[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 220.0 * t) + noise(rng));
    x[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330.0 * t) + noise(rng));
  }
  return x;
}

void BuildSummary(benchmark::State& state) {
  const std::vector<int16_t> sound = Sound();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int16_t> copy = sound;  // moved in: the copy is not the summary's work
    state.ResumeTiming();
    const qel::seam::PeakSummary s = qel::seam::PeakSummary::Build(std::move(copy), 2);
    benchmark::DoNotOptimize(s.Frames());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BuildSummary)->Unit(benchmark::kMillisecond);

// The same from a WAV file: the wave reader's time included.
void SummaryFromFile(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "bench_peaks.wav").string();
  {
    const std::vector<int16_t> sound = Sound();
    BrokHandle h = BROK_CreateWrite(path.c_str(), 48000, 2, 16, static_cast<int32_t>(kFrames));
    std::vector<int16_t> l(kFrames), r(kFrames);
    for (uint64_t i = 0; i < kFrames; ++i) {
      l[i] = sound[2 * i];
      r[i] = sound[2 * i + 1];
    }
    BROK_WriteFrames(h, l.data(), r.data(), static_cast<int32_t>(kFrames));
    BROK_Close(h);
  }
  for (auto _ : state) {
    const qel::seam::PeakSummary s = qel::seam::PeakSummary::FromFile(path);
    if (s.Frames() != kFrames) state.SkipWithError("the file did not read back");
    benchmark::DoNotOptimize(s.Frames());
  }
  std::remove(path.c_str());
}
BENCHMARK(SummaryFromFile)->Unit(benchmark::kMillisecond);

void DrawColumns(benchmark::State& state) {
  const qel::seam::PeakSummary s = qel::seam::PeakSummary::Build(Sound(), 2);
  const auto count = static_cast<uint64_t>(state.range(0));
  std::vector<qel::seam::MinMax> out(1920);
  for (auto _ : state) {
    for (int32_t ch = 0; ch < 2; ++ch) s.Columns(ch, 12345, count, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(DrawColumns)
    ->Arg(static_cast<int64_t>(kFrames - 12345))
    ->Arg(480000)
    ->Arg(4800)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
