/*
 * Does file work on Win32 handles that stand behind C runtime descriptors. Paths are examined or
 * opened for reading through OpenForLook, and descriptors are turned into handles by PlatHandleOf
 * before use. Kind, size and identity come from IdentityOf, whether the file was reached by name
 * or by descriptor. Positioned transfers move the file position for a moment and put it back, so
 * another thread must not rely on the position of the same descriptor meanwhile. Errors are noted
 * before a clean-up call that could change them.
 */
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file.h"
#include "platform/win32_path.h"

namespace qel {

namespace {

// Any sharing: an input must not stop others from writing, renaming or replacing it (the
// output helper replaces a file that a player may be reading).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` with `access`; folders open too (for examining). Follows links.
HANDLE OpenForLook(const char* path, DWORD access, DWORD flags = 0) {
  std::wstring wide;
  if (!PlatWidePath(path, &wide)) return INVALID_HANDLE_VALUE;
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it the folder checks
  // would get a failure in place of an answer.
  const HANDLE h = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) PlatFailWin32();
  return h;
}

// Volume and index together name a file whatever path led to it; size and last write time tell
// whether that file has changed since.
struct Identity {
  DWORD volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
  FILETIME written{};
};

bool IdentityOf(HANDLE h, Identity* id, PlatFileInfo* info = nullptr) {
  BY_HANDLE_FILE_INFORMATION facts{};
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // FILE_TYPE_UNKNOWN is also what GetFileType returns on failure, and the last error tells the
    // two apart.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return PlatFailWin32() == 0;
    // A device or a pipe: something, but no file.
    if (info != nullptr) *info = PlatFileInfo{};
    if (id != nullptr) *id = Identity{};
    return true;
  }
  if (!::GetFileInformationByHandle(h, &facts)) return PlatFailWin32() == 0;
  const bool folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The two halves make one number: high 1 and low 5 give 4294967301. The index below is put
  // together the same way.
  const int64_t size = (static_cast<int64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
  if (info != nullptr) {
    info->isRegular = !folder;
    info->isDirectory = folder;
    info->sizeInBytes = folder ? 0 : size;
    info->modifiedSeconds = PlatUnixSeconds(facts.ftLastWriteTime);
  }
  if (id != nullptr) {
    id->volume = facts.dwVolumeSerialNumber;
    id->index = (static_cast<uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
    id->size = size;
    id->written = facts.ftLastWriteTime;
  }
  return true;
}

bool StatPath(const char* path, Identity* id, PlatFileInfo* info) {
  // No access rights are asked for, which is enough for the facts and can work on a file this
  // process may not read.
  const HANDLE h = OpenForLook(path, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(h, id, info);
  ::CloseHandle(h);
  return known;
}

// The file position, for calls that must leave it where it was.
bool Position(HANDLE h, int64_t* at) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER now{};
  if (!::SetFilePointerEx(h, zero, &now, FILE_CURRENT)) return false;
  *at = now.QuadPart;
  return true;
}

// The result is not looked at. The call may change the last error, so callers read theirs before
// it.
void MoveTo(HANDLE h, int64_t at) {
  LARGE_INTEGER to{};
  to.QuadPart = at;
  ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
}

constexpr DWORD kMaxPiece = 1u << 30;

// ReadFile and WriteFile take a 32-bit count, so one call moves at most 1 GiB: 2.5 GiB takes two
// full pieces and a half.
DWORD Piece(int64_t bytes) { return static_cast<DWORD>(std::min<int64_t>(bytes, kMaxPiece)); }

// Splits the offset into the halves the system takes: 4294967301 becomes OffsetHigh 1 and Offset
// 5.
OVERLAPPED At(int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return where;
}

}  // namespace

int PlatFileOpenRead(const char* path, PlatOpenError* error) {
  PlatOpenError dummy;
  PlatOpenError& why = error != nullptr ? *error : dummy;
  why = PlatOpenError::kNone;
  // Opening a pipe or a device never waits; anything but a file on a disk is closed again.
  const HANDLE h = OpenForLook(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) {
    why = PlatOpenError::kCannotOpen;
    return -1;
  }
  PlatFileInfo info;
  const bool examined = IdentityOf(h, nullptr, &info);
  if (!examined || !info.isRegular) {
    why = examined ? PlatOpenError::kNotRegular : PlatOpenError::kCannotOpen;
    // Taken before CloseHandle, whose own outcome must not replace the reason the examination
    // failed. A file of the wrong kind gets EINVAL instead, as no call failed.
    const int saved = errno;
    ::CloseHandle(h);
    errno = examined ? EINVAL : saved;
    return -1;
  }
  const int fd = PlatDescriptorFor(h, true);
  if (fd < 0) why = PlatOpenError::kCannotOpen;
  return fd;
}

int PlatFileClose(int fd) {
  // _close hands a bad descriptor to the C runtime's invalid-parameter handler, which by default
  // ends the program; the check turns it into EBADF.
  if (PlatHandleOf(fd) == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return ::_close(fd) == 0 ? 0 : -1;
}

int64_t PlatFileReadAt(int fd, void* buffer, int64_t bytes, int64_t offset) {
  const HANDLE h = PlatHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A positioned read moves the file position here; it is put back, as a pread leaves it.
  int64_t position = 0;
  const bool hasPosition = Position(h, &position);
  auto* at = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    OVERLAPPED where = At(offset + done);
    DWORD n = 0;
    if (!::ReadFile(h, at + done, Piece(bytes - done), &n, &where)) {
      // With an offset given, a read that starts at or past the end fails with this code instead
      // of reading 0 bytes.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      const int saved = PlatErrnoFromWin32(::GetLastError());
      if (hasPosition) MoveTo(h, position);
      errno = saved;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  if (hasPosition) MoveTo(h, position);
  return done;
}

int64_t PlatFileWriteSomeAt(int fd, const void* buffer, int64_t bytes, int64_t offset) {
  const HANDLE h = PlatHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  int64_t position = 0;
  const bool hasPosition = Position(h, &position);
  OVERLAPPED where = At(offset);
  DWORD n = 0;
  const BOOL ok = ::WriteFile(h, buffer, Piece(bytes), &n, &where);
  // Read before MoveTo can overwrite it; it means something only when ok is false.
  const DWORD error = ::GetLastError();
  if (hasPosition) MoveTo(h, position);
  if (!ok) {
    errno = PlatErrnoFromWin32(error);
    return -1;
  }
  return n;
}

int64_t PlatFileWriteAt(int fd, const void* buffer, int64_t bytes, int64_t offset) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    const int64_t n = PlatFileWriteSomeAt(fd, at + done, bytes - done, offset + done);
    if (n < 0) return -1;
    // No progress without an error would repeat forever, so it is reported as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += n;
  }
  return done;
}

int64_t PlatFileSize(int fd) {
  LARGE_INTEGER size{};
  const HANDLE h = PlatHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) {
    errno = EBADF;
    return -1;
  }
  return size.QuadPart;
}

