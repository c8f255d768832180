// The linker program's document data: slots, folder history, naming mode and the names of
// the last job, plus the binary settings file "KobLink.ini" that keeps the history and mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace koblink {

inline constexpr uint32_t kDataVersion = 0x00010001;
inline constexpr size_t kSettingsSize = 2628;
inline constexpr uint32_t kHistorySize = 10;
inline constexpr size_t kFolderSize = 256;
inline constexpr size_t kPathSize = 260;  // 259 characters and the terminator
inline constexpr uint32_t kSlotCount = 65535;
inline constexpr uint32_t kLastSlot = kSlotCount - 1;
inline constexpr uint32_t kDefaultAlignment = 2048;
inline constexpr const char* kSettingsFileName = "KobLink.ini";
inline constexpr const char* kSettingsFolderName = "KobLink";

struct KobLinkHistoryEntry {
  uint32_t inUse;
  char folder[kFolderSize];
};

struct KobLinkSlot {
  uint32_t inUse;
  char path[kPathSize];
  uint32_t idSkip;  // set when a job's input list is built
};

// Fields in the order of the settings file up to namingMode; the rest lives only in memory.
struct KobLinkData {
  char tag[4];
  uint32_t version;
  uint32_t historyCount;
  uint32_t historyCurrent;
  uint32_t historyCursor;
  std::array<KobLinkHistoryEntry, kHistorySize> history;
  uint32_t reserved;
  uint32_t namingMode;
  std::array<KobLinkSlot, kSlotCount> slots;
  char archiveName[kPathSize];
  char headerName[kPathSize];
  char logName[kPathSize];
  uint32_t alignment;
  char prefix[kFolderSize];
  int32_t selectedRow;
  int32_t selectedCount;
  int32_t selectedSlot;
  int32_t jumpTarget;
};

// Start-up values: tag, version, empty history, mode 0, alignment 2048, nothing selected.
void ResetData(KobLinkData& data);

// The first 2628 bytes of the data, little-endian.
std::array<uint8_t, kSettingsSize> EncodeSettings(const KobLinkData& data);
// Takes history and mode from a settings image with the right size, tag and version;
// anything else leaves data unchanged and gives false. Out-of-range values are mended.
bool DecodeSettings(std::span<const uint8_t> bytes, KobLinkData& data);
bool LoadSettings(const std::string& path, KobLinkData& data);
bool SaveSettings(const std::string& path, const KobLinkData& data);
// "KobLink.ini" in the program's settings folder (PlatSettingsFolder).
std::string SettingsPath();

// A folder equal to an entry becomes current; a new one takes the first free entry, or
// replaces the last when all ten are used. False for a name longer than 255 characters.
bool AddHistoryFolder(KobLinkData& data, const std::string& folder);
// The current history folder, empty when there is none.
std::string CurrentFolder(const KobLinkData& data);

}  // namespace koblink
