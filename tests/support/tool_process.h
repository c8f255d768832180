// Runs a built tool in a child process as a user would: arguments without a shell, both
// outputs captured, optionally a file-size limit, a closed standard output, or a signal
// sent once a given text appears on standard error (a progress line: the run is then
// really under way, without sleeping for it).
//
// On Windows the tool is started with CreateProcessW (its arguments quoted as the C
// runtime reads them back); the file-size limit and the signal are POSIX only there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_system.h"

#if QEL_TEST_POSIX
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <thread>
#endif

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

#if QEL_TEST_POSIX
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
#else
namespace detail {

inline std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  std::wstring wide(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

// One argument of a command line, quoted so that the C runtime's parser gives it back.
inline void AppendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++slashes;
    if (i == arg.size()) {
      line.append(slashes * 2, L'\\');  // doubled before the closing quote
      break;
    }
    if (arg[i] == L'"') {
      line.append(slashes * 2 + 1, L'\\');
    } else {
      line.append(slashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

inline void ReadToEnd(HANDLE pipe, std::string* text) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
  ::CloseHandle(pipe);
}

}  // namespace detail

inline ToolResult RunTool(const ToolProcess& p) {
  ToolResult run;
  EXPECT_EQ(p.fileSizeLimit, 0) << "a file-size limit is POSIX only";
  EXPECT_EQ(p.signal, 0) << "signals are POSIX only";
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!::CreatePipe(&outRead, &outWrite, &inherited, 0) || !::CreatePipe(&errRead, &errWrite, &inherited, 0)) {
    ADD_FAILURE() << "no pipe (error " << ::GetLastError() << ")";
    return run;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  if (p.closedStdout) {
    ::CloseHandle(outRead);
    outRead = nullptr;
  }
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                               nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  std::wstring line;
  detail::AppendArgument(line, detail::Wide(p.tool));
  for (const std::string& arg : p.args) detail::AppendArgument(line, detail::Wide(arg));
  const std::wstring folder = detail::Wide(p.dir);
  PROCESS_INFORMATION child{};
  // Without an application name the first word names the program, ".exe" added.
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &start, &child);
  const DWORD startError = ::GetLastError();
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  // Each pipe read on a thread of its own, so that neither fills while the other is read.
  std::thread outReader([&] {
    if (outRead != nullptr) detail::ReadToEnd(outRead, &run.out);
  });
  std::thread errReader([&] { detail::ReadToEnd(errRead, &run.err); });
  if (!started) {
    outReader.join();
    errReader.join();
    ADD_FAILURE() << "cannot start " << p.tool << " (error " << startError << ")";
    return run;
  }
  if (::WaitForSingleObject(child.hProcess, 120000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the tool hangs";
    ::TerminateProcess(child.hProcess, 124);
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  outReader.join();
  errReader.join();
  run.out = ConsoleText(run.out);
  run.err = ConsoleText(run.err);
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  run.status = static_cast<int>(code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return run;
}
#endif

}  // namespace qeltest
