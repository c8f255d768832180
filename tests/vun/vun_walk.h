// Test helper: an independent, strict walk over a whole VUN file. It checks every chunk
// against the header's phrase table and the packet order of a phrase (T header packets,
// blocks of T packets with running block numbers, T end-record packets, one end chunk
// reaching exactly the phrase's end) and collects each track's VOK stream per phrase.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "vun/vunfmt.h"

namespace vuntest {

struct Packet {
  uint32_t track = 0;
  uint32_t block = 0;
  std::vector<uint8_t> data;
};

struct Phrase {
  std::vector<Packet> packets;
  std::vector<std::vector<uint8_t>> streams;  // per track: header, frames, end record
  uint32_t firstBlock = 0;
  uint32_t blocks = 0;
};

struct Walk {
  std::string error;  // empty when the file is well formed
  VunLayout layout{};
  std::vector<Phrase> phrases;
  uint32_t blocks = 0;  // interleave blocks in the whole file
};

inline Walk WalkVun(const std::vector<uint8_t>& file) {
  Walk w;
  auto fail = [&w](const std::string& why) {
    w.error = why;
    return w;
  };
  if (VUN_ParseHeader(file.data(), static_cast<int32_t>(file.size()), &w.layout) != 0) return fail("bad header");
  const uint32_t T = w.layout.numTracks;
  uint32_t expectOffset = VUN_HEADER_BYTES;
  uint32_t nextBlock = 0;
  for (uint32_t p = 0; p < w.layout.numPhrases; ++p) {
    const VunPhrase& rec = w.layout.phrases[p];
    if (rec.offset != expectOffset) return fail("phrase " + std::to_string(p) + " offset");
    if (rec.size % w.layout.align != 0) return fail("phrase size not aligned");
    const uint32_t end = rec.offset + rec.size;
    if (end > file.size()) return fail("phrase beyond file");
    Phrase ph;
    ph.streams.resize(T);
    ph.firstBlock = nextBlock;
    uint32_t pos = rec.offset;
    bool sawEnd = false;
    while (pos < end) {
      if (end - pos < 16) return fail("chunk head cut");
      const uint8_t* c = file.data() + pos;
      uint32_t size = qel::LoadBe32(c + 4);
      if (std::memcmp(c, "VUNE", 4) == 0) {
        if (size < 8 || pos + 8 + size != end) return fail("end chunk does not reach the phrase end");
        for (uint32_t i = 8; i < 8 + size; ++i)
          if (c[i] != 0) return fail("end chunk not zero");
        pos = end;
        sawEnd = true;
        break;
      }
      if (std::memcmp(c, "VUNP", 4) != 0) return fail("unknown chunk at " + std::to_string(pos));
      Packet pk;
      pk.track = c[8];
      uint32_t count = c[9];
      uint32_t length = qel::LoadBe16(c + 10);
      pk.block = qel::LoadBe32(c + 12);
      if (count != T || pk.track >= T || size != length + 8 || pos + 16 + length > end) return fail("bad packet head");
      pk.data.assign(c + 16, c + 16 + length);
      ph.streams[pk.track].insert(ph.streams[pk.track].end(), pk.data.begin(), pk.data.end());
      ph.packets.push_back(std::move(pk));
      pos += 16 + length;
    }
    if (!sawEnd) return fail("phrase without end chunk");
    // Order: headers, blocks (track order, running numbers), end records.
    const auto& pks = ph.packets;
    if (pks.size() < 2 * T || pks.size() % T != 0) return fail("packet count");
    for (uint32_t i = 0; i < pks.size(); ++i) {
      uint32_t row = i / T;
      uint32_t rows = static_cast<uint32_t>(pks.size() / T);
      uint32_t want = row == 0 ? VUN_BLOCK_HEADER : row == rows - 1 ? VUN_BLOCK_FOOTER : nextBlock + row - 1;
      if (pks[i].track != i % T) return fail("packet track order");
      if (pks[i].block != want) return fail("block number " + std::to_string(pks[i].block));
    }
    ph.blocks = static_cast<uint32_t>(pks.size() / T) - 2;
    nextBlock += ph.blocks;
    expectOffset = end;
    w.phrases.push_back(std::move(ph));
  }
  w.blocks = nextBlock;
  if (expectOffset != file.size()) return fail("file size differs from the phrase table");
  return w;
}

}  // namespace vuntest
