// Phrases: the first track's markers cut its time line into phrases that cover it from
// sample 0 to its end without gaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::maker {

struct Phrase {
  uint32_t start = 0;   // sample frame
  uint32_t length = 0;  // sample frames
};

// Most phrases an encoding accepts.
inline constexpr int kMaxPhrases = 359;

// What the marker scan of the first track found.
struct MarkerScan {
  uint32_t loopStart = 0;              // marker slot 0
  uint32_t loopEnd = 0;
  std::vector<uint32_t> cueStarts;     // starts of the cue markers, any order
};

// Boundaries: a loop start that is not 0 (with the loop end when it is not the file's
// end), else a loop end alone, else every cue marker not at 0, the end or the end - 1.
// Boundaries outside the file and repeated ones are dropped, so no phrase is empty.
std::vector<Phrase> PhrasesFromMarkers(const MarkerScan& scan, uint32_t totalSamples);

// Scans the file's markers (loop analysis) and applies PhrasesFromMarkers.
MarkerScan ScanMarkers(const std::string& path);
std::vector<Phrase> ComputePhrases(const std::string& path, uint32_t totalSamples);

// The phrase dialog's lines: "Filename : ...", "Number of Phrase(s) : %d",
// "Total sample : ...", then a table of "Phrase No.", "Begin Sample", "Length".
std::string PhraseTableText(const std::string& fileName, uint32_t totalSamples, const std::vector<Phrase>& phrases);

}  // namespace qel::maker
