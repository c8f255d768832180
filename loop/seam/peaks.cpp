/*
 * Keeps 16-bit interleaved audio together with a pyramid of per-channel minima and maxima, so the
 * extremes of a long frame range come from a few blocks instead of each sample. FromFile decodes a
 * mono or stereo file and hands the samples to Build, which makes the levels from the bottom up,
 * each from the one below. Columns cuts a frame range into one piece per output element and asks
 * Range for each; Range clamps the piece and lets Gather combine the coarsest whole blocks with
 * finer ones at the edges.
 */
#include "loop/seam/peaks.h"

#include <algorithm>
#include <limits>

#include "audiofile/brok.h"

namespace qel::seam {
namespace {

constexpr uint64_t kFanOut = 16;  // frames per block of the first level, blocks per block above
// The neutral start for widening: the minimum is above the maximum, so the first sample or block
// merged in replaces both.
constexpr MinMax kEmpty{std::numeric_limits<int16_t>::max(), std::numeric_limits<int16_t>::min()};

void Widen(MinMax& acc, MinMax m) {
  acc.min = std::min(acc.min, m.min);
  acc.max = std::max(acc.max, m.max);
}

// The first level from interleaved samples; C the channel count (a constant where it
// matters, so the inner loops run without the stride's division).
template <int32_t C>
void FirstLevel(const int16_t* samples, uint64_t frames, int32_t channels, uint64_t blocks, MinMax* out) {
  const int32_t n = C > 0 ? C : channels;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t from = b * kFanOut;
    const uint64_t to = std::min(frames, from + kFanOut);
    for (int32_t ch = 0; ch < n; ++ch) {
      int16_t lo = kEmpty.min;
      int16_t hi = kEmpty.max;
      const int16_t* p = samples + from * static_cast<uint64_t>(n) + static_cast<uint64_t>(ch);
      for (uint64_t i = from; i < to; ++i, p += n) {
        lo = std::min(lo, *p);
        hi = std::max(hi, *p);
      }
      // Blocks are stored channel after channel, so one channel's run is contiguous and starts at
      // ch * blocks; Gather relies on this layout.
      out[static_cast<uint64_t>(ch) * blocks + b] = {lo, hi};
    }
  }
}

}  // namespace

PeakSummary PeakSummary::Build(std::vector<int16_t> interleaved, int32_t channels) {
  PeakSummary s;
  if (channels < 1 || channels > 8) return s;
  s.channels_ = channels;
  s.frames_ = interleaved.size() / static_cast<size_t>(channels);
  // Drops a trailing incomplete frame, so the sample count is exactly frames times channels.
  interleaved.resize(s.frames_ * static_cast<size_t>(channels));
  s.samples_ = std::move(interleaved);
  uint64_t size = kFanOut;
  uint64_t blocks = (s.frames_ + kFanOut - 1) / kFanOut;
  // A level needs at least two blocks, so 16 frames or fewer get none. With 1000 frames the levels
  // hold 63 and 4 blocks; the next would hold one, and the loop stops. The last block of a level
  // may cover fewer frames than the others.
  while (blocks >= 2) {
    std::vector<MinMax> level(blocks * static_cast<uint64_t>(channels));
    if (s.levels_.empty()) {
      if (channels == 1) {
        FirstLevel<1>(s.samples_.data(), s.frames_, channels, blocks, level.data());
      } else if (channels == 2) {
        FirstLevel<2>(s.samples_.data(), s.frames_, channels, blocks, level.data());
      } else {
        FirstLevel<0>(s.samples_.data(), s.frames_, channels, blocks, level.data());
      }
    } else {
      const std::vector<MinMax>& below = s.levels_.back();
      const uint64_t belowBlocks = s.levelBlocks_.back();
      for (int32_t ch = 0; ch < channels; ++ch) {
        const MinMax* in = below.data() + static_cast<uint64_t>(ch) * belowBlocks;
        MinMax* out = level.data() + static_cast<uint64_t>(ch) * blocks;
        for (uint64_t b = 0; b < blocks; ++b) {
          MinMax acc = kEmpty;
          const uint64_t to = std::min(belowBlocks, (b + 1) * kFanOut);
          for (uint64_t i = b * kFanOut; i < to; ++i) Widen(acc, in[i]);
          out[b] = acc;
        }
      }
    }
    s.levels_.push_back(std::move(level));
    s.levelBlocks_.push_back(blocks);
    size *= kFanOut;
    blocks = (s.frames_ + size - 1) / size;
  }
  return s;
}

