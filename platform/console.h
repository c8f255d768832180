// The stand-in for the console: what a command-line front end needs to know of it.
#pragma once

#include <string>

namespace qel {

// Any thread. True when standard error is a terminal (progress lines are then worth drawing).
bool PlatStderrIsTerminal();

// Main thread, before any worker starts. Routes the stop requests a user or a session
// sends (interrupt, terminate, hang-up) to `handler`, which must be async-signal-safe
// (set a flag and return); the tool then cancels and abandons its outputs itself. On
// Windows Ctrl-C comes as SIGINT's number (2), Ctrl-Break as SIGTERM's (15) and closing
// the console, logging off or shutting down as SIGHUP's (1); after those the system ends
// the process some seconds later.
void PlatOnStopSignals(void (*handler)(int));

// Main thread, at start. A closed output pipe or a file-size limit then makes the write
// fail (EPIPE, EFBIG) instead of killing the tool, so it can say what went wrong and
// clean up.
void PlatReportWriteErrors();

// Any thread, right after a failed call: the system's reason for it, as text.
std::string PlatLastErrorText();
// The system's reason for an errno value, in words ("No space left on device").
std::string PlatErrorText(int error);
// The line a program adds to its own message about a file: "PATH: reason".
std::string PlatFailureLine(const std::string& path, int error);

}  // namespace qel
