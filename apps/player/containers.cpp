/*
 * Picks the entry a play request on a KOB or VYR file uses and builds the text that names it.
 * ChooseEntry reads the bound from the file's first eight bytes on each such request and goes back
 * to entry 0 when the path differs from the last container's. AdvanceEntry then steps the index
 * held in the same ContainerState, wrapping against the bound that ChooseEntry stored.
 */
#include "apps/player/containers.h"

#include <cstdio>
#include <cstring>

#include "apps/player/player_text.h"
#include "platform/endian.h"
#include "platform/file.h"

namespace vokplayer {

namespace {

// The first `bytes` bytes of the file, or false.
bool ReadHead(const std::string& path, uint8_t* out, int64_t bytes) {
  const int fd = qel::PlatFileOpenRead(path.c_str());
  if (fd < 0) return false;
  const bool ok = qel::PlatFileReadAt(fd, out, bytes, 0) == bytes;
  qel::PlatFileClose(fd);
  return ok;
}

std::string Shown(const char* format, const std::string& name, int32_t a, int32_t b) {
  char tail[64];
  std::snprintf(tail, sizeof tail, format, a, b);
  // The name is joined on after formatting, so its length cannot cut the numbers and a percent
  // sign in it stays plain text.
  return name + tail;
}

}  // namespace

int32_t CountVyrBound(const std::string& path) {
  uint8_t head[8];
  if (!ReadHead(path, head, sizeof head)) return 0;
  const int32_t count = static_cast<int32_t>(qel::LoadBe32(head + 4));
  // A count of 5 gives 4, since entries start at 0. Zero and negative counts pass unchanged, so
  // the lowest value is never decremented.
  return count > 0 ? count - 1 : count;
}

int32_t CountKobSlots(const std::string& path) {
  uint8_t head[8];
  if (!ReadHead(path, head, sizeof head)) return 0;
  if (std::memcmp(head, kKobMagic, 4) != 0) return 0;
  return static_cast<int32_t>(qel::LoadLe32(head + 4));
}

EntryChoice ChooseEntry(ContainerState& state, const std::string& path) {
  EntryChoice choice;
  const FileType type = TypeOf(path);
  if (type != FileType::kVyr && type != FileType::kKob) {
    state.entryIndex = 0;
    choice.fieldText = FileNameOf(path);
    return choice;
  }
  choice.container = true;
  state.entryBound = type == FileType::kVyr ? CountVyrBound(path) : CountKobSlots(path);
  if (path != state.lastPath) {
    state.entryIndex = 0;
    state.lastPath = path;
  }
  if (type == FileType::kKob) {
    // With 3 slots, AdvanceEntry goes from 2 to 3 because 3 is not past the bound, and this turns
    // 3 into slot 0.
    if (state.entryIndex == state.entryBound) state.entryIndex = 0;
    choice.fieldText = Shown(" KOB (%d/%d)", FileNameOf(path), state.entryIndex, state.entryBound);
  } else {
    // The stored count may be anything; the text shows bound + 1 as the format says.
    const int64_t shownCount = int64_t{state.entryBound} + 1;
    choice.fieldText = Shown(" VYR (%d/%d)", FileNameOf(path), state.entryIndex, static_cast<int32_t>(shownCount));
  }
  choice.entry = state.entryIndex;
  return choice;
}

void AdvanceEntry(ContainerState& state) {
  // Wider arithmetic: an index at the largest count must wrap, not overflow.
  const int64_t next = int64_t{state.entryIndex} + 1;
  state.entryIndex = next > state.entryBound ? 0 : static_cast<int32_t>(next);
}

}  // namespace vokplayer
