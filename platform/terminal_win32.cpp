#include <windows.h>

#include <atomic>

#include "platform/terminal.h"
#include "platform/win32_path.h"

namespace qel {

namespace {

DWORD g_savedMode = 0;
std::atomic<bool> g_changed{false};
std::atomic<int> g_stops{0};
void (*g_onStop)(int) = nullptr;

// Bytes of keys read but not yet handed out: a key may give several (an arrow's escape
// sequence, a character's UTF-8 bytes). Main thread only.
unsigned char g_pending[16];
int g_pendingCount = 0;
int g_pendingAt = 0;

HANDLE Input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

void RestoreSettings() {
  if (g_changed.exchange(false)) ::SetConsoleMode(Input(), g_savedMode);
}

// The numbers the programs report as 128 + the signal: interrupt, terminate, hang-up.
int SignalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return 2;
    case CTRL_BREAK_EVENT: return 15;
    default: return 1;
  }
}

// The first stop request only sets the program's flag; the key loop goes on reading keys
// and the program puts the console back on its way out. A second one is not waited for:
// the settings go back here and the process ends with 128 + the signal's number.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT &&
      event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  const int signal = SignalFor(event);
  if (g_stops.fetch_add(1) > 0) {
    RestoreSettings();
    ::ExitProcess(static_cast<UINT>(128 + signal));
  }
  if (g_onStop != nullptr) g_onStop(signal);
  // After a close the process ends when this returns: time for the program's way out.
  if (signal == 1) ::Sleep(4000);
  return TRUE;
}

void Queue(const char* bytes, int count) {
  for (int i = 0; i < count && g_pendingCount < static_cast<int>(sizeof g_pending); ++i) {
    g_pending[g_pendingCount++] = static_cast<unsigned char>(bytes[i]);
  }
}

// The bytes a terminal elsewhere sends for a key press: the character's UTF-8, or the
// escape sequence of a cursor key.
void QueueKey(const KEY_EVENT_RECORD& key) {
  const wchar_t c = key.uChar.UnicodeChar;
  if (c != 0) {
    char utf8[8];
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, &c, 1, utf8, sizeof utf8, nullptr, nullptr);
    if (n > 0) Queue(utf8, n);
    return;
  }
  const char* sequence = nullptr;
  switch (key.wVirtualKeyCode) {
    case VK_UP: sequence = "\x1b[A"; break;
    case VK_DOWN: sequence = "\x1b[B"; break;
    case VK_RIGHT: sequence = "\x1b[C"; break;
    case VK_LEFT: sequence = "\x1b[D"; break;
    case VK_HOME: sequence = "\x1b[H"; break;
    case VK_END: sequence = "\x1b[F"; break;
    default: return;  // Shift, Ctrl and other keys without a character
  }
  Queue(sequence, 3);
}

}  // namespace

bool PlatStdinIsTerminal() {
  DWORD mode = 0;
  const HANDLE h = Input();
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

bool PlatTerminalBeginKeys(void (*onStop)(int)) {
  if (!PlatStdinIsTerminal() || g_changed.load()) return false;
  if (!::GetConsoleMode(Input(), &g_savedMode)) return false;
  g_onStop = onStop;
  PlatNoteProgramHandlesStops();
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  // Ctrl-C stays a stop request (processed input); no line editing, no echo.
  const DWORD raw = (g_savedMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  if (!::SetConsoleMode(Input(), raw)) return false;
  g_pendingCount = g_pendingAt = 0;
  g_changed = true;
  return true;
}

int PlatTerminalReadKey() {
  if (!g_changed.load()) return -1;
  while (g_pendingAt == g_pendingCount) {
    g_pendingAt = g_pendingCount = 0;
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(Input(), &waiting) || waiting == 0) return -1;
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!::ReadConsoleInputW(Input(), &record, 1, &got) || got == 0) return -1;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      for (WORD i = 0; i < record.Event.KeyEvent.wRepeatCount || i == 0; ++i) QueueKey(record.Event.KeyEvent);
    }
  }
  return g_pending[g_pendingAt++];
}

void PlatTerminalEndKeys() { RestoreSettings(); }

}  // namespace qel
