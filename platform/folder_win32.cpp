/*
 * Finds, makes and lists folders through the wide-character Win32 calls. PlatWidePath turns each
 * UTF-8 name into the form the system takes, and PlatNarrow and PlatForwardSlashes bring results
 * back. Attributes answers for the name itself; when the answer marks a reparse point, such as a
 * symbolic link, Reach opens the name to ask about its target. PlatMakeFolders and PlatListFolder
 * use PlatIsFolder for this, so a link to a folder counts as a folder there too.
 */
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/folder.h"
#include "platform/win32_path.h"

namespace qel {

// Names go in and out as UTF-8 with '/' separators (the programs split names on '/'),
// through the wide-character calls: std::filesystem would read a narrow name in the ANSI
// code page and does not list folders by their long "\\?\" names.
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

DWORD Attributes(const std::string& path) {
  std::wstring wide;
  if (!PlatWidePath(path.c_str(), &wide)) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(wide.c_str());
}

// What a link leads to: opened through it.
bool Reach(const std::string& path, BY_HANDLE_FILE_INFORMATION* facts) {
  std::wstring wide;
  if (!PlatWidePath(path.c_str(), &wide)) return false;
  // Access 0 is enough for the facts, and leaving out FILE_FLAG_OPEN_REPARSE_POINT is what makes
  // the open follow the link.
  const HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, facts) != 0;
  ::CloseHandle(h);
  return ok;
}

// Where the first folder that can be made starts: past "C:/", "//server/share/" or "/".
size_t RootLength(const std::string& path) {
  // The result is an index into path: "C:/a" gives 3, "C:a" 2, "//srv/share/x" 12, "/a" 1 and "a"
  // 0.
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::string PlatCurrentFolder() {
  const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return {};
  std::wstring wide(need, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(need, wide.data());
  // The first call counts the terminating null and this one does not: "C:\a" needs 5 and gets 4. A
  // result of need or more means the folder changed to a longer one in between.
  if (got == 0 || got >= need) return {};
  wide.resize(got);
  std::string text = PlatForwardSlashes(PlatNarrow(wide));
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::string PlatAbsolutePath(const std::string& path) {
  std::wstring wide;
  if (!PlatWidePath(path.c_str(), &wide)) return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(wide), ec);
  return ec ? path : PlatForwardSlashes(PlatNarrow(absolute.lexically_normal().native()));
}

bool PlatIsAbsolutePath(const char* path) {
  if (path == nullptr) return false;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  // The tests stop at the first mismatch, so a short path such as "C" is not read past its
  // terminating null.
  if (letter && path[1] == ':' && separator(path[2])) return true;
  return separator(path[0]) && separator(path[1]);
}

bool PlatIsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  BY_HANDLE_FILE_INFORMATION facts{};
  return Reach(path, &facts) && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PlatExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  BY_HANDLE_FILE_INFORMATION facts{};
  return Reach(path, &facts);
}

bool PlatMakeFolders(const std::string& path, int* error) {
  int why = 0;
  const size_t root = RootLength(path);
  // For "C:/a/b" the root is 3 and the passes that create are end 4 ("C:/a") and end 6 ("C:/a/b");
  // end runs up to path.size() to take in the last name. The first failure stops the loop.
  for (size_t end = root; end <= path.size() && why == 0; ++end) {
    if (end < path.size() && !IsSeparator(path[end])) continue;
    if (end == root || IsSeparator(path[end - 1])) continue;  // the root itself, or "//"
    const std::string part = path.substr(0, end);
    std::wstring wide;
    if (!PlatWidePath(part.c_str(), &wide)) {
      why = EINVAL;
    } else if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
      // Read at once, since PlatIsFolder makes system calls that can replace it.
      const DWORD failure = ::GetLastError();
      // Something else at the name is not an error of the system's; a drive or a share
      // that refuses a create but is there is fine.
      if (!PlatIsFolder(part))
        why = failure == ERROR_ALREADY_EXISTS || PlatExists(part) ? ENOTDIR : PlatErrnoFromWin32(failure);
    }
  }
  if (PlatIsFolder(path)) return true;
  if (error != nullptr) *error = why != 0 ? why : ENOTDIR;
  return false;
}

bool PlatListFolder(const std::string& path, std::vector<PlatFolderEntry>* entries) {
  entries->clear();
  std::string pattern = path;
  if (pattern.empty()) pattern = ".";
  if (!IsSeparator(pattern.back())) pattern += '/';
  std::wstring wide;
  if (!PlatWidePath((pattern + "*").c_str(), &wide)) return false;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const std::wstring name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    PlatFolderEntry entry;
    entry.name = PlatNarrow(name);
    entry.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                         ? PlatIsFolder(pattern + entry.name)
                         : (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries->push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  // FindNextFileW fails at the end as well as on trouble; the code tells which, and must be read
  // before FindClose.
  if (::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
  ::FindClose(search);
  return ok;
}

}  // namespace qel
