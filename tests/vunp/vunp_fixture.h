// Helpers for the interleaved player's tests: VUN files made by the multiplexer from
// stand-in VOK streams, and byte patches for lying files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/endian.h"
#include "vun/mux_rig.h"

namespace vunptest {

struct VunFile {
  std::vector<uint8_t> bytes;
  // The VOK stream of every phrase and track: streams[phrase][track].
  std::vector<std::vector<std::vector<uint8_t>>> streams;
};

// A VUN file of the given tracks (channel counts) and phrases (samples), all at `rate`.
// streamSamples, when given, overrides the samples of track t's streams (tracks of
// different lengths).
inline VunFile MakeVun(const std::vector<int>& channels, uint32_t rate, const std::vector<uint32_t>& phrases,
                       uint8_t seed = 1, const std::vector<uint32_t>& streamSamples = {}) {
  VunFile out;
  vuntest::MuxRig rig(static_cast<int>(channels.size()));
  rig.Configure(channels, rate, phrases);
  for (size_t p = 0; p < phrases.size(); ++p) {
    out.streams.emplace_back();
    for (size_t t = 0; t < channels.size(); ++t) {
      const uint32_t samples = t < streamSamples.size() ? streamSamples[t] : phrases[p];
      auto s = vuntest::FakeVok(channels[t], samples, rate, static_cast<uint8_t>(seed + 16 * p + t));
      rig.Queue(static_cast<int>(t), s);
      out.streams.back().push_back(std::move(s));
    }
  }
  VUNDQE_Start(rig.mux());
  EXPECT_TRUE(rig.Run());
  out.bytes = rig.file();
  return out;
}

// Track t's streams of every phrase from `first` to `last` (exclusive), one after another.
inline std::vector<uint8_t> TrackBytes(const VunFile& f, size_t t, size_t first = 0, size_t last = SIZE_MAX) {
  std::vector<uint8_t> out;
  for (size_t p = first; p < f.streams.size() && p < last; ++p) {
    out.insert(out.end(), f.streams[p][t].begin(), f.streams[p][t].end());
  }
  return out;
}

// Offset of the n-th chunk with the magic at or after `from`.
inline size_t FindMagic(const std::vector<uint8_t>& b, const char* magic, size_t from = 0, int n = 0) {
  for (size_t i = from; i + 4 <= b.size(); ++i) {
    if (b[i] == magic[0] && b[i + 1] == magic[1] && b[i + 2] == magic[2] && b[i + 3] == magic[3] && n-- == 0) {
      return i;
    }
  }
  return SIZE_MAX;
}

}  // namespace vunptest
