/*
 * Finds where one VOK stream starts inside a container held in memory: VyrReadEntry goes through
 * VyrReadHeader, then checks index, table slot and offset in turn, and sets its output only when
 * all pass.
 */
#include "apps/player/vyr.h"

#include "platform/endian.h"

namespace vokplayer {

VyrFault VyrReadHeader(std::span<const uint8_t> container, VyrHeader* header) {
  if (container.size() < static_cast<size_t>(kVyrHeaderBytes)) return VyrFault::kShort;
  header->count = static_cast<int32_t>(qel::LoadBe32(container.data() + 4));
  return VyrFault::kNone;
}

VyrFault VyrReadEntry(std::span<const uint8_t> container, int32_t index, VyrEntry* entry) {
  VyrHeader header;
  if (const VyrFault fault = VyrReadHeader(container, &header); fault != VyrFault::kNone) return fault;
  // The count is signed, so a stored value of 0x80000000 or more is negative and refuses every
  // index.
  if (index < 0 || index >= header.count) return VyrFault::kNoSuchEntry;
  // Computed in 64 bits so that a large index cannot wrap. Index 2 gives 8 + 8 * 2 = 24, so the
  // container must hold at least 32 bytes.
  const uint64_t slot = static_cast<uint64_t>(kVyrHeaderBytes) + uint64_t{kVyrEntryBytes} * static_cast<uint64_t>(index);
  // The whole slot (offset and second word) must be present.
  if (slot + kVyrEntryBytes > container.size()) return VyrFault::kTableOutside;
  const uint32_t offset = qel::LoadBe32(container.data() + slot);
  // A stream starts with at least its two-byte mark.
  if (uint64_t{offset} + 2 > container.size()) return VyrFault::kOffsetOutside;
  entry->offset = offset;
  return VyrFault::kNone;
}

const char* VyrFaultText(VyrFault fault) {
  switch (fault) {
    case VyrFault::kNone: return "";
    case VyrFault::kShort: return "the container is shorter than its header";
    case VyrFault::kNoSuchEntry: return "the container has no such entry";
    case VyrFault::kTableOutside: return "the entry table reaches past the container's end";
    case VyrFault::kOffsetOutside: return "the entry's stream lies outside the container";
  }
  return "";
}

}  // namespace vokplayer
