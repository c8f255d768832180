// The end of a phrase and of a file as the VUN format lays them out, for the programs that
// write VUN files packet by packet (tests and the interleaved player's fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/endian.h"
#include "vun/vunfmt.h"

namespace vuntest {

// Ends phrase `p`, whose packets are in `body` from `start` on (body holds what follows
// the header): an end chunk up to the next aligned end, then the phrase's record.
inline void EndPhrase(VunLayout& layout, uint32_t p, std::vector<uint8_t>& body, size_t start, uint32_t samples,
                      uint32_t rate) {
  const auto w = static_cast<uint32_t>(VUN_HEADER_BYTES + body.size());
  const uint32_t e = VUN_PadEnd(w, VUN_DEFAULT_ALIGN);
  uint8_t head[16] = {'V', 'U', 'N', 'E'};
  qel::StoreBe32(head + 4, e - w - 8);
  body.insert(body.end(), head, head + 16);
  body.resize(e - VUN_HEADER_BYTES, 0);
  layout.phrases[p].offset = static_cast<uint32_t>(VUN_HEADER_BYTES + start);
  layout.phrases[p].size = static_cast<uint32_t>(body.size() - start);
  layout.phrases[p].samples = samples;
  layout.phrases[p].rate = rate;
}

// The whole file: the header of `layout`, then `body`.
inline std::vector<uint8_t> WithHeader(const VunLayout& layout, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(VUN_HEADER_BYTES);
  VUN_FormatHeader(&layout, out.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace vuntest