bool PlatFileStat(const char* path, PlatFileInfo* info) { return StatPath(path, nullptr, info); }

bool PlatSameFile(const char* a, const char* b) {
  Identity ia;
  Identity ib;
  PlatFileInfo fa;
  PlatFileInfo fb;
  // The infos are needed for the kind: IdentityOf gives devices and pipes an all-zero Identity,
  // and two of those would compare equal.
  if (!StatPath(a, &ia, &fa) || !StatPath(b, &ib, &fb)) return false;
  if (!fa.isRegular && !fa.isDirectory) return false;  // devices have no identity to compare
  return ia.volume == ib.volume && ia.index == ib.index;
}

bool PlatFileStillNames(int fd, const char* path) {
  const HANDLE h = PlatHandleOf(fd);
  Identity open;
  Identity named;
  if (h == INVALID_HANDLE_VALUE || !IdentityOf(h, &open) || !StatPath(path, &named, nullptr)) return false;
  return open.volume == named.volume && open.index == named.index && open.size == named.size &&
         open.written.dwLowDateTime == named.written.dwLowDateTime &&
         open.written.dwHighDateTime == named.written.dwHighDateTime;
}

bool PlatFileStatOpen(int fd, PlatFileInfo* info) {
  const HANDLE h = PlatHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return IdentityOf(h, nullptr, info);
}

