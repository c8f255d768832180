// Containers in the list (KOB archives and VYR containers): each play request on such a
// row plays the next entry, cycling through them, and the file-name field says which.
#pragma once

#include <cstdint>
#include <string>

namespace vokplayer {

inline constexpr uint8_t kKobMagic[4] = {'K', 'O', 'B', 0};

// The container part of the player's state.
struct ContainerState {
  std::string lastPath;  // the path of the last file played, any type
  int32_t entryIndex = 0;  // the entry the next play request uses
  int32_t entryBound = 0;  // VYR: the last entry number (C - 1, or C when C <= 0); KOB: N
};

// VYR: C - 1 when the stored count C is positive, else C; 0 for a file that cannot be read.
int32_t CountVyrBound(const std::string& path);
// KOB: the little-endian slot count after the magic; 0 without the magic or when unreadable.
int32_t CountKobSlots(const std::string& path);

// Chooses the entry for a play request on `path` and gives the file-name field's text:
// "%s VYR (%d/%d)" / "%s KOB (%d/%d)" for containers, the file name otherwise (entry 0).
struct EntryChoice {
  int32_t entry = 0;
  bool container = false;
  std::string fieldText;
};
EntryChoice ChooseEntry(ContainerState& state, const std::string& path);
// After the start request, whatever its result: the next entry, back to 0 past the bound.
void AdvanceEntry(ContainerState& state);

}  // namespace vokplayer
