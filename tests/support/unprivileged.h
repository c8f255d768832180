// Runs a check as an unprivileged user, so that read-only files and folders really stop
// it when the suite runs as root (CI does), instead of the test skipping or passing by
// construction. RunUnprivileged is POSIX only (users, modes, fork): its callers are left
// out on Windows, where UnprivilegedScratch is a plain scratch folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_system.h"

#if QEL_TEST_POSIX
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qeltest {

#if QEL_TEST_POSIX

inline constexpr uid_t kNobody = 65534;

// Runs `check` in a forked child. When this process is root the child first drops to user
// and group 65534; otherwise it keeps the caller's user, who is unprivileged already.
// `check` returns "" when it holds, else what it saw; the result comes back through a
// pipe (a failed gtest assertion in the child would be lost). Everything the check touches
// must be reachable by that user: use a UnprivilegedScratch folder.
template <typename Check>
std::string RunUnprivileged(Check&& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      result = "cannot drop to user 65534";
    } else if (::geteuid() == 0) {
      result = "still root after dropping";
    } else {
      result = check();
    }
    const ssize_t written = ::write(fds[1], result.data(), result.size());
    // _exit: the child must not run the parent's exit handlers (gtest, leak checks).
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (the child ended abnormally)";
  return result;
}
#endif

// A fresh folder under /tmp that every user may enter and write in (the unprivileged child
// works there), removed with its contents at the end.
class UnprivilegedScratch {
 public:
  UnprivilegedScratch() {
#if QEL_TEST_POSIX
    char pattern[] = "/tmp/qel_unpriv_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      path_ = pattern;
      ::chmod(pattern, 0777);
    }
#else
    path_ = MakeScratchFolder("qel_unpriv_");
#endif
  }
  ~UnprivilegedScratch() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  UnprivilegedScratch(const UnprivilegedScratch&) = delete;
  UnprivilegedScratch& operator=(const UnprivilegedScratch&) = delete;

  // With a trailing separator.
  std::string Dir() const { return path_ + "/"; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qeltest
