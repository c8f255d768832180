// The sound device's capture back end writes through BROK: a sink that puts the device's
// stereo output into a 16-bit WAV file. (The platform layer sits below BROK, so the sink
// is handed to it rather than built there.)
#pragma once

#include <cstdint>

#include "platform/sound.h"

namespace qel {

// Creates (replaces) `path` as a 16-bit stereo WAV at `sampleRate` and fills `sink` with
// its writer; the device's last release finishes the file. False when BROK refused the
// file (reported through BROK's messages).
bool BrokOpenCaptureSink(const char* path, int32_t sampleRate, PlatSoundSink* sink);

}  // namespace qel
