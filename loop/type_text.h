// The "Type" text the programs' lists show for a wave file ("44KHz STEREO", " 8KHz MONO"),
// which the loop rules read back (RONDO_MinLoopLength). One definition for every list.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// The type of a file the reader refused.
inline constexpr char kTypeTextUnknown[] = "Unknown";

// Whole kilohertz (truncated, two columns wide), then MONO for one channel and STEREO for
// more.
std::string WaveTypeText(int64_t sampleRate, int32_t channels);

}  // namespace qel
