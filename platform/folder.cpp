/*
 * Answers questions about folders and makes or lists them through std::filesystem. The calls use
 * the error_code overloads, so trouble with the file system comes back as an empty, false or
 * unchanged result instead of an exception.
 */
#include "platform/folder.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qel {

namespace fs = std::filesystem;

std::string PlatCurrentFolder() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return {};
  std::string text = cwd.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::string PlatAbsolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

bool PlatIsAbsolutePath(const char* path) { return path != nullptr && path[0] == '/'; }

bool PlatIsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool PlatExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool PlatMakeFolders(const std::string& path, int* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // The folder being there decides, not ec: one made by another process in the meantime is a
  // success.
  if (PlatIsFolder(path)) return true;
  // Something else at the name is not an error of the system's.
  if (error != nullptr) *error = ec && ec.category() == std::generic_category() ? ec.value() : ENOTDIR;
  return false;
}

bool PlatListFolder(const std::string& path, std::vector<PlatFolderEntry>* entries) {
  entries->clear();
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    PlatFolderEntry entry;
    entry.name = it->path().filename().string();
    // A separate code, so an entry whose kind cannot be told counts as no folder without ending
    // the listing.
    std::error_code kindError;
    entry.isFolder = it->is_directory(kindError);
    entries->push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end one, so its error is caught here.
  return !ec;
}

}  // namespace qel
