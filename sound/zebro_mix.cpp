#include "sound/zebro_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::zebro {

namespace {

// Frames per block: the inputs of one block stay in the first-level cache, and the
// fixed trip count lets the compiler vectorise the inner loops.
constexpr int kBlock = 256;

}  // namespace

float SendLevelFromDb(double db) {
  if (db >= 0.0) return 1.0f;
  if (!(db > -96.3296)) return 0.0f;  // a NaN too
  return static_cast<float>(std::pow(10.0, db * 0.05));
}

FoldLevels FoldDown(const std::array<float, kOutChannels>& send) {
  const float left = send[0] + kFoldLevel * send[2] + kFoldLevel * send[4];
  const float right = send[1] + kFoldLevel * send[2] + kFoldLevel * send[5];
  return FoldLevels{std::min(left, 1.0f), std::min(right, 1.0f), std::min((left + right) / 2.0f, 1.0f)};
}

void MixInterleaved(const MixPlan& plan, const uint8_t* const* inputs, int64_t frames, uint8_t* out) {
  // Which inputs the plan reads, so each is copied once per block.
  bool read[kMaxInputs] = {};
  bool anySilent = false;
  for (int c = 0; c < kOutChannels; ++c) {
    anySilent = anySilent || plan.termCount[c] == 0;
    for (int t = 0; t < plan.termCount[c]; ++t) read[plan.terms[c][t].input] = true;
  }
  alignas(32) int16_t in[kMaxInputs][kBlock];
  alignas(32) int32_t acc[kBlock];
  alignas(32) int16_t block[kBlock * kOutChannels];
  for (int64_t done = 0; done < frames; done += kBlock) {
    const int n = static_cast<int>(std::min<int64_t>(kBlock, frames - done));
    for (int i = 0; i < kMaxInputs; ++i) {
      if (!read[i]) continue;
      std::memcpy(in[i], inputs[i] + done * 2, static_cast<size_t>(n) * 2);
      // A short last block: the tail is mixed too (the loops keep their fixed length)
      // but never written out.
      if (n < kBlock) std::memset(in[i] + n, 0, static_cast<size_t>(kBlock - n) * 2);
    }
    // A silent channel is all zeros (what its empty sum clamps to): cleared once here,
    // then only the channels with terms are summed.
    if (anySilent) std::memset(block, 0, sizeof block);
    for (int c = 0; c < kOutChannels; ++c) {
      if (plan.termCount[c] == 0) continue;
      {
        const int16_t* src = in[plan.terms[c][0].input];
        const int32_t factor = plan.terms[c][0].factor;
        for (int f = 0; f < kBlock; ++f) acc[f] = src[f] * factor;
      }
      for (int t = 1; t < plan.termCount[c]; ++t) {
        const int16_t* src = in[plan.terms[c][t].input];
        const int32_t factor = plan.terms[c][t].factor;
        for (int f = 0; f < kBlock; ++f) acc[f] += src[f] * factor;
      }
      for (int f = 0; f < kBlock; ++f) block[f * kOutChannels + c] = ClampSum(acc[f]);
    }
    std::memcpy(out + done * kOutChannels * 2, block, static_cast<size_t>(n) * kOutChannels * 2);
  }
}

}  // namespace qel::zebro
