#include "platform/outfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include "platform/file.h"
#include "platform/outfile_testing.h"

namespace qel {

namespace {

enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2 };

// Bytes of the target's name kept in the temporary name: enough to tell whose it is, short
// enough that a 255-byte name still gives a temporary name within the same limit.
constexpr size_t kStemBytes = 32;
constexpr int kNameTries = 64;
constexpr int64_t kBufferBytes = 8192;

}  // namespace

// One output. The signal handler reads only `state`, `ownerPid` and `temp`; `temp` is
// complete before `state` becomes kLive and stays so until it is kFree again.
struct PlatOutFile {
  std::atomic<int> state;
  pid_t ownerPid;
  int fd;
  unsigned flags;
  bool failed;
  bool synced;  // on the disk as far as appended (PlatOutFileSync, no append since)
  int error;    // errno of the first failure
  int64_t appendPos;
  int64_t buffered;
  char temp[PATH_MAX];
  char target[PATH_MAX];
  unsigned char buffer[kBufferBytes];
};

namespace {

PlatOutFile g_outputs[kPlatOutFileMax];
std::once_flag g_cleanupOnce;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: atomic loads, getpid and unlink only.
void RemoveLiveTempFiles() {
  const pid_t self = ::getpid();
  for (PlatOutFile& out : g_outputs) {
    if (out.state.load(std::memory_order_acquire) == kLive && out.ownerPid == self) ::unlink(out.temp);
  }
}

void OnFatalSignal(int sig) {
  const int savedErrno = errno;
  RemoveLiveTempFiles();
  // The default action ends the process once this handler returns (the signal is blocked
  // until then), with the status a shell expects.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

void OnExit() { RemoveLiveTempFiles(); }

// Once per process: a handler for each signal that would kill the program without one.
// A program that handles the signal itself cancels its work and abandons its outputs.
void InstallCleanup() {
  std::atexit(&OnExit);
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = &OnFatalSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    ::sigaction(sig, &act, nullptr);
  }
}

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::atomic<uint64_t (*)()> g_nameSource{nullptr};

uint64_t RandomWord() {
  if (uint64_t (*source)() = g_nameSource.load()) return source();
  uint64_t value = 0;
#if defined(__linux__)
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
#endif
  static std::atomic<uint64_t> counter{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Mix(now ^ (static_cast<uint64_t>(::getpid()) << 32) ^ Mix(counter.fetch_add(1)));
}

// Length of the folder part of `path` (through its last '/'), 0 for a bare name.
size_t FolderLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

// At most kStemBytes of the name, never ending inside a UTF-8 sequence.
size_t StemLength(const char* name) {
  size_t len = strnlen(name, kStemBytes + 1);
  if (len <= kStemBytes) return len;
  len = kStemBytes;
  while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  return len;
}

bool MakeTempName(const char* target, char* out) {
  const size_t folder = FolderLength(target);
  const char* name = target + folder;
  const size_t stem = StemLength(name);
  const int n = std::snprintf(out, PATH_MAX, "%.*s.%.*s.%016llx.tmp", static_cast<int>(folder), target,
                              static_cast<int>(stem), name, static_cast<unsigned long long>(RandomWord()));
  return n > 0 && n < PATH_MAX;
}

PlatOutFile* ClaimSlot() {
  for (PlatOutFile& out : g_outputs) {
    int expected = kFree;
    if (out.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) return &out;
  }
  return nullptr;
}

void Release(PlatOutFile* out) {
  out->fd = -1;
  out->state.store(kFree, std::memory_order_release);
}

// The name is live before the file exists, so no signal can come between its creation and
// its registration (an unlink of a name not yet created is harmless).
int CreateTemp(PlatOutFile* out) {
  const mode_t mode = (out->flags & kPlatOutOwnerOnly) != 0 ? 0600 : 0666;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (!MakeTempName(out->target, out->temp)) return -1;
    out->state.store(kLive, std::memory_order_release);
    int fd;
    do {
      fd = ::open(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    out->state.store(kBusy, std::memory_order_release);
    if (errno != EEXIST) return -1;  // taken (by a file or a planted link): another name
  }
  return -1;
}

// Marks the output failed with errno's reason, the first one kept.
void NoteFailure(PlatOutFile* out) {
  if (!out->failed || out->error == 0) out->error = errno != 0 ? errno : EIO;
  out->failed = true;
}

bool Flush(PlatOutFile* out) {
  if (out->buffered > 0) {
    if (PlatFileWriteAt(out->fd, out->buffer, out->buffered, out->appendPos) != out->buffered) NoteFailure(out);
    out->appendPos += out->buffered;
    out->buffered = 0;
  }
  return !out->failed;
}

// The permission bits of what the target names now (through a link), narrowed to the
// owner's for a private file.
void CarryPermissions(const PlatOutFile* out) {
  struct stat st {};
  if (::stat(out->target, &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mode = st.st_mode & 0777;
  if ((out->flags & kPlatOutOwnerOnly) != 0) mode &= 0700;
  (void)::fchmod(out->fd, mode);
}

// A name is written over only when nothing is there, or a regular file, or a symbolic link
// to one. A name that cannot be examined is left to the create, which says why.
bool Replaceable(const char* target) {
  struct stat st {};
  if (::lstat(target, &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  return ::stat(target, &st) == 0 && S_ISREG(st.st_mode);
}

void SyncFolder(const char* target) {
  char folder[PATH_MAX];
  const size_t len = FolderLength(target);
  std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(len), len > 0 ? target : ".");
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

PlatOutRefusal PlatOutFileCheck(const char* target, const std::vector<std::string>& inputs) {
  if (target == nullptr) return PlatOutRefusal::kNone;
  if (!Replaceable(target)) return PlatOutRefusal::kNotRegular;
  for (const std::string& input : inputs) {
    if (PlatSameFile(target, input.c_str())) return PlatOutRefusal::kIsInput;
  }
  return PlatOutRefusal::kNone;
}

std::string PlatOutRefusalText(const std::string& target, PlatOutRefusal why) {
  switch (why) {
    case PlatOutRefusal::kNotRegular: return target + " is not a regular file";
    case PlatOutRefusal::kIsInput: return target + " is one of the input files";
    case PlatOutRefusal::kNone: break;
  }
  return {};
}

namespace {

PlatOutFile* Refuse(int error) {
  errno = error;
  return nullptr;
}

}  // namespace

PlatOutFile* PlatOutFileBegin(const char* target, unsigned flags) {
  if (target == nullptr || target[0] == '\0') return Refuse(ENOENT);
  if (target[std::strlen(target) - 1] == '/') return Refuse(EISDIR);
  if (std::strlen(target) >= PATH_MAX) return Refuse(ENAMETOOLONG);
  if (!Replaceable(target)) {
    struct stat st {};
    return Refuse(::stat(target, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::call_once(g_cleanupOnce, &InstallCleanup);
  PlatOutFile* out = ClaimSlot();
  if (out == nullptr) return Refuse(EMFILE);
  out->ownerPid = ::getpid();
  out->flags = flags;
  out->failed = false;
  out->synced = false;
  out->error = 0;
  out->appendPos = 0;
  out->buffered = 0;
  std::snprintf(out->target, sizeof out->target, "%s", target);
  out->fd = CreateTemp(out);
  if (out->fd < 0) {
    const int error = errno;
    Release(out);
    return Refuse(error != 0 ? error : EIO);
  }
  return out;
}

int PlatOutFileFd(const PlatOutFile* out) { return out->fd; }

const char* PlatOutFileTempPath(const PlatOutFile* out) { return out->temp; }

bool PlatOutFileAppend(PlatOutFile* out, const void* data, int64_t bytes) {
  const auto* at = static_cast<const unsigned char*>(data);
  if (bytes > 0) out->synced = false;
  while (bytes > 0 && !out->failed) {
    if (out->buffered == 0 && bytes >= kBufferBytes) {
      // Large pieces go straight to the file.
      if (PlatFileWriteAt(out->fd, at, bytes, out->appendPos) != bytes) NoteFailure(out);
      out->appendPos += bytes;
      break;
    }
    const int64_t n = std::min(bytes, kBufferBytes - out->buffered);
    std::memcpy(out->buffer + out->buffered, at, static_cast<size_t>(n));
    out->buffered += n;
    at += n;
    bytes -= n;
    if (out->buffered == kBufferBytes) Flush(out);
  }
  if (out->failed) errno = out->error;
  return !out->failed;
}

void PlatOutFileSetFailed(PlatOutFile* out) {
  if (!out->failed) out->error = EIO;
  out->failed = true;
}

int PlatOutFileError(const PlatOutFile* out) { return out->failed ? out->error : 0; }

bool PlatOutFileSync(PlatOutFile* out) {
  if (out == nullptr) {
    errno = EBADF;
    return false;
  }
  if (Flush(out) && ::fsync(out->fd) != 0) NoteFailure(out);  // a full disk may show only here
  out->synced = !out->failed;
  if (out->failed) errno = out->error;
  return !out->failed;
}

bool PlatOutFileCommit(PlatOutFile* out) {
  if (out == nullptr) {
    errno = EBADF;
    return false;
  }
  bool ok = Flush(out);
  if (ok) CarryPermissions(out);
  if (ok && !out->synced && ::fsync(out->fd) != 0) NoteFailure(out);  // a full disk may show only here
  if (::close(out->fd) != 0 && !out->failed) NoteFailure(out);
  out->fd = -1;
  ok = !out->failed;
  // rename replaces a link at the target, never the file it points to. Whatever came to
  // the name meanwhile is looked at once more: a device or a FIFO is never replaced.
  if (ok && !Replaceable(out->target)) {
    errno = EINVAL;
    NoteFailure(out);
  } else if (ok && ::rename(out->temp, out->target) != 0) {
    NoteFailure(out);
  }
  if (out->failed) {
    const int error = out->error;
    ::unlink(out->temp);
    Release(out);
    errno = error;
    return false;
  }
  SyncFolder(out->target);
  Release(out);
  return true;
}

void PlatOutFileAbandon(PlatOutFile* out) {
  if (out == nullptr) return;
  if (out->fd >= 0) ::close(out->fd);
  ::unlink(out->temp);
  Release(out);
}

void PlatOutFileSetNameSourceForTest(uint64_t (*source)()) { g_nameSource.store(source); }

int PlatOutFileLiveCountForTest() {
  int n = 0;
  for (const PlatOutFile& out : g_outputs) n += out.state.load(std::memory_order_acquire) != kFree ? 1 : 0;
  return n;
}

}  // namespace qel
