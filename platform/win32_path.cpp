/*
 * Translates between the UTF-8 names, errno values and integer descriptors the programs use and
 * the wide names, error codes and handles of Windows. Names go in through PlatWidePath and come
 * back through PlatNarrow, with PlatForwardSlashes as a separate step for the separators. A failed
 * system call goes through PlatFailWin32, which must run before another call can change the
 * thread's last error.
 */
#include "platform/win32_path.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace qel {

namespace {

// Below MAX_PATH with room for the 8.3 name a folder's entries may need.
constexpr size_t kClassicLimit = MAX_PATH - 12;

bool Widen(const char* text, std::wstring* wide) {
  wide->clear();
  if (text[0] == '\0') return true;
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  // The length of -1 makes n count the terminator: "abc" gives 4, and the second resize cuts the
  // text back to 3.
  wide->resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide->data(), n);
  wide->resize(static_cast<size_t>(n - 1));
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// Names of 248 characters or more are made absolute before the prefix goes on, because the system
// takes a prefixed name literally and no longer resolves "." or turns '/' round. When that step
// fails, the plain wide name is kept and the result is still true.
bool PlatWidePath(const char* path, std::wstring* wide) {
  if (!Widen(path, wide)) return false;
  if (wide->size() < kClassicLimit) return true;
  // Already in the system's own form ("\\?\", "\\.\"): left as it is.
  if (wide->size() >= 4 && IsSeparator((*wide)[0]) && IsSeparator((*wide)[1]) &&
      ((*wide)[2] == L'?' || (*wide)[2] == L'.') && IsSeparator((*wide)[3])) {
    return true;
  }
  const DWORD need = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (need == 0) return true;  // the open says what is wrong with it
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide->c_str(), need, full.data(), nullptr);
  // On success the count leaves out the terminator that `need` includes. A count of `need` or more
  // means the full name grew between the two calls, so the buffer holds no usable name.
  if (got == 0 || got >= need) return true;
  full.resize(got);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    *wide = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    *wide = L"\\\\?\\" + full;
  }
  return true;
}

std::string PlatNarrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::string PlatForwardSlashes(std::string path) {
  for (char& c : path) {
    // A bytewise replacement is correct for UTF-8: the bytes of a multi-byte character are all
    // 0x80 or above, so none equals '\'.
    if (c == '\\') c = '/';
  }
  return path;
}

int PlatErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EIO;
  }
}

int PlatFailWin32() {
  errno = PlatErrnoFromWin32(::GetLastError());
  return -1;
}

HANDLE PlatHandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// On success the descriptor owns the handle, and closing both would close it twice. Binary mode
// keeps the runtime from translating line ends. On failure errno is set after CloseHandle, so the
// close cannot disturb it.
int PlatDescriptorFor(HANDLE handle, bool readOnly) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (readOnly ? _O_RDONLY : _O_RDWR) | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// Whole seconds, the fraction dropped: 116444736000000000 ticks become 11644473600 seconds, which
// gives 0, the start of 1970. Earlier times come out negative.
int64_t PlatUnixSeconds(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  // 100 ns ticks since 1601-01-01.
  return static_cast<int64_t>(ticks.QuadPart / 10000000ull) - 11644473600ll;
}

namespace {
std::atomic<bool> g_programHandlesStops{false};
}  // namespace

bool PlatProgramHandlesStops() { return g_programHandlesStops.load(); }
void PlatNoteProgramHandlesStops() { g_programHandlesStops.store(true); }

}  // namespace qel
