// For the helper's own tests only: makes the random part of temporary names predictable,
// so a test can plant files and links where the next name will be, and counts the outputs
// open.
#pragma once

#include <cstdint>

namespace qel {

// Null restores the system's random source.
void PlatOutFileSetNameSourceForTest(uint64_t (*source)());

// Outputs open now in this process.
int PlatOutFileLiveCountForTest();

}  // namespace qel
