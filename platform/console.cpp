#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace qel {

bool PlatStderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void PlatOnStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace qel
