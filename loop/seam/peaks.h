// Peak summary of a sound for drawing its waveform: the smallest and largest sample of
// each column, for any number of columns over any range of frames. Built once per sound
// as a few levels of block minima and maxima, so a column costs a handful of lookups
// whatever the zoom.
//
// Toolkit-free. Threads: build on any thread; a built summary is read-only and may be
// queried from several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel::seam {

struct MinMax {
  int16_t min = 0;
  int16_t max = 0;
};

class PeakSummary {
 public:
  PeakSummary() = default;
  // From interleaved 16-bit frames of `channels` channels (1 to 8); the samples are
  // moved in and kept for the finest zoom.
  static PeakSummary Build(std::vector<int16_t> interleaved, int32_t channels);
  // Reads a WAV or AIFF file whole; an empty summary (Channels() 0) when it cannot.
  static PeakSummary FromFile(const std::string& path);

  int32_t Channels() const { return channels_; }
  uint64_t Frames() const { return frames_; }
  std::span<const int16_t> Samples() const { return samples_; }

  // Column c of `columns` covers frames [first + c * count / columns, first + (c + 1) *
  // count / columns) (integer division), at least its first frame (more columns than
  // frames repeat frames); out gets one entry per column. Frames past the sound's end are
  // not counted; a column wholly past it reads {0, 0}.
  void Columns(int32_t channel, uint64_t firstFrame, uint64_t frameCount, std::span<MinMax> out) const;
  // The smallest and largest sample of frames [first, first + count) of one channel
  // ({0, 0} for an empty range).
  MinMax Range(int32_t channel, uint64_t firstFrame, uint64_t frameCount) const;

 private:
  // Widens acc by frames [from, to) of one channel from the coarsest `levels` levels down.
  void Gather(int32_t channel, uint64_t from, uint64_t to, size_t levels, MinMax& acc) const;

  int32_t channels_ = 0;
  uint64_t frames_ = 0;
  std::vector<int16_t> samples_;
  // levels_[k][ch * levelBlocks_[k] + b]: block b of 16^(k+1) frames.
  std::vector<std::vector<MinMax>> levels_;
  std::vector<uint64_t> levelBlocks_;
};

}  // namespace qel::seam
