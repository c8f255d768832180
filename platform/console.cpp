#include "platform/console.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

namespace qel {

bool PlatStderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void PlatOnStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The handler only sets a flag the tool polls: an interrupted read or write goes on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void PlatReportWriteErrors() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &action, nullptr);
}

std::string PlatLastErrorText() { return PlatErrorText(errno); }

std::string PlatFailureLine(const std::string& path, int error) { return path + ": " + PlatErrorText(error); }

std::string PlatErrorText(int error) {
  char text[256] = {};
  // The GNU variant may return a static text instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return ::strerror_r(error, text, sizeof text);
#else
  if (::strerror_r(error, text, sizeof text) != 0) return "error " + std::to_string(error);
  return text;
#endif
}

}  // namespace qel
