// Renderer internals that tests read: levels, counters and the buffer settings that have
// no getter of their own. Not for product code.
#pragma once

#include <array>
#include <cstdint>

#include "platform/sound.h"
#include "sound/zebro.h"
#include "sound/zebro_mix.h"

namespace qel::zebro {

struct Probe {
  int32_t frequency;
  int32_t frequencyChanged;
  float volumeDb;
  std::array<std::array<float, kOutChannels>, kMaxInputs> send;
  std::array<int32_t, kOutChannels> outputUsed;
  int64_t writtenBytes;
  int64_t playedBytes;
  int64_t silenceBytes;
  int64_t starveBytes;  // silence played since the start because the inputs ran dry
  int32_t bufferBytes;
  int32_t writePos;
  PlatSoundBuffer* buffer;  // null without a device
};

// False (after the usual report) for a handle that is not a live renderer.
bool InspectForTest(ZebroHandle h, Probe* out);

// The speaker mode in force (ZEBRO_SPEAKER_*).
int32_t SpeakerModeForTest();

}  // namespace qel::zebro
