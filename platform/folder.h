// Folders and the process's current folder: what the programs ask of them besides files.
// Names are UTF-8; on Windows the names given back use '/' as their separator, and either
// separator is taken.
#pragma once

#include <string>
#include <vector>

namespace qel {

// The current folder with a trailing separator; empty when the system cannot tell.
std::string PlatCurrentFolder();
// `path` made absolute against the current folder, with "." and ".." resolved by name
// (links are not followed); `path` unchanged when the current folder is unknown.
std::string PlatAbsolutePath(const std::string& path);
// True when `path` names a place without the current folder: one starting with '/' on
// POSIX; on Windows a drive letter, ':' and a separator, or a network name (two
// separators first).
bool PlatIsAbsolutePath(const char* path);
// True when `path` names a folder (links followed).
bool PlatIsFolder(const std::string& path);
// True when something exists at `path` (links followed).
bool PlatExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
// `error` (when given) gets errno when the folder is not there afterwards.
bool PlatMakeFolders(const std::string& path, int* error = nullptr);

// One entry of a folder, as PlatListFolder gives it.
struct PlatFolderEntry {
  std::string name;  // the name inside the folder, no separator
  bool isFolder = false;  // links followed
};
// The entries of the folder at `path`, in the order the system gives them ("." and ".."
// left out). False when the folder cannot be read; `entries` then holds what was read.
bool PlatListFolder(const std::string& path, std::vector<PlatFolderEntry>* entries);

}  // namespace qel
