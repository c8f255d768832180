// Folders and the process's current folder: what the programs ask of them besides files.
#pragma once

#include <string>

namespace qel {

// The current folder with a trailing separator; empty when the system cannot tell.
std::string PlatCurrentFolder();
// `path` made absolute against the current folder, with "." and ".." resolved by name
// (links are not followed); `path` unchanged when the current folder is unknown.
std::string PlatAbsolutePath(const std::string& path);
// True when `path` names a folder (links followed).
bool PlatIsFolder(const std::string& path);
// True when something exists at `path` (links followed).
bool PlatExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool PlatMakeFolders(const std::string& path);

}  // namespace qel
