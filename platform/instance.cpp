#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

// A folder we may keep a lock file in: ours, a real folder (not a link), owner-only.
bool PrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

}  // namespace

std::string PlatRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string folder(runtime);
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  const std::string folder = base + "qel-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else's folder of that name (or a link planted there) is never used.
  if (!PrivateFolder(folder)) return {};
  return folder + "/";
}

bool PlatDisplayAvailable() {
  // Qt's offscreen and minimal platforms draw for nobody: a box there would wait unseen.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
    return false;
  }
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

PlatInstanceLock::Result PlatInstanceLock::Acquire(const char* name) {
  Release();
  const std::string folder = PlatRuntimeFolder();
  if (folder.empty()) return Result::kUnavailable;
  path_ = folder + name + ".lock";
  // Close-on-exec: a program started from the window (a player, a browser) must not
  // inherit the lock and keep it after we end.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Result::kHeldElsewhere : Result::kUnavailable;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void PlatInstanceLock::Release() {
  if (fd_ < 0) return;
  // The file stays: removing it would let a third start lock a new file while a second
  // still holds the old one.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qel
