#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/folder.h"
#include "platform/win32_path.h"

namespace qel {

namespace fs = std::filesystem;

// Names go in and out as UTF-8 with '/' separators: a narrow std::filesystem name would be
// read in the ANSI code page, and the programs split names on '/'.
namespace {

bool ToPath(const std::string& text, fs::path* path) {
  std::wstring wide;
  if (!PlatWidePath(text.c_str(), &wide)) return false;
  *path = fs::path(wide);
  return true;
}

std::string FromPath(const fs::path& path) { return PlatForwardSlashes(PlatNarrow(path.native())); }

}  // namespace

std::string PlatCurrentFolder() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return {};
  std::string text = FromPath(cwd);
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::string PlatAbsolutePath(const std::string& path) {
  fs::path given;
  if (!ToPath(path, &given)) return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(given, ec);
  return ec ? path : FromPath(absolute.lexically_normal());
}

bool PlatIsFolder(const std::string& path) {
  std::wstring wide;
  if (!PlatWidePath(path.c_str(), &wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  fs::path p;
  std::error_code ec;
  return ToPath(path, &p) && fs::is_directory(p, ec);  // a link: what it leads to
}

bool PlatExists(const std::string& path) {
  fs::path p;
  std::error_code ec;
  return ToPath(path, &p) && fs::exists(p, ec);
}

bool PlatMakeFolders(const std::string& path, int* error) {
  fs::path p;
  if (!ToPath(path, &p)) {
    if (error != nullptr) *error = EINVAL;
    return false;
  }
  std::error_code ec;
  fs::create_directories(p, ec);
  if (PlatIsFolder(path)) return true;
  // Something else at the name is not an error of the system's.
  if (error != nullptr) {
    *error = !ec ? ENOTDIR
             : ec.category() == std::system_category() ? PlatErrnoFromWin32(static_cast<DWORD>(ec.value()))
             : ec.category() == std::generic_category() ? ec.value()
                                                        : ENOTDIR;
    if (*error == ENOENT && PlatExists(path)) *error = ENOTDIR;
  }
  return false;
}

bool PlatListFolder(const std::string& path, std::vector<PlatFolderEntry>* entries) {
  entries->clear();
  fs::path p;
  if (!ToPath(path, &p)) return false;
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    PlatFolderEntry entry;
    entry.name = PlatNarrow(it->path().filename().native());
    std::error_code kindError;
    entry.isFolder = it->is_directory(kindError);
    entries->push_back(std::move(entry));
  }
  return !ec;
}

}  // namespace qel
