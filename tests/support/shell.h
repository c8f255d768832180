// Commands for the shell that std::system runs: sh on POSIX, cmd.exe on Windows. Both
// take "cd DIR && PROGRAM ARGS <in >out 2>err"; the words are quoted for the one at hand.
#pragma once

#include <cstdlib>
#include <string>

#include "support/test_system.h"

#if QEL_TEST_POSIX
#include <sys/wait.h>
#endif

namespace qeltest {

// One word, quoted.
inline std::string ShellQuote(const std::string& word) {
#if QEL_TEST_POSIX
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#else
  // As the C runtime parses a command line: backslashes before a quote are doubled.
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
#endif
}

// A program's path, quoted; cmd.exe takes a slash for an option's start, so there the
// separators are backslashes.
inline std::string ShellProgram(const std::string& path) {
#if QEL_TEST_POSIX
  return ShellQuote(path);
#else
  std::string native = path;
  for (char& c : native) c = c == '/' ? '\\' : c;
  return ShellQuote(native);
#endif
}

// "cd DIR && " for a command that runs in DIR.
inline std::string ShellInFolder(const std::string& dir) {
#if QEL_TEST_POSIX
  return "cd " + ShellQuote(dir) + " && ";
#else
  return "cd /d " + ShellQuote(dir) + " && ";
#endif
}

// Put before a program: a tool that hangs is ended after `seconds` (status 124) instead
// of stalling the test, where the system has timeout(1); nothing on Windows, where
// ctest's own time limit ends the test.
inline std::string ShellTimeLimit(int seconds = 120) {
#if QEL_TEST_POSIX
  return "timeout -k 5 " + std::to_string(seconds) + " ";
#else
  (void)seconds;
  return std::string();
#endif
}

// Where output nobody reads goes.
inline std::string ShellNull() {
#if QEL_TEST_POSIX
  return "/dev/null";
#else
  return "NUL";
#endif
}

// std::system's result for `command`. cmd.exe drops the first and the last quote of a
// command that starts with one (a quoted program), so there it gets a pair of its own.
inline int ShellSystem(const std::string& command) {
#if QEL_TEST_POSIX
  return std::system(command.c_str());
#else
  return std::system((command.empty() || command[0] != '"' ? command : "\"" + command + "\"").c_str());
#endif
}

// The exit status of what std::system ran; -1 when it did not exit (a signal).
inline int ShellStatus(int raw) {
#if QEL_TEST_POSIX
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#else
  return raw;
#endif
}

}  // namespace qeltest
