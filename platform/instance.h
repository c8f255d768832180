// The single-instance rule of the window programs: an advisory lock on a file named after
// the program's mutex in the user's runtime folder (on Windows the named mutex itself, in
// the user's session). The system drops the lock when the process ends in any way (a
// crash, SIGKILL), so a dead instance never blocks a new start.
#pragma once

#include <string>

namespace qel {

// The user's runtime folder with a trailing separator: $XDG_RUNTIME_DIR when it is an
// absolute path, else "qel-<uid>" in the system's temporary folder ($TMPDIR or /tmp),
// created owner-only and used only when it is a real folder of ours with mode 0700.
// Empty when no safe folder can be had. On Windows the user's temporary folder.
std::string PlatRuntimeFolder();

// True when a person can see a window: an X or Wayland display, and Qt not told to draw
// offscreen.
bool PlatDisplayAvailable();

class PlatInstanceLock {
 public:
  PlatInstanceLock() = default;
  ~PlatInstanceLock() { Release(); }
  PlatInstanceLock(const PlatInstanceLock&) = delete;
  PlatInstanceLock& operator=(const PlatInstanceLock&) = delete;

  enum class Result { kAcquired, kHeldElsewhere, kUnavailable };
  // Takes the lock "<runtime folder><name>.lock" (on Windows the mutex `name`) without waiting. kHeldElsewhere: another
  // process holds it. kUnavailable: no runtime folder or the file cannot be opened (the
  // caller runs without the rule rather than refusing to start).
  Result Acquire(const char* name);
  void Release();
  const std::string& path() const { return path_; }

 private:
#if defined(_WIN32)
  void* mutex_ = nullptr;  // the mutex's handle
#else
  int fd_ = -1;
#endif
  std::string path_;
};

}  // namespace qel
