#include <windows.h>

#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/win32_path.h"

namespace qel {

namespace {

std::atomic<void (*)(int)> g_stopHandler{nullptr};

// The stop requests as the signal numbers the programs report (128 + the number): Ctrl-C
// is an interrupt, Ctrl-Break a terminate, closing the console (or logging off, shutting
// down) a hang-up.
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;
constexpr int kHangUp = 1;

// Runs on a thread of its own. After a close the system ends the process once this returns
// (and at the latest some seconds later), so it waits here while the program cancels,
// abandons its outputs and ends itself.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  void (*handler)(int) = g_stopHandler.load();
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT: handler(kInterrupt); return TRUE;
    case CTRL_BREAK_EVENT: handler(kTerminate); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      handler(kHangUp);
      ::Sleep(4000);
      return TRUE;
    default: return FALSE;
  }
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  const HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool PlatStderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

void PlatOnStopSignals(void (*handler)(int)) {
  g_stopHandler.store(handler);
  PlatNoteProgramHandlesStops();
  // A program started in a new process group begins with Ctrl-C ignored; ours listens.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

// Writes to a closed pipe fail with EPIPE here anyway, and there is no file-size signal.
void PlatReportWriteErrors() {}

std::string PlatLastErrorText() {
  // The C runtime fails a write to a pipe whose reader has gone with EINVAL; the system's
  // own code says what happened.
  const int error = errno;
  const DWORD code = ::GetLastError();
  if (error == EINVAL && (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE)) return PlatErrorText(EPIPE);
  return PlatErrorText(error);
}

std::string PlatFailureLine(const std::string& path, int error) { return path + ": " + PlatErrorText(error); }

std::string PlatErrorText(int error) {
  // The texts the programs print elsewhere, so messages read the same on every system.
  switch (error) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    // A replace or a remove that another program's open handle stops.
    case EBUSY: return "The file is open in another program";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case ENOSYS: return "Function not implemented";
    case ENOTEMPTY: return "Directory not empty";
    case EILSEQ: return "Invalid or incomplete multibyte or wide character";
    default: break;
  }
  char text[256] = {};
  if (::strerror_s(text, sizeof text, error) != 0 || text[0] == '\0') return "error " + std::to_string(error);
  return text;
}

}  // namespace qel
