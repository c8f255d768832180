// The renderer's integer mix: up to 32 mono 16-bit inputs into six interleaved output
// channels, each through a 10-bit fixed-point factor, summed in 32 bits and clamped.
// Internal to the renderer; tests and the benchmark reach it directly.
#pragma once

#include <array>
#include <cstdint>

namespace qel::zebro {

inline constexpr int kMaxInputs = 32;
inline constexpr int kOutChannels = 6;  // front L, front R, centre, LFE, back L, back R
inline constexpr float kFoldLevel = 0.70794576f;  // -3 dB

// Linear send level for a level in dB: 0 dB and above give 1.0, -96.3296 dB and below 0.
float SendLevelFromDb(double db);

// Fold-down levels of one input from its six send levels.
struct FoldLevels {
  float left;
  float right;
  float mono;
};
FoldLevels FoldDown(const std::array<float, kOutChannels>& send);

// Integer part of level * 1024: the factor a sample is multiplied by.
inline int32_t MixFactor(float level) { return static_cast<int32_t>(level * 1024.0f); }

// A sum of factored samples as one output sample: sums of 2^25 and above give 32767,
// below -2^25 give -32768, the rest are shifted down by 10 bits.
inline int16_t ClampSum(int32_t sum) {
  constexpr int32_t kLimit = 1 << 25;
  if (sum >= kLimit) return 32767;
  if (sum < -kLimit) return -32768;
  return static_cast<int16_t>(sum >> 10);
}

// Factors of one mix call, per output channel. A channel with no entries is silent; an
// input whose factor is 0 is left out of its channel's list.
struct MixPlan {
  struct Term {
    int32_t input;
    int32_t factor;
  };
  std::array<std::array<Term, kMaxInputs>, kOutChannels> terms{};
  std::array<int32_t, kOutChannels> termCount{};

  void Add(int channel, int input, int32_t factor) {
    if (factor != 0) terms[channel][termCount[channel]++] = Term{input, factor};
  }
};

// Mixes `frames` frames. inputs[i] points at that input's native-order 16-bit samples
// (any alignment); only the inputs the plan names are read. out receives frames * 6
// native-order 16-bit samples, interleaved (any alignment).
void MixInterleaved(const MixPlan& plan, const uint8_t* const* inputs, int64_t frames, uint8_t* out);

}  // namespace qel::zebro
