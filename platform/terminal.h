// The terminal a command-line player reads its keys from: single keys without Enter and
// without echo while a session is open, and the terminal's own settings back afterwards,
// also when the program is interrupted.
#pragma once

namespace qel {

// Any thread. True when standard input is a terminal.
bool PlatStdinIsTerminal();
// Main thread. Puts standard input into single-key mode (no line editing, no echo) and
// makes an interrupt, terminate or hang-up put the settings back before `onStop` runs
// (`onStop` must be async-signal-safe: set a flag and return). False when standard input
// is not a terminal or its settings cannot be changed; the terminal is then untouched.
bool PlatTerminalBeginKeys(void (*onStop)(int));
// Main thread. The next key waiting on standard input, or -1 when none is waiting (never
// blocks). An escape sequence comes as its separate bytes.
int PlatTerminalReadKey();
// Main thread. Puts the terminal's settings back (again harmless).
void PlatTerminalEndKeys();

}  // namespace qel
