// Pieces of the VEM decoder that tests check on their own.
#pragma once

#include <cstdint>

namespace qel::vem {

// A windowed sum (window scaled by 2^31) to a 16-bit sample: the top 16 bits of the
// truncated 32-bit value, saturated at both ends.
inline int16_t PcmFromWindowedSum(float sum) {
  if (sum >= 2147483648.0f) return 32767;
  if (sum < -2147483648.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(sum) >> 16);
}

}  // namespace qel::vem