bool PlatFileProbe(const char* path, PlatFileInfo* info) {
  // GENERIC_READ makes this a real test of opening; PlatFileStat asks for no access and can
  // succeed on a file that cannot be read.
  const HANDLE h = OpenForLook(path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(h, nullptr, info);
  ::CloseHandle(h);
  return known;
}

int PlatFileRemove(const char* path) {
  std::wstring wide;
  if (!PlatWidePath(path, &wide)) return -1;
  if (::DeleteFileW(wide.c_str())) return 0;
  // A read-only file goes as it does elsewhere: the bit guards the contents, not the name.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (::GetLastError() == ERROR_ACCESS_DENIED ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (::DeleteFileW(wide.c_str())) return 0;
      // Kept across the call that puts the read-only bit back on the file that stayed, so the
      // failure reported is the delete's.
      const DWORD error = ::GetLastError();
      ::SetFileAttributesW(wide.c_str(), attributes);
      ::SetLastError(error);
    }
  }
  return PlatFailWin32();
}

bool PlatPathWritable(const char* path) {
  std::wstring wide;
  if (!PlatWidePath(path, &wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  // A folder's rights are in its access list, which only a try reads reliably: a hidden
  // file that goes again when closed.
  std::wstring probe = wide;
  if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
  for (unsigned attempt = 0; attempt < 8; ++attempt) {
    // Process id and tick count make a clash unlikely, and a taken name leads to another try: with
    // id 40 and ticks at 1000 the names end in 40-1000.tmp and then 40-1001.tmp, or a later number
    // if the ticks moved on.
    const std::wstring name = probe + L".qel-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount() + attempt) + L".tmp";
    // CREATE_NEW refuses an existing file, so delete-on-close can only take away the one made
    // here.
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                   nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

int64_t PlatFileReadSome(int fd, void* buffer, int64_t bytes) {
  const HANDLE h = PlatHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD n = 0;
  // One call, at most one piece. With no OVERLAPPED it reads at the file position and moves it on.
  if (!::ReadFile(h, buffer, Piece(bytes), &n, nullptr)) {
    // The writer of a pipe closed it: the end, as a read of a closed pipe says elsewhere.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return PlatFailWin32();
  }
  return n;
}

int64_t PlatFileWriteAll(int fd, const void* buffer, int64_t bytes) {
  const HANDLE h = PlatHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  const auto* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    DWORD n = 0;
    if (!::WriteFile(h, p + done, Piece(bytes - done), &n, nullptr)) return PlatFailWin32();
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    done += n;
  }
  return done;
}

std::string PlatTempFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW returns the length, 0 on failure, or the size it needs when the buffer is too
  // small; the last two take the fixed folder.
  std::string folder = n > 0 && n <= MAX_PATH ? PlatForwardSlashes(PlatNarrow(buffer, n)) : "C:/Windows/Temp/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

int64_t PlatFileSeek(int fd, int64_t offset) {
  const HANDLE h = PlatHandleOf(fd);
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  LARGE_INTEGER now{};
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!::SetFilePointerEx(h, to, &now, FILE_BEGIN)) return PlatFailWin32();
  return now.QuadPart;
}

// Durability comes from the flush at the commit; there is no call that only starts it.
void PlatFileStartWriteBack(int fd, int64_t offset, int64_t bytes) {
  (void)fd;
  (void)offset;
  (void)bytes;
}

// No copy between two handles inside the system: one piece through a buffer, from the
// input's position, which moves on by what was copied (back to where it was when the write
// fails, so the caller's fallback starts at the same byte).
int64_t PlatFileCopyRange(int inFd, int outFd, int64_t bytes, int64_t outOffset) {
  const HANDLE in = PlatHandleOf(inFd);
  if (in == INVALID_HANDLE_VALUE || PlatHandleOf(outFd) == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  char piece[65536];
  int64_t start = 0;
  // Noted first as the way back after a failed write; an input that cannot tell its position is
  // refused before anything is read.
  if (!Position(in, &start)) return PlatFailWin32();
  DWORD n = 0;
  // At most 65536 bytes go per call: of 100000 asked for, the first call copies 65536 and leaves
  // 34464 to the next.
  if (!::ReadFile(in, piece, static_cast<DWORD>(std::min<int64_t>(bytes, sizeof piece)), &n, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return PlatFailWin32();
  }
  if (n == 0) return 0;
  if (PlatFileWriteAt(outFd, piece, n, outOffset) != n) {
    const int saved = errno;
    MoveTo(in, start);
    errno = saved;
    return -1;
  }
  return n;
}

}  // namespace qel
