// The encoder's three text files: the settings file "VokEncoder.ini", the project file
// (".pve") and the bit-allocation pattern file (".bap").
#pragma once

#include <array>
#include <string>
#include <vector>

#include "apps/encoder/engine.h"

namespace qel::encoder {

inline constexpr const char* kSettingsFileName = "VokEncoder.ini";
inline constexpr const char* kSettingsFolderName = "VokEncoder";

struct StoredSettings {
  std::string keycode;         // empty: none
  int hidden = 0;              // 0 or 1
  int dcCompatible = 0;        // check box state as read (any number)
  int keepAfterLoopEnd = 0;    // 0 or 1; 0 means "Deletes since the end of loop position." is on
};

// In the program's settings folder (PlatSettingsFolder).
std::string SettingsFilePath();

// Unreadable file: false and nothing changes.
bool LoadSettingsFile(const std::string& path, StoredSettings& settings);
// Written whole to a temporary file and renamed, owner-only (it holds the keycode), so
// tools running side by side never see half a file. Failures are silent (false).
bool SaveSettingsFile(const std::string& path, const StoredSettings& settings);

struct ProjectData {
  std::string outputDir;
  std::string keycodeText;  // "(none)" when no keycode is set
  std::array<std::string, kPatternLength> digits;
  std::vector<std::string> paths;  // list order, first row first
  std::vector<std::string> loops;  // same order
};

// `error` (when given) gets errno of a failure.
bool WriteProjectFile(const std::string& path, const ProjectData& project, int* error = nullptr);
// False only when the file cannot be opened (`error`: errno, EINVAL for a folder or a
// device). A count line that is not a number gives no targets; missing lines read as empty.
bool ReadProjectFile(const std::string& path, ProjectData& project, int* error = nullptr);

bool WritePatternFile(const std::string& path, const std::array<std::string, kPatternLength>& digits);
bool ReadPatternFile(const std::string& path, std::array<std::string, kPatternLength>& digits);
// The command line's stricter reading: "" when the file holds 32 lines of one digit each
// (blank lines may follow), otherwise the message naming the file.
std::string PatternFileProblem(const std::string& path);

// Writes text to path through a temporary file beside it and a rename; owner-only when
// privateFile. False on any failure (no partial file is left), with errno in `error`.
bool WriteFileAtomically(const std::string& path, const std::string& text, bool privateFile, int* error = nullptr);

}  // namespace qel::encoder
