#include "loop/seam/peaks.h"

namespace qel::seam {

PeakSummary PeakSummary::Build(std::vector<int16_t> interleaved, int32_t channels) {
  PeakSummary s;
  if (channels < 1 || channels > 8) return s;
  s.channels_ = channels;
  s.frames_ = interleaved.size() / static_cast<size_t>(channels);
  s.samples_ = std::move(interleaved);
  return s;
}

PeakSummary PeakSummary::FromFile(const std::string&) { return {}; }

MinMax PeakSummary::Range(int32_t, uint64_t, uint64_t) const { return {}; }

void PeakSummary::Columns(int32_t, uint64_t, uint64_t, std::span<MinMax> out) const {
  for (MinMax& m : out) m = {};
}

}  // namespace qel::seam
