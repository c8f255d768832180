#pragma once

#include <cstdint>

namespace qel {

// 1024 positive 15-bit values; entries 0..255 double as the character factors.
extern const int16_t kWupTable[1024];

}  // namespace qel
