#include "loop/seam/seam.h"

namespace qel::seam {

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kWav:
      return "wav";
    case SourceKind::kAiff:
      return "aiff";
    case SourceKind::kVok:
      return "vok";
    default:
      return "other";
  }
}

SeamReport AnalyseFile(const std::string&, const SeamOptions&) { return {}; }
SeamReport AnalyseBytes(std::span<const uint8_t>, const SeamOptions&) { return {}; }
SeamAudio HeardSeamAudio(const std::string&, const SeamOptions&, double, double) { return {}; }
SeamAudio HeardSeamAudioBytes(std::span<const uint8_t>, const SeamOptions&, double, double) { return {}; }
HeardLoop HeardLoopOf(int32_t, uint32_t start, uint32_t end, uint64_t, bool) {
  HeardLoop l;
  l.askedStart = l.heardStart = start;
  l.askedEnd = l.heardEnd = end;
  return l;
}
std::string ReportJsonFields(const SeamReport&) { return "\"seam\":null"; }
std::string ReportText(const SeamReport&) { return {}; }

}  // namespace qel::seam
