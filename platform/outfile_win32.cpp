#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/file.h"
#include "platform/outfile.h"
#include "platform/outfile_common.h"
#include "platform/win32_path.h"

namespace qel {

using namespace outfile;

namespace {

// A replace fails while another process has the target open (a player, a virus scanner, an
// indexer); such holds are usually short. Past this the target counts as held open.
constexpr auto kReplaceBound = std::chrono::milliseconds(200);

void RemoveLiveTempFiles() {
  for (PlatOutFile& out : g_outputs) {
    // Opened with delete sharing: the name goes now, the file with our last handle.
    if (out.state.load(std::memory_order_acquire) == kLive) ::DeleteFileW(out.tempWide);
  }
}

// Runs on a thread of its own. Ctrl-C, Ctrl-Break and closing the console end a program
// that has no handler of its own; its temporary files go first. A program that routes stop
// requests itself cancels its work and abandons its outputs.
BOOL WINAPI OnConsoleStop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!PlatProgramHandlesStops()) RemoveLiveTempFiles();
      break;
    default: break;
  }
  return FALSE;  // the next handler (at last the system's: the process ends) decides
}

void OnExit() { RemoveLiveTempFiles(); }

}  // namespace

void outfile::InstallCleanup() {
  std::atexit(&OnExit);
  ::SetConsoleCtrlHandler(&OnConsoleStop, TRUE);
}

// Unpredictable enough for a name; uniqueness comes from the exclusive create.
uint64_t outfile::SystemRandomWord() {
  static std::atomic<uint64_t> counter{0};
  LARGE_INTEGER ticks{};
  ::QueryPerformanceCounter(&ticks);
  const uint64_t seed = static_cast<uint64_t>(ticks.QuadPart) ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^
                        static_cast<uint64_t>(::GetCurrentThreadId());
  return Mix(seed ^ Mix(counter.fetch_add(1)));
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Length of the folder part of `path` (through its last separator, or a drive's "C:"), 0
// for a bare name.
size_t outfile::FolderLength(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) folder = i + 1;
  }
  return folder;
}

