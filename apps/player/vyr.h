// VYR containers: a count of entries and a table of stream offsets (big-endian) followed
// by complete VOK streams. This program only reads them.
//
//   offset 0          4 bytes, not examined
//   offset 4          entry count C
//   offset 8 + 8 i    entry i (VyrEntry): offset of stream i from the container's start
//   offset 12 + 8 i   entry i: second word, not read
#pragma once

#include <cstdint>
#include <span>

namespace vokplayer {

struct VyrHeader {
  int32_t count = 0;  // as stored (signed)
};
struct VyrEntry {
  uint32_t offset = 0;
};

inline constexpr int32_t kVyrHeaderBytes = 8;
inline constexpr int32_t kVyrEntryBytes = 8;

// Reasons an entry cannot be presented.
enum class VyrFault { kNone, kShort, kNoSuchEntry, kTableOutside, kOffsetOutside };

// The header of a container (kShort when fewer than 8 bytes).
VyrFault VyrReadHeader(std::span<const uint8_t> container, VyrHeader* header);
// Entry `index` checked against the container: the index below the count, the entry's
// table slot and the stream's start inside the bytes present, and room for at least a
// stream's mark after the offset.
VyrFault VyrReadEntry(std::span<const uint8_t> container, int32_t index, VyrEntry* entry);
// A short message naming the fault (for the front end).
const char* VyrFaultText(VyrFault fault);

}  // namespace vokplayer
