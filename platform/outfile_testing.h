// For the helper's own tests only: makes the random part of temporary names predictable,
// so a test can plant files and links where the next name will be.
#pragma once

#include <cstdint>

namespace qel {

// Null restores the system's random source.
void PlatOutFileSetNameSourceForTest(uint64_t (*source)());

}  // namespace qel
