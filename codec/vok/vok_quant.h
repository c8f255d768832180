// Internal to the VOK encoder: the block quantiser, kept in a header so the tests can
// check it against the plain definition for every block scale.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  const double reciprocal = 1.0 / inverseScale;
  for (int32_t k = 1; k <= 7; ++k) {
    // m_k / v is within a unit of the answer (v >= 32767 / 32768, the quotient's error
    // is a few ulps), so the threshold lies in [g - 1, g + 2]: g + 2 always reaches the
    // code and g - 2 never does. Count, without branches, the candidates that fall short.
    const auto m = static_cast<double>(4681 * k - 2340);
    const auto g = static_cast<int32_t>(m * reciprocal);
    th.minMagnitude[static_cast<size_t>(k - 1)] = g - 1 + (ReachesCode(g - 1, inverseScale, k) ? 0 : 1) +
                                                  (ReachesCode(g, inverseScale, k) ? 0 : 1) +
                                                  (ReachesCode(g + 1, inverseScale, k) ? 0 : 1);
  }
  return th;
}

// The signed code (-7..7) of a residual r. The comparisons are independent and summed
// as a flat tree: the encoder's predictor loop is one dependency chain per sample.
inline int32_t CodeOfResidual(const CodeThresholds& th, int32_t r) {
  const int32_t a = r < 0 ? -r : r;
  const auto& t = th.minMagnitude;
  const int32_t m = ((a >= t[0]) + (a >= t[1])) + ((a >= t[2]) + (a >= t[3])) + ((a >= t[4]) + (a >= t[5]) + (a >= t[6]));
  return r < 0 ? -m : m;
}

// The block scale from the largest analysis residual R, and the inverse scale v.
inline int32_t ScaleFromResidual(int32_t largest) {
  int32_t scale = (largest - 1) / 7 + 1;
  return scale < 1 ? 1 : (scale > 4096 ? 4096 : scale);
}
inline double InverseScaleFromResidual(int32_t largest) {
  return largest == 0 ? 32767.0 : 32767.0 / static_cast<double>(largest);
}

// Largest |clamp16(x[i] - ((p2 * c2) >> 12) - ((c1 * p1) >> 12))| over 32 samples, where
// p1, p2 are the two samples before x[i] (h1, h2 before the first): the analysis pass.
inline int32_t LargestAnalysisResidualPlain(const int16_t* x, int32_t h1, int32_t h2, int32_t c1, int32_t c2) {
  int32_t largest = 0;
  int32_t p1 = h1;
  int32_t p2 = h2;
  for (int32_t i = 0; i < 32; ++i) {
    const int32_t r = Clamp16(x[i] - ((p2 * c2) >> 12) - ((c1 * p1) >> 12));
    largest = largest > (r < 0 ? -r : r) ? largest : (r < 0 ? -r : r);
    p2 = p1;
    p1 = x[i];
  }
  return largest;
}

#if defined(__SSE2__)
// Eight samples at a time: 16 x 16 -> 32-bit products from the low and high halves,
// and the saturating pack is exactly the clamp to 16 bits.
// The two previous samples come from shifting registers, not from a copy on the stack: a
// 16-byte load over narrower fresh stores cannot be forwarded and waits for them.
inline int32_t LargestAnalysisResidual(const int16_t* x, int32_t h1, int32_t h2, int32_t c1, int32_t c2) {
  // Lanes 6 and 7 hold the two samples before the first eight.
  __m128i prev = _mm_set_epi16(static_cast<int16_t>(h1), static_cast<int16_t>(h2), 0, 0, 0, 0, 0, 0);
  const __m128i vc1 = _mm_set1_epi16(static_cast<int16_t>(c1));
  const __m128i vc2 = _mm_set1_epi16(static_cast<int16_t>(c2));
  __m128i vmax = _mm_setzero_si128();
  __m128i vmin = _mm_setzero_si128();
  auto shiftedProduct = [](__m128i lo, __m128i hi, bool upper) {
    return _mm_srai_epi32(upper ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi), 12);
  };
  for (int32_t i = 0; i < 32; i += 8) {
    const __m128i xi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i p1 = _mm_or_si128(_mm_slli_si128(xi, 2), _mm_srli_si128(prev, 14));
    const __m128i p2 = _mm_or_si128(_mm_slli_si128(xi, 4), _mm_srli_si128(prev, 12));
    prev = xi;
    const __m128i lo2 = _mm_mullo_epi16(p2, vc2);
    const __m128i hi2 = _mm_mulhi_epi16(p2, vc2);
    const __m128i lo1 = _mm_mullo_epi16(p1, vc1);
    const __m128i hi1 = _mm_mulhi_epi16(p1, vc1);
    const __m128i xl = _mm_srai_epi32(_mm_unpacklo_epi16(xi, xi), 16);
    const __m128i xh = _mm_srai_epi32(_mm_unpackhi_epi16(xi, xi), 16);
    const __m128i rl = _mm_sub_epi32(_mm_sub_epi32(xl, shiftedProduct(lo2, hi2, false)), shiftedProduct(lo1, hi1, false));
    const __m128i rh = _mm_sub_epi32(_mm_sub_epi32(xh, shiftedProduct(lo2, hi2, true)), shiftedProduct(lo1, hi1, true));
    const __m128i r = _mm_packs_epi32(rl, rh);
    vmax = _mm_max_epi16(vmax, r);
    vmin = _mm_min_epi16(vmin, r);
  }
  alignas(16) int16_t mx[8];
  alignas(16) int16_t mn[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(mx), vmax);
  _mm_store_si128(reinterpret_cast<__m128i*>(mn), vmin);
  int32_t largest = 0;
  for (int32_t k = 0; k < 8; ++k) {
    largest = largest > mx[k] ? largest : mx[k];
    largest = largest > -mn[k] ? largest : -mn[k];
  }
  return largest;
}
#else
inline int32_t LargestAnalysisResidual(const int16_t* x, int32_t h1, int32_t h2, int32_t c1, int32_t c2) {
  return LargestAnalysisResidualPlain(x, h1, h2, c1, c2);
}
#endif

}  // namespace qel::vok
