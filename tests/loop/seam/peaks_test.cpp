// The peak summary against a plain scan of the samples: every column of several widths,
// over the whole sound and over zoomed-in ranges that start and end off the block grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "loop/seam/peaks.h"

namespace {

using qel::seam::MinMax;
using qel::seam::PeakSummary;

// The reference the summary is held to: reads every interleaved sample of channel ch in the
// half-open frame range from..to. A range running past the last frame is cut there, and one with
// nothing left gives a default MinMax.
MinMax Scan(const std::vector<int16_t>& x, int32_t channels, int32_t ch, uint64_t from, uint64_t to) {
  const uint64_t frames = x.size() / static_cast<size_t>(channels);
  to = std::min(to, frames);
  if (from >= to) return {};
  // Inverted extremes, so the first sample replaces both; the check above guarantees at least one
  // sample.
  MinMax m{32767, -32768};
  for (uint64_t i = from; i < to; ++i) {
    const int16_t s = x[i * static_cast<uint64_t>(channels) + static_cast<uint64_t>(ch)];
    m.min = std::min(m.min, s);
    m.max = std::max(m.max, s);
  }
  return m;
}

TEST(PeakSummary, ColumnsMatchAPlainScan) {
  std::mt19937 rng(99);
  for (int32_t channels : {1, 2, 3}) {
    // Not a multiple of any block size; a few isolated peaks a coarse level must not lose.
    const uint64_t frames = 70001 + static_cast<uint64_t>(channels);
    std::vector<int16_t> x(frames * static_cast<uint64_t>(channels));
    std::uniform_int_distribution<int> quiet(-3000, 3000);
    for (auto& s : x) s = static_cast<int16_t>(quiet(rng));
    // Multiplying by the channel count puts this peak and the next in channel 0; the third lands
    // on the last channel's final sample.
    x[12345 * static_cast<uint64_t>(channels)] = 32767;
    x[65535 * static_cast<uint64_t>(channels)] = -32768;
    x[frames * static_cast<uint64_t>(channels) - 1] = 31000;
    const PeakSummary summary = PeakSummary::Build(x, channels);
    ASSERT_EQ(summary.Channels(), channels);
    ASSERT_EQ(summary.Frames(), frames);
    struct View {
      uint64_t first, count;
    };
    // The view at frames - 10 asks for 50 frames, so 40 of them lie past the end and their columns
    // must match an empty scan.
    for (const View v : {View{0, frames}, View{12340, 17}, View{15, 4096 * 3 + 7}, View{65530, 9},
                         View{frames - 100, 100}, View{frames - 10, 50}, View{255, 65537}}) {
      for (size_t columns : {size_t{1}, size_t{7}, size_t{640}, size_t{1920}, size_t{100003}}) {
        std::vector<MinMax> out(columns);
        for (int32_t ch = 0; ch < channels; ++ch) {
          summary.Columns(ch, v.first, v.count, out);
          for (size_t c = 0; c < columns; ++c) {
            // Each column ends where the next begins, so no frame is skipped: 17 frames from 12340
            // in 7 columns start with 12340-12342, then 12342-12344.
            const uint64_t from = v.first + c * v.count / columns;
            uint64_t to = v.first + (c + 1) * v.count / columns;
            // With more columns than frames the division can give an empty column, as 17 frames
            // over 640 columns do; it then shows the one frame at its start.
            if (to <= from) to = from + 1;
            const MinMax want = Scan(x, channels, ch, from, to);
            ASSERT_EQ(out[c].min, want.min) << "channels " << channels << " view " << v.first << "+" << v.count
                                            << " columns " << columns << " column " << c;
            ASSERT_EQ(out[c].max, want.max) << "column " << c;
          }
        }
      }
    }
  }
}

TEST(PeakSummary, EmptyAndOutOfRange) {
  const PeakSummary none = PeakSummary::Build({}, 2);
  // Filled with 5 so that the zeros checked below must have been written by Columns.
  std::vector<MinMax> out(3, MinMax{5, 5});
  none.Columns(0, 0, 100, out);
  for (const MinMax& m : out) EXPECT_TRUE(m.min == 0 && m.max == 0);
  EXPECT_EQ(PeakSummary::Build({1, 2, 3}, 0).Channels(), 0);
  const PeakSummary one = PeakSummary::Build({-7}, 1);
  EXPECT_EQ(one.Range(0, 0, 10).min, -7);
  EXPECT_EQ(one.Range(1, 0, 10).min, 0);  // no such channel
  EXPECT_EQ(one.Range(0, 1, 10).max, 0);  // past the end
  EXPECT_EQ(PeakSummary::FromFile("/nonexistent.wav").Channels(), 0);
}

}  // namespace
