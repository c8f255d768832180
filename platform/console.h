// The stand-in for the console: what a command-line front end needs to know of it.
#pragma once

namespace qel {

// Any thread. True when standard error is a terminal (progress lines are then worth drawing).
bool PlatStderrIsTerminal();

}  // namespace qel
