/*
 * Turns the markers of a sound file into phrases and lays them out as a text table. ComputePhrases
 * joins two steps: ScanMarkers copies the marker slots into a MarkerScan, and PhrasesFromMarkers
 * picks the boundaries and cuts the time line there. The second step works on plain numbers and
 * opens no file.
 */
#include "apps/maker/maker_phrases.h"

#include <algorithm>

#include "apps/maker/maker_text.h"
#include "loop/rondo.h"

namespace qel::maker {

std::vector<Phrase> PhrasesFromMarkers(const MarkerScan& scan, uint32_t totalSamples) {
  std::vector<uint32_t> bounds;
  if (scan.loopStart != 0) {
    bounds.push_back(scan.loopStart);
    if (scan.loopEnd != totalSamples) bounds.push_back(scan.loopEnd);
  } else if (scan.loopEnd != 0 && scan.loopEnd != totalSamples) {
    bounds.push_back(scan.loopEnd);
  } else {
    for (uint32_t start : scan.cueStarts) {
      if (start != 0 && start != totalSamples && start != totalSamples - 1) bounds.push_back(start);
    }
  }
  // A marker beyond the end or a repeated one would give an empty or negative phrase.
  std::erase_if(bounds, [totalSamples](uint32_t b) { return b == 0 || b >= totalSamples; });
  // Zero goes in after the filter, which would have removed it. With 1000 samples and a loop from
  // 200 to 600 the bounds become 0, 200, 600, 1000, giving lengths 200, 400 and 400.
  bounds.push_back(0);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // The filter left no marker at or past totalSamples, so appending it after the sort keeps the
  // order.
  bounds.push_back(totalSamples);
  std::vector<Phrase> phrases;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) phrases.push_back(Phrase{bounds[i], bounds[i + 1] - bounds[i]});
  return phrases;
}

MarkerScan ScanMarkers(const std::string& path) {
  MarkerScan scan;
  ReadLoopMarkers(path.c_str(), &scan.loopStart, &scan.loopEnd);
  // These calls take no path, so they must follow ReadLoopMarkers. Slot 0 holds the loop, hence
  // cues start at 1, and the minimum keeps the slot number below RONDO_MARKER_COUNT.
  int32_t cues = std::min(RONDO_GetCuePointCount(), RONDO_MARKER_COUNT - 1);
  for (int32_t slot = 1; slot <= cues; ++slot) {
    const LoopMarker* marker = RONDO_GetSlot(slot);
    if (marker != nullptr) scan.cueStarts.push_back(marker->start);
  }
  return scan;
}

std::vector<Phrase> ComputePhrases(const std::string& path, uint32_t totalSamples) {
  return PhrasesFromMarkers(ScanMarkers(path), totalSamples);
}

std::string PhraseTableText(const std::string& fileName, uint32_t totalSamples, const std::vector<Phrase>& phrases) {
  std::string out = "Filename : " + fileName + "\n";
  out += Format(kPhraseCountFormat, static_cast<int>(phrases.size())) + "\n";
  out += "Total sample : " + GroupDigits(totalSamples) + "\n";
  out += Format("%-12s%16s%16s\n", "Phrase No.", "Begin Sample", "Length");
  for (size_t i = 0; i < phrases.size(); ++i) {
    out += Format("%-12zu%16s%16s\n", i + 1, GroupDigits(phrases[i].start).c_str(),
                  GroupDigits(phrases[i].length).c_str());
  }
  return out;
}

}  // namespace qel::maker
