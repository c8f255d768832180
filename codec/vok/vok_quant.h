// Internal to the VOK encoder: the block quantiser, kept in a header so the tests can
// check it against the plain definition for every block scale.
#pragma once

#include <array>
#include <cstdint>

namespace qel::vok {

inline int32_t Clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The sample code of a residual r is defined in double precision:
//   t = clamp16(trunc(r * v)), code = (t +- 2340) / 4681 toward zero.
// For a fixed inverse scale v this is an odd step function of r, so the encoder finds
// once per block the smallest |r| that reaches each code 1..7 and then only compares
// integers per sample. The result is identical to the double arithmetic:
//   |code| >= k  <=>  trunc(|r| * v) >= m_k  <=>  |r| * v >= m_k,  m_k = 4681 k - 2340,
// (m_k <= 30427, below either clamp bound), and the product is monotone in |r|.
// Since v >= 32767 / 32768 every threshold is at most 30428, so an unclamped |r| above
// 32767 gets code 7 exactly as its clamped value does.
struct CodeThresholds {
  std::array<int32_t, 7> minMagnitude{};  // entry k-1: smallest |r| whose code is >= k
};

inline bool ReachesCode(int32_t magnitude, double inverseScale, int32_t k) {
  return static_cast<double>(magnitude) * inverseScale >= static_cast<double>(4681 * k - 2340);
}

inline CodeThresholds MakeCodeThresholds(double inverseScale) {
  CodeThresholds th;
  for (int32_t k = 1; k <= 7; ++k) {
    auto guess = static_cast<int32_t>(static_cast<double>(4681 * k - 2340) / inverseScale);
    if (guess > 40000) guess = 40000;
    if (guess < 0) guess = 0;
    // The guess is off by at most a unit or two; settle it with the defining product.
    while (guess > 0 && ReachesCode(guess - 1, inverseScale, k)) --guess;
    while (!ReachesCode(guess, inverseScale, k) && guess < 40000) ++guess;
    th.minMagnitude[static_cast<size_t>(k - 1)] = guess;
  }
  return th;
}

// Magnitude of the code (0..7) for |r|.
inline int32_t CodeMagnitude(const CodeThresholds& th, int32_t magnitude) {
  int32_t code = 0;
  for (int32_t k = 0; k < 7; ++k) code += magnitude >= th.minMagnitude[static_cast<size_t>(k)] ? 1 : 0;
  return code;
}

// The block scale from the largest analysis residual R, and the inverse scale v.
inline int32_t ScaleFromResidual(int32_t largest) {
  int32_t scale = (largest - 1) / 7 + 1;
  return scale < 1 ? 1 : (scale > 4096 ? 4096 : scale);
}
inline double InverseScaleFromResidual(int32_t largest) {
  return largest == 0 ? 32767.0 : 32767.0 / static_cast<double>(largest);
}

}  // namespace qel::vok
