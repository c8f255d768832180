// A folder on a full file system, for the tests of write failures: a small tmpfs mounted in
// a mount namespace of this thread's own (so nothing outside sees it, and it goes with the
// process), then filled, so that creating a file still works and writing to it fails with
// ENOSPC. Threads started afterwards by this one share the namespace. Needs the right to
// mount (root, as in CI); elsewhere (and on Windows) the caller skips.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "support/test_system.h"

#if QEL_TEST_POSIX
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qeltest {

// The full folder (under `parent`), or empty with the reason in `why`.
inline std::string FullDiskFolder(const std::string& parent, std::string* why) {
#if !QEL_TEST_POSIX
  (void)parent;
  *why = "POSIX only: a full file system is a small tmpfs mounted in a mount namespace";
  return {};
#else
  static bool privateMounts = false;
  if (!privateMounts) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = std::string("no private mount namespace: ") + std::strerror(errno);
      return {};
    }
    privateMounts = true;
  }
  const std::string folder = parent + "/full";
  ::mkdir(folder.c_str(), 0700);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
    *why = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    return {};
  }
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = std::string("cannot fill the tmpfs: ") + std::strerror(errno);
    return {};
  }
  char block[4096];
  std::memset(block, 'x', sizeof block);
  while (::write(fd, block, sizeof block) > 0) {
  }
  ::close(fd);
  return folder;
#endif
}

// Unmounts what FullDiskFolder mounted (the namespace would drop it at exit anyway).
inline void ReleaseFullDisk(const std::string& folder) {
#if QEL_TEST_POSIX
  if (!folder.empty()) ::umount2(folder.c_str(), MNT_DETACH);
#else
  (void)folder;
#endif
}

}  // namespace qeltest
