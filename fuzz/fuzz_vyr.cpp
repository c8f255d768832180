// fuzz-deps: qel_player_core qel_vok
// VYR containers come from outside: whatever the count and offsets say, an entry is either
// refused or lies inside the container, and the stream header at an accepted entry is read
// without leaving the container's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/player/vyr.h"
#include "codec/vok/vokb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught.
  std::vector<uint8_t> container(data, data + size);
  const std::span<const uint8_t> bytes(container.data(), container.size());
  vokplayer::VyrHeader header;
  if (vokplayer::VyrReadHeader(bytes, &header) != vokplayer::VyrFault::kNone) {
    if (size >= 8) std::abort();
    return 0;
  }
  const int64_t count = header.count;
  const int64_t probes[] = {-1, 0, 1, 2, count - 1, count, count + 1, INT32_MAX};
  for (int64_t wide : probes) {
    if (wide < INT32_MIN || wide > INT32_MAX) continue;
    const auto index = static_cast<int32_t>(wide);
    vokplayer::VyrEntry entry;
    if (vokplayer::VyrReadEntry(bytes, index, &entry) != vokplayer::VyrFault::kNone) continue;
    if (index < 0 || index >= header.count) std::abort();
    if (8 + 8 * static_cast<uint64_t>(index) + 8 > size || uint64_t{entry.offset} + 2 > size) std::abort();
    const size_t rest = size - entry.offset;
    std::vector<uint8_t> stream(container.begin() + entry.offset, container.end());
    VokbHandle h{};
    VOKB_Reset(&h);
    VOKB_DecodeHeader(&h, stream.data(), static_cast<int32_t>(rest));
  }
  return 0;
}
