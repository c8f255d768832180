// Helpers for the interleaved player's tests: VUN files made by the multiplexer from
// stand-in VOK streams, and byte patches for lying files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/endian.h"
#include "vun/mux_rig.h"
#include "vun/vun_phrase_writer.h"
#include "vun/vunfmt.h"

namespace vunptest {

inline std::vector<uint8_t> SoftVok(int channels, uint32_t samples, uint32_t rate, uint8_t seed);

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
      auto s = SoftVok(channels[t], samples, rate, static_cast<uint8_t>(seed + 16 * p + t));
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

// Offsets of the header's records in a VUN file's bytes.
inline size_t PhraseRecordAt(const std::vector<uint8_t>&, size_t p) { return 32 + 16 * p; }
inline size_t TrackRecordAt(const std::vector<uint8_t>& b, size_t t) {
  const size_t songs = PhraseRecordAt(b, qel::LoadBe16(&b[24]));
  return songs + 8 + 8 * b[songs] + 8 + 8 * t;
}

// Offset of the n-th packet of `track` whose block number is `block` (VUN_BLOCK_HEADER,
// VUN_BLOCK_FOOTER, or any data block with kAnyData).
constexpr uint32_t kAnyData = 0xFFFFFFF0u;
inline size_t FindPacket(const std::vector<uint8_t>& b, uint32_t block, size_t track, int n = 0) {
  for (size_t at = FindMagic(b, "VUNP", VUN_HEADER_BYTES); at != SIZE_MAX; at = FindMagic(b, "VUNP", at + 1)) {
    const uint32_t number = qel::LoadBe32(&b[at + 12]);
    const bool data = number != VUN_BLOCK_HEADER && number != VUN_BLOCK_FOOTER;
    if (b[at + 8] == track && (number == block || (block == kAnyData && data)) && n-- == 0) return at;
  }
  return SIZE_MAX;
}

}  // namespace vunptest

namespace vunptest {

// A stand-in VOK stream of moderate level: as FakeVok, with every frame's scale kept
// small so decoded samples rarely clip (mixes of it stay informative).
inline std::vector<uint8_t> SoftVok(int channels, uint32_t samples, uint32_t rate, uint8_t seed) {
  auto s = vuntest::FakeVok(channels, samples, rate, seed);
  const size_t frames = (samples + 31) / 32 * static_cast<size_t>(channels);
  for (size_t f = 0; f < frames; ++f) {
    s[40 + 18 * f] = 0;
    s[40 + 18 * f + 1] &= 0x3F;
  }
  return s;
}

// Whether a packet goes into the file: phrase, track, block number (VUN_BLOCK_HEADER,
// VUN_BLOCK_FOOTER or the data block's).
using KeepPacket = std::function<bool(size_t phrase, size_t track, uint32_t block)>;

// A VUN file written packet by packet from the given streams (streams[phrase][track]),
// as the format lays it out; a track whose stream is shorter simply has no packets in
// the phrase's later blocks. The phrase records say phraseSamples. `keep` leaves
// packets out (a damaged file).
inline std::vector<uint8_t> BuildVun(const std::vector<int>& channels, uint32_t rate,
                                     const std::vector<std::vector<std::vector<uint8_t>>>& streams,
                                     const std::vector<uint32_t>& phraseSamples, const KeepPacket& keep = {}) {
  VunLayout layout;
  VUN_DefaultLayout(&layout);
  layout.numTracks = static_cast<uint8_t>(channels.size());
  for (size_t t = 0; t < channels.size(); ++t) {
    layout.tracks[t].channels = static_cast<uint8_t>(channels[t]);
    layout.tracks[t].rate = rate;
  }
  layout.numPhrases = static_cast<uint32_t>(streams.size());
  VUN_ComputeLayout(&layout);
  std::vector<uint8_t> body;
  uint32_t block = 0;
  size_t phrase = 0;
  auto packet = [&](size_t t, const uint8_t* data, size_t length, uint32_t number) {
    if (keep && !keep(phrase, t, number)) return;
    uint8_t head[16];
    std::memcpy(head, "VUNP", 4);
    qel::StoreBe32(head + 4, static_cast<uint32_t>(length + 8));
    head[8] = static_cast<uint8_t>(t);
    head[9] = static_cast<uint8_t>(channels.size());
    qel::StoreBe16(head + 10, static_cast<uint16_t>(length));
    qel::StoreBe32(head + 12, number);
    body.insert(body.end(), head, head + 16);
    body.insert(body.end(), data, data + length);
  };
  for (size_t p = 0; p < streams.size(); ++p) {
    phrase = p;
    const size_t start = body.size();
    const size_t tracks = channels.size();
    std::vector<size_t> at(tracks, 40), frameEnd(tracks);
    for (size_t t = 0; t < tracks; ++t) {
      packet(t, streams[p][t].data(), 40, VUN_BLOCK_HEADER);
      frameEnd[t] = streams[p][t].size() - 18;
    }
    for (bool more = true; more;) {
      more = false;
      for (size_t t = 0; t < tracks; ++t) {
        const size_t blockBytes = layout.tracks[t].blockBytes;
        const size_t n = std::min(blockBytes, frameEnd[t] - at[t]);
        if (n == 0) continue;
        packet(t, streams[p][t].data() + at[t], n, block);
        at[t] += n;
        more = true;
      }
      if (more) ++block;
    }
    for (size_t t = 0; t < tracks; ++t) packet(t, streams[p][t].data() + frameEnd[t], 18, VUN_BLOCK_FOOTER);
    vuntest::EndPhrase(layout, static_cast<uint32_t>(p), body, start, phraseSamples[p], rate);
  }
  return vuntest::WithHeader(layout, body);
}

}  // namespace vunptest
