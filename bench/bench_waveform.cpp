// bench-deps: qel_qtcommon qel_seam
// Draws a 10-minute stereo 44.1 kHz file's waveform: the whole file across a 1600-pixel
// view (what the loop dialog and the player show first), a zoomed view of one second, and
// building the peak summary from the samples. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/qtcommon/waveform_view.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int64_t kFrames = int64_t{kRate} * 600;

std::vector<int16_t> TenMinutes() {
  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * 2);
  uint32_t x = 1;
  for (int16_t& s : samples) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int16_t>(x >> 16);
  }
  return samples;
}

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_waveform";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

std::shared_ptr<const qel::seam::PeakSummary> Summary() {
  static auto summary = std::make_shared<const qel::seam::PeakSummary>(qel::seam::PeakSummary::Build(TenMinutes(), 2));
  return summary;
}

void BM_BuildSummary(benchmark::State& state) {
  const std::vector<int16_t> samples = TenMinutes();
  for (auto _ : state) {
    auto summary = qel::seam::PeakSummary::Build(samples, 2);
    benchmark::DoNotOptimize(summary.Frames());
  }
}
BENCHMARK(BM_BuildSummary)->Unit(benchmark::kMillisecond);

void DrawAt(benchmark::State& state, double framesPerPixel) {
  App();
  qel::qtui::WaveformView view;
  view.resize(1600, 300);
  view.SetSummary(Summary());
  view.AddMarker("Begin", kFrames / 3);
  view.AddMarker("End", kFrames / 2);
  view.SetRegion(kFrames / 3, kFrames / 2);
  if (framesPerPixel > 0) {
    view.SetFramesPerPixel(framesPerPixel);
    view.CenterOn(kFrames / 2);
  }
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_DrawWholeFile(benchmark::State& state) { DrawAt(state, 0); }
BENCHMARK(BM_DrawWholeFile)->Unit(benchmark::kMillisecond);

void BM_DrawOneSecond(benchmark::State& state) { DrawAt(state, kRate / 1600.0); }
BENCHMARK(BM_DrawOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
