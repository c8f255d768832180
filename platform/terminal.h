// The terminal a command-line player reads its keys from: single keys without Enter and
// without echo while a session is open, and the terminal's own settings back afterwards,
// also when the program is interrupted. On Windows the console's input: a key comes as the
// bytes a terminal elsewhere sends (UTF-8, a cursor key's escape sequence), and the stop
// requests as PlatOnStopSignals describes.
#pragma once

namespace qel {

// Any thread. True when standard input is a terminal.
bool PlatStdinIsTerminal();
// Main thread. Puts standard input into single-key mode (no line editing, no echo) and
// routes an interrupt, terminate or hang-up to `onStop` (async-signal-safe: set a flag
// and return); the program then leaves its key loop and calls PlatTerminalEndKeys. A
// second such signal puts the settings back and ends the process at once with 128 + the
// signal. False when standard input is not a terminal or its settings cannot be changed;
// the terminal is then untouched.
bool PlatTerminalBeginKeys(void (*onStop)(int));
// Main thread. The next key waiting on standard input, or -1 when none is waiting or the
// settings are back (never blocks). An escape sequence comes as its separate bytes.
int PlatTerminalReadKey();
// Main thread. Puts the terminal's settings back (again harmless).
void PlatTerminalEndKeys();

}  // namespace qel
