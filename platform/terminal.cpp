#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace qel {

namespace {

// Kept where a signal handler can reach them without allocating.
struct termios g_saved;
std::atomic<bool> g_changed{false};
std::atomic<int> g_stops{0};
void (*g_onStop)(int) = nullptr;

void RestoreSettings() {
  if (g_changed.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

// The first stop request only sets the program's flag: the key loop must keep reading in
// single-key mode (a line-mode read would wait for Enter), and the program puts the
// settings back itself on its way out. A second request is not waited for: the settings
// go back here and the process ends with 128 + the signal (tcsetattr and _exit are
// async-signal-safe).
void OnSignal(int signal) {
  if (g_stops.fetch_add(1) > 0) {
    RestoreSettings();
    ::_exit(128 + signal);
  }
  if (g_onStop != nullptr) g_onStop(signal);
}

}  // namespace

bool PlatStdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool PlatTerminalBeginKeys(void (*onStop)(int)) {
  if (!PlatStdinIsTerminal() || g_changed.load()) return false;
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  g_onStop = onStop;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  struct termios raw = g_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;  // reads return at once, with or without a key
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
  g_changed = true;
  return true;
}

int PlatTerminalReadKey() {
  // Single-key mode only: with the settings put back a read would wait for a whole line.
  if (!g_changed.load()) return -1;
  unsigned char key = 0;
  return ::read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

void PlatTerminalEndKeys() { RestoreSettings(); }

}  // namespace qel
