/*
 * Converts the settings between memory and a fixed-size little-endian file image, and keeps the
 * folder history inside them. Loading reads the whole file and passes it to DecodeSettings, which
 * checks and repairs it; saving writes the image from EncodeSettings through an output file that
 * is committed at the end. The history is a fixed table of entries with an in-use flag, and one
 * index marks the current folder.
 */
#include "apps/linker/koblinkdata.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/endian.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/settings_dir.h"

namespace koblink {

namespace {

// The 4-byte tag and four 32-bit fields at 4, 8, 12 and 16 come first. The later offsets build on
// this one, and the assertion stops the build if they no longer add up to the file size.
constexpr size_t kHistoryOffset = 20;
constexpr size_t kHistoryEntrySize = 4 + kFolderSize;
constexpr size_t kReservedOffset = kHistoryOffset + kHistorySize * kHistoryEntrySize;
constexpr size_t kModeOffset = kReservedOffset + 4;
static_assert(kModeOffset + 4 == kSettingsSize);

constexpr uint32_t kModeCount = 3;

}  // namespace

// Zeroing empties the history as well. Row and slot need -1 afterwards, because 0 is a valid
// position.
void ResetData(KobLinkData& data) {
  std::memset(&data, 0, sizeof data);
  std::memcpy(data.tag, "KOBL", 4);
  data.version = kDataVersion;
  data.alignment = kDefaultAlignment;
  data.selectedRow = -1;
  data.selectedSlot = -1;
}

// Written field by field, so padding and host byte order never reach the file. Alignment and
// selection are not stored.
std::array<uint8_t, kSettingsSize> EncodeSettings(const KobLinkData& data) {
  std::array<uint8_t, kSettingsSize> out{};
  std::memcpy(out.data(), data.tag, 4);
  qel::StoreLe32(out.data() + 4, data.version);
  qel::StoreLe32(out.data() + 8, data.historyCount);
  qel::StoreLe32(out.data() + 12, data.historyCurrent);
  qel::StoreLe32(out.data() + 16, data.historyCursor);
  for (size_t i = 0; i < kHistorySize; ++i) {
    uint8_t* at = out.data() + kHistoryOffset + i * kHistoryEntrySize;
    qel::StoreLe32(at, data.history[i].inUse);
    std::memcpy(at + 4, data.history[i].folder, kFolderSize);
  }
  qel::StoreLe32(out.data() + kReservedOffset, data.reserved);
  qel::StoreLe32(out.data() + kModeOffset, data.namingMode);
  return out;
}

bool DecodeSettings(std::span<const uint8_t> bytes, KobLinkData& data) {
  if (bytes.size() != kSettingsSize) return false;
  // Size, tag and version are checked before anything is written, so a refused file leaves the
  // data unchanged.
  if (std::memcmp(bytes.data(), "KOBL", 4) != 0 || qel::LoadLe32(bytes.data() + 4) != kDataVersion) return false;
  // The file is outside input: every count and index is brought back into range, and every
  // folder ends within its field.
  uint32_t used = 0;
  for (size_t i = 0; i < kHistorySize; ++i) {
    const uint8_t* at = bytes.data() + kHistoryOffset + i * kHistoryEntrySize;
    KobLinkHistoryEntry& entry = data.history[i];
    entry.inUse = qel::LoadLe32(at) != 0 ? 1 : 0;
    std::memcpy(entry.folder, at + 4, kFolderSize);
    entry.folder[kFolderSize - 1] = '\0';
    used += entry.inUse;
  }
  // The count may not exceed the entries really in use: a stored 9 with 3 used entries becomes 3.
  data.historyCount = std::min(qel::LoadLe32(bytes.data() + 8), used);
  data.historyCurrent = qel::LoadLe32(bytes.data() + 12);
  // Entry 0 may itself be unused; CurrentFolder then returns an empty string.
  if (data.historyCurrent >= kHistorySize || data.history[data.historyCurrent].inUse == 0) data.historyCurrent = 0;
  data.historyCursor = std::min(qel::LoadLe32(bytes.data() + 16), kHistorySize);
  data.reserved = 0;
  data.namingMode = qel::LoadLe32(bytes.data() + kModeOffset);
  if (data.namingMode >= kModeCount) data.namingMode = 0;
  return true;
}

bool LoadSettings(const std::string& path, KobLinkData& data) {
  std::string text;
  // The limit is one byte over the exact size so that a longer file cannot pass for a valid one.
  if (!qel::PlatFileReadWhole(path.c_str(), &text, kSettingsSize + 1)) return false;
  return DecodeSettings(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), data);
}

bool SaveSettings(const std::string& path, const KobLinkData& data) {
  const auto bytes = EncodeSettings(data);
  if (const size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    qel::PlatMakeFolders(path.substr(0, slash));
  }
  qel::OutFile out(path.c_str());
  // Commit is reached only if the append succeeded.
  return out.Append(bytes.data(), static_cast<int64_t>(bytes.size())) && out.Commit();
}

std::string SettingsPath() { return qel::PlatSettingsFolder(kSettingsFolderName) + kSettingsFileName; }

bool AddHistoryFolder(KobLinkData& data, const std::string& folder) {
  // A folder of kFolderSize characters would leave no room for the closing zero.
  if (folder.empty() || folder.size() >= kFolderSize) return false;
  for (uint32_t i = 0; i < kHistorySize; ++i) {
    if (data.history[i].inUse != 0 && folder == data.history[i].folder) {
      // A known folder keeps its place in the table and only becomes current.
      data.historyCurrent = i;
      return true;
    }
  }
  uint32_t slot = kHistorySize - 1;  // all in use: the last entry gives way
  for (uint32_t i = 0; i < kHistorySize; ++i) {
    if (data.history[i].inUse == 0) {
      slot = i;
      // Counted only when a free entry is taken; replacing the last one leaves the total
      // unchanged.
      ++data.historyCount;
      break;
    }
  }
  KobLinkHistoryEntry& entry = data.history[slot];
  entry.inUse = 1;
  // Clears the rest of an older, longer name, which would otherwise be saved with the full field.
  std::memset(entry.folder, 0, kFolderSize);
  std::memcpy(entry.folder, folder.data(), folder.size());
  data.historyCurrent = slot;
  return true;
}

std::string CurrentFolder(const KobLinkData& data) {
  if (data.historyCurrent >= kHistorySize) return {};
  const KobLinkHistoryEntry& entry = data.history[data.historyCurrent];
  return entry.inUse != 0 ? std::string(entry.folder) : std::string();
}

}  // namespace koblink
