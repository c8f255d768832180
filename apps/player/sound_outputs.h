// The sound outputs a player can be told to use: "default", "null", or one of the
// system's outputs by its index or name as --list-devices shows them.
//
// Threads: the main thread, before the engine starts (the listing quiets standard error).
#pragma once

#include <cstdint>
#include <string>

namespace vokplayer {

// What --device names.
struct OutputChoice {
  bool null = false;    // no sound, real time
  int32_t output = -1;  // the system's output (-1: its default)
};

// False (and the one-line reason in `error`) when the text names no output.
bool ResolveOutput(const std::string& text, OutputChoice* choice, std::string* error);
// The --list-devices text: the two names every machine has, then the system's outputs
// by index. False when the sound system could not be asked (`error` says so).
bool ListOutputs(std::string* text, std::string* error);

}  // namespace vokplayer
