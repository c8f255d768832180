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
#include "platform/outfile_common.h"

namespace qel {

using namespace outfile;

namespace {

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

}  // namespace

// A handler for each signal that would kill the program without one. A program that
// handles the signal itself cancels its work and abandons its outputs.
void outfile::InstallCleanup() {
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

uint64_t outfile::SystemRandomWord() {
  uint64_t value = 0;
#if defined(__linux__)
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
#endif
  static std::atomic<uint64_t> counter{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Mix(now ^ (static_cast<uint64_t>(::getpid()) << 32) ^ Mix(counter.fetch_add(1)));
}

// Through its last '/'.
size_t outfile::FolderLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

// The name is live before the file exists, so no signal can come between its creation and
// its registration (an unlink of a name not yet created is harmless).
int outfile::CreateTemp(PlatOutFile* out) {
  out->ownerPid = ::getpid();
  const mode_t mode = (out->flags & kPlatOutOwnerOnly) != 0 ? 0600 : 0666;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (!FormatTempName(out->target, out->temp, sizeof out->temp)) return -1;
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

bool outfile::SyncFile(PlatOutFile* out) { return ::fsync(out->fd) == 0; }

// A symbolic link counts through what it points to. A name that cannot be examined is
// left to the create, which says why.
bool outfile::Replaceable(const char* target) {
  struct stat st {};
  if (::lstat(target, &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  return ::stat(target, &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The permission bits of what the target names now (through a link), narrowed to the
// owner's for a private file.
void CarryPermissions(PlatOutFile* out) {
  struct stat st {};
  if (::stat(out->target, &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mode = st.st_mode & 0777;
  if ((out->flags & kPlatOutOwnerOnly) != 0) mode &= 0700;
  (void)::fchmod(out->fd, mode);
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

PlatOutFile* PlatOutFileBegin(const char* target, unsigned flags) {
  if (target == nullptr || target[0] == '\0') return Refuse(ENOENT);
  if (target[std::strlen(target) - 1] == '/') return Refuse(EISDIR);
  if (std::strlen(target) >= PATH_MAX) return Refuse(ENAMETOOLONG);
  if (!Replaceable(target)) {
    struct stat st {};
    return Refuse(::stat(target, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return BeginChecked(target, flags);
}

bool PlatOutFileCommit(PlatOutFile* out) {
  if (out == nullptr) {
    errno = EBADF;
    return false;
  }
  FinishFile(out, &CarryPermissions);
  if (::close(out->fd) != 0 && !out->failed) NoteFailure(out);
  out->fd = -1;
  const bool ok = !out->failed;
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

}  // namespace qel
