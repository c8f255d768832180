// Runs a built tool in a child process as a user would: arguments without a shell, both
// outputs captured, optionally a file-size limit, a closed standard output, or a signal
// sent once a given text appears on standard error (a progress line: the run is then
// really under way, without sleeping for it).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qeltest {

struct ToolProcess {
  ToolProcess(std::string toolPath, std::string folder, std::vector<std::string> arguments)
      : tool(std::move(toolPath)), dir(std::move(folder)), args(std::move(arguments)) {}

  std::string tool;               // path of the program
  std::string dir;                // its current folder
  std::vector<std::string> args;
  int64_t fileSizeLimit = 0;      // RLIMIT_FSIZE of the tool, 0: none
  bool closedStdout = false;      // standard output is a pipe nobody reads
  int signal = 0;                 // sent once `signalAfter` is on standard error
  std::string signalAfter;
};

struct ToolResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

namespace detail {

// Reads both pipes to their end; sends the signal once its text is on standard error.
inline void Collect(pid_t pid, int outFd, int errFd, const ToolProcess& p, ToolResult& run) {
  bool signalled = p.signal == 0;
  std::vector<pollfd> fds;
  if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
  fds.push_back({errFd, POLLIN, 0});
  while (!fds.empty()) {
    ASSERT_GE(::poll(fds.data(), fds.size(), 120000), 1) << "the tool hangs";
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      (fds[i].fd == errFd ? run.err : run.out).append(buffer, static_cast<size_t>(got));
      if (!signalled && run.err.find(p.signalAfter) != std::string::npos) {
        ::kill(pid, p.signal);
        signalled = true;
      }
    }
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  EXPECT_TRUE(WIFEXITED(raw)) << "killed by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  EXPECT_TRUE(signalled) << "never saw \"" << p.signalAfter << "\" on standard error: " << run.err;
}

}  // namespace detail

inline ToolResult RunTool(const ToolProcess& p) {
  int out[2];
  int err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  std::vector<std::string> argv = {p.tool};
  argv.insert(argv.end(), p.args.begin(), p.args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  if (p.closedStdout) ::close(out[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (p.fileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(p.fileSizeLimit), static_cast<rlim_t>(p.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!p.dir.empty() && ::chdir(p.dir.c_str()) != 0) ::_exit(120);
    ::execv(p.tool.c_str(), cargs.data());
    ::_exit(121);
  }
  ::close(out[1]);
  ::close(err[1]);
  ToolResult run;
  detail::Collect(pid, p.closedStdout ? -1 : out[0], err[0], p, run);
  return run;
}

}  // namespace qeltest