PeakSummary PeakSummary::FromFile(const std::string& path) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  if (h == nullptr) return {};
  const int32_t channels = BROK_GetNumChannels(h);
  const int32_t frames = BROK_GetNumSamples(h);
  if (channels < 1 || channels > 2 || frames <= 0) {
    BROK_Close(h);
    return {};
  }
  // In pieces that stay in the cache, interleaved straight into the summary's samples.
  constexpr int32_t kPiece = 16384;
  std::vector<int16_t> ch0(kPiece);
  std::vector<int16_t> ch1(kPiece);
  // The widening to size_t comes before the multiplication, which could overflow in 32 bits.
  std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  size_t done = 0;
  while (done < static_cast<size_t>(frames)) {
    const auto want = static_cast<int32_t>(std::min<size_t>(kPiece, static_cast<size_t>(frames) - done));
    const int32_t got = BROK_ReadFrames(h, ch0.data(), channels == 2 ? ch1.data() : nullptr, want);
    if (got <= 0) break;
    int16_t* out = samples.data() + done * static_cast<size_t>(channels);
    if (channels == 1) {
      std::copy(ch0.begin(), ch0.begin() + got, out);
    } else {
      for (int32_t i = 0; i < got; ++i) {
        out[2 * i] = ch0[static_cast<size_t>(i)];
        out[2 * i + 1] = ch1[static_cast<size_t>(i)];
      }
    }
    done += static_cast<size_t>(got);
    if (got < want) break;
  }
  BROK_Close(h);
  // After a short or failed read only the decoded frames stay; otherwise the zero-filled rest
  // would count as silence.
  samples.resize(done * static_cast<size_t>(channels));
  return Build(std::move(samples), channels);
}

// Merges frames from..to (exclusive) into acc, using only the lowest given number of levels. The
// coarsest level with a whole block inside the range covers the middle, and the two edges recurse
// with fewer levels, down to raw samples. With levels of 16 and 256 frames, 10..300 holds no whole
// 256-block; 16-blocks 1 to 17 cover 16..288, and samples cover 10..16 and 288..300.
void PeakSummary::Gather(int32_t channel, uint64_t from, uint64_t to, size_t levels, MinMax& acc) const {
  if (from >= to) return;
  uint64_t size = kFanOut;
  for (size_t k = 1; k < levels; ++k) size *= kFanOut;
  for (size_t k = levels; k > 0; --k, size /= kFanOut) {
    const uint64_t a = (from + size - 1) / size;
    // Rounding down leaves out a partly covered last block, whose extremes could come from frames
    // beyond the range.
    const uint64_t b = to / size;
    if (a >= b) continue;
    const uint64_t blocks = levelBlocks_[k - 1];
    const MinMax* level = levels_[k - 1].data() + static_cast<uint64_t>(channel) * blocks;
    for (uint64_t i = a; i < b; ++i) Widen(acc, level[i]);
    Gather(channel, from, a * size, k - 1, acc);
    Gather(channel, b * size, to, k - 1, acc);
    return;
  }
  const auto n = static_cast<uint64_t>(channels_);
  const int16_t* p = samples_.data() + from * n + static_cast<uint64_t>(channel);
  for (uint64_t i = from; i < to; ++i, p += n) Widen(acc, {*p, *p});
}

MinMax PeakSummary::Range(int32_t channel, uint64_t firstFrame, uint64_t frameCount) const {
  if (channel < 0 || channel >= channels_ || firstFrame >= frames_ || frameCount == 0) return {};
  // Clamps by the frames remaining, so a huge frameCount cannot wrap the sum.
  const uint64_t to = firstFrame + std::min(frameCount, frames_ - firstFrame);
  MinMax acc = kEmpty;
  Gather(channel, firstFrame, to, levels_.size(), acc);
  return acc;
}

void PeakSummary::Columns(int32_t channel, uint64_t firstFrame, uint64_t frameCount, std::span<MinMax> out) const {
  const uint64_t columns = out.size();
  for (uint64_t c = 0; c < columns; ++c) {
    const uint64_t from = firstFrame + c * frameCount / columns;
    uint64_t to = firstFrame + (c + 1) * frameCount / columns;
    // With more columns than frames a piece can be empty, so it takes one frame: 3 frames over 6
    // columns give frames 0, 0, 1, 1, 2, 2.
    if (to <= from) to = from + 1;
    out[c] = Range(channel, from, to - from);
  }
}

}  // namespace qel::seam
