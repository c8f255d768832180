// The settings folder's choice, the same on every system (settings_dir_common.cpp). Each
// system's file (settings_dir.cpp, settings_dir_win32.cpp) supplies the hooks below.
#pragma once

#include <string>

namespace qel {

namespace settings_internal {

// The system's.
// `path` with the system's separators as '/'.
std::string SystemSpelling(std::string path);
// `folder` in the system's own spelling with a final '/'.
std::string WithSlash(std::string folder);
// A name that does not depend on the current folder; false for none.
bool IsAbsolute(const char* path);
// The settings never go beside a program in one of these.
bool IsInstallFolder(const std::string& folder);
// Where the settings base is in the user's home folder, relative to it, with a final '/'.
const char* HomeSettingsBase();
// Makes every missing folder of the absolute path `folder`, for the user alone.
void MakeSettingsFolders(const std::string& folder);

}  // namespace settings_internal

}  // namespace qel