namespace {

bool MakeTempName(PlatOutFile* out) {
  if (!FormatTempName(out->target, out->temp, kNameMax)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::wstring wide;
  if (!PlatWidePath(out->temp, &wide)) return false;
  if (wide.size() >= kNameMax) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out->tempWide, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return true;
}

// An access list that admits the current user alone and takes nothing from the folder, for
// the owner-only outputs (settings that may hold a keycode). A rename on the same volume
// keeps it.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known = size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!known) return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD aclBytes = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    acl_.resize(aclBytes);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace

// Hidden until the commit; CREATE_NEW never opens what is there already (a file, or a
// link planted at the name), so a taken name means another name.
int outfile::CreateTemp(PlatOutFile* out) {
  OwnerOnlySecurity ownerOnly;
  SECURITY_ATTRIBUTES* security = nullptr;
  if ((out->flags & kPlatOutOwnerOnly) != 0) {
    security = ownerOnly.attributes();
    if (security == nullptr) {  // never wider than the owner's: no output rather than an open one
      errno = EACCES;
      return -1;
    }
  }
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (!MakeTempName(out)) return -1;
    out->state.store(kLive, std::memory_order_release);
    const HANDLE h = ::CreateFileW(out->tempWide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   security, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return PlatDescriptorFor(h, false);
    const DWORD error = ::GetLastError();
    out->state.store(kBusy, std::memory_order_release);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = PlatErrnoFromWin32(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool outfile::SyncFile(PlatOutFile* out) {
  if (::FlushFileBuffers(PlatHandleOf(out->fd))) return true;
  PlatFailWin32();
  return false;
}

namespace {

// What is at a name now.
enum class AtName { kNothing, kRegular, kOther, kUnknown };

AtName Look(const wchar_t* name) {
  // Not following a link: a link whose file is gone is no file to replace.
  const DWORD own = ::GetFileAttributesW(name);
  if (own == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return AtName::kNothing;
  }
  // Through links: what a reader of the name would get.
  const HANDLE h = ::CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_BUSY) return AtName::kOther;  // a pipe whose one end is taken
    if (own == INVALID_FILE_ATTRIBUTES) return AtName::kUnknown;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return AtName::kOther;  // dangling
    return (own & FILE_ATTRIBUTE_DIRECTORY) != 0 ? AtName::kOther : AtName::kUnknown;
  }
  AtName what = AtName::kOther;
  BY_HANDLE_FILE_INFORMATION facts{};
  if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &facts) &&
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    what = AtName::kRegular;
  }
  ::CloseHandle(h);
  return what;
}

// A name is written over only when nothing is there, or a regular file, or a link to one.
// A name that cannot be examined is left to the create, which says why.
bool Replaceable(const char* target, bool* isFolder) {
  if (isFolder != nullptr) *isFolder = false;
  std::wstring wide;
  if (!PlatWidePath(target, &wide)) return true;
  const AtName what = Look(wide.c_str());
  if (what == AtName::kOther && isFolder != nullptr) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    *isFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  return what != AtName::kOther;
}

}  // namespace

bool outfile::Replaceable(const char* target) { return qel::Replaceable(target, nullptr); }

namespace {

// True while some process has `target` open, whatever it shares: an open that shares
// nothing then meets a sharing violation.
bool HeldOpen(const wchar_t* target) {
  const HANDLE h = ::CreateFileW(target, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Renames the finished file over the target. A read-only target is replaced as a file of
// mode 0444 is elsewhere (the bit guards its contents, not its name), and the new file
// keeps the bit. Retries for a short while a target that another process holds open.
bool Replace(PlatOutFile* out) {
  std::wstring target;
  if (!PlatWidePath(out->target, &target)) return false;
  const DWORD oldAttributes = ::GetFileAttributesW(target.c_str());
  const bool readOnly = oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                        (oldAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (readOnly && !::SetFileAttributesW(target.c_str(), oldAttributes & ~FILE_ATTRIBUTE_READONLY))
    return PlatFailWin32() == 0;
  const auto deadline = std::chrono::steady_clock::now() + kReplaceBound;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    if (::MoveFileExW(out->tempWide, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= deadline) break;
    ::Sleep(1);
  }
  if (error != ERROR_SUCCESS) {
    if (readOnly) ::SetFileAttributesW(target.c_str(), oldAttributes);
    // Held open past the bound: EBUSY, whose text says the file is in use.
    errno = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) &&
                    HeldOpen(target.c_str())
                ? EBUSY
                : PlatErrnoFromWin32(error);
    return false;
  }
  if (readOnly) {
    const DWORD now = ::GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(target.c_str(), now | FILE_ATTRIBUTE_READONLY);
  }
  return true;
}

// The name as the system's own layer takes it: "\\??\\C:\\..." or "\\??\\UNC\\server\\...".
bool SystemName(const std::wstring& name, std::wstring* full) {
  std::wstring path = name;
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    *full = L"\\??\\" + path.substr(4);
    return true;
  }
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  std::wstring absolute(need, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), need, absolute.data(), nullptr);
  if (got == 0 || got >= need) return false;
  absolute.resize(got);
  if (absolute.rfind(L"\\\\", 0) == 0) {
    *full = L"\\??\\UNC\\" + absolute.substr(2);
  } else {
    *full = L"\\??\\" + absolute;
  }
  return true;
}

// Where the system has it (Windows 10 from 1809 on NTFS), the rename through the open
// temporary file with the POSIX meaning: a reader that shares deletion (every input of
// ours) keeps the old file and stops nothing, and a read-only target goes as any other.
// False where the system lacks it; the caller then moves by name.
bool ReplaceInPlace(PlatOutFile* out, const wchar_t* target) {
  std::wstring name;
  if (!SystemName(target, &name)) return false;
  const size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The first member is a union of the old BOOLEAN and these flags.
  const DWORD flags = 0x1 /* replace if exists */ | 0x2 /* POSIX semantics */ | 0x40 /* ignore read-only */;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  // FileRenameInfoEx, which the headers name only for newer targets.
  const auto renameEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  // A handle of its own with the right to rename: the writing one lacks it, so that others
  // may still open the temporary file for reading.
  const HANDLE renamer = ::CreateFileW(out->tempWide, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (renamer == INVALID_HANDLE_VALUE) return false;
  const bool renamed = ::SetFileInformationByHandle(renamer, renameEx, info, static_cast<DWORD>(bytes)) != 0;
  ::CloseHandle(renamer);
  return renamed;
}

// The hidden mark goes before the rename: the target must look like any other file.
void Unhide(PlatOutFile* out) {
  FILE_BASIC_INFO basic{};
  const HANDLE h = PlatHandleOf(out->fd);
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  (void)::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// Removes the temporary file, a read-only mark or not.
void RemoveTemp(PlatOutFile* out) {
  if (::DeleteFileW(out->tempWide)) return;
  ::SetFileAttributesW(out->tempWide, FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(out->tempWide);
}

}  // namespace

PlatOutFile* PlatOutFileBegin(const char* target, unsigned flags) {
  if (target == nullptr || target[0] == '\0') return Refuse(ENOENT);
  const size_t length = std::strlen(target);
  if (IsSeparator(target[length - 1])) return Refuse(EISDIR);
  if (length >= kNameMax) return Refuse(ENAMETOOLONG);
  bool isFolder = false;
  if (!Replaceable(target, &isFolder)) return Refuse(isFolder ? EISDIR : EINVAL);
  return BeginChecked(target, flags);
}

bool PlatOutFileCommit(PlatOutFile* out) {
  if (out == nullptr) {
    errno = EBADF;
    return false;
  }
  FinishFile(out, &Unhide);
  // The move replaces a link at the target, never the file it points to. Whatever came to
  // the name meanwhile is looked at once more: a device or a folder is never replaced.
  std::wstring target;
  bool moved = false;
  if (!out->failed && !Replaceable(out->target)) {
    errno = EINVAL;
    NoteFailure(out);
  } else if (!out->failed && PlatWidePath(out->target, &target)) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    moved = ReplaceInPlace(out, target.c_str());
    if (moved && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      const DWORD now = ::GetFileAttributesW(target.c_str());
      if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(target.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }
  }
  // Once renamed the file is in place, synced; a close cannot take that back.
  if (::_close(out->fd) != 0 && !out->failed && !moved) NoteFailure(out);
  out->fd = -1;
  const bool ok = !out->failed;
  if (ok && !moved && !Replace(out)) NoteFailure(out);
  if (out->failed) {
    const int error = out->error;
    RemoveTemp(out);
    Release(out);
    errno = error;
    return false;
  }
  Release(out);
  return true;
}

void PlatOutFileAbandon(PlatOutFile* out) {
  if (out == nullptr) return;
  if (out->fd >= 0) ::_close(out->fd);
  RemoveTemp(out);
  Release(out);
}

}  // namespace qel
