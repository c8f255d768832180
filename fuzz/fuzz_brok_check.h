// What every file the wave reader accepts must show, checked by the wave fuzz targets:
// header values in their ranges, markers and loops within their tables, and silence once
// the sample data is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audiofile/brok.h"

namespace fuzzbrok {

inline void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// Checks an accepted handle of an input of inputBytes bytes, reading every frame there
// can be data for and a few past them.
inline void CheckAccepted(BrokHandle h, size_t inputBytes) {
  const int32_t rate = BROK_GetSampleRate(h);
  Require(rate >= 10 && rate <= 384000);
  Require(BROK_GetNumChannels(h) >= 1);
  const int32_t bits = BROK_GetBitsPerSample(h);
  Require(bits >= 1 && bits <= 32);
  const int32_t format = BROK_GetFileFormat(h);
  Require(format == BROK_FORMAT_WAVE || format == BROK_FORMAT_AIFF);
  const int32_t frames = BROK_GetNumSamples(h);
  Require(frames >= 0);

  int32_t id = 0;
  int64_t position = 0;
  const int32_t markers = BROK_GetNumMarkers(h);
  Require(markers >= 0 && markers <= BROK_MAX_MARKERS);
  for (int32_t i = 0; i < markers; ++i) Require(BROK_GetMarker(h, i, &id, &position) == 0 && position >= 0);
  Require(BROK_GetMarker(h, markers, &id, &position) == -1);
  int64_t start = 0;
  int64_t end = 0;
  const int32_t loops = BROK_GetNumLoops(h);
  Require(loops >= 0 && loops <= BROK_MAX_MARKERS);
  for (int32_t i = 0; i < loops; ++i) Require(BROK_GetLoop(h, i, &start, &end) == 0);
  Require(BROK_GetLoop(h, loops, &start, &end) == -1);

  // A frame takes at least one byte, so no more frames than input bytes hold data; every
  // frame after those and after the header's count is silence.
  const int64_t withData = frames < static_cast<int64_t>(inputBytes) ? frames : static_cast<int64_t>(inputBytes);
  int16_t a = 0;
  int16_t b = 0;
  for (int64_t i = 0; i < withData; ++i) Require(BROK_ReadFrame(h, &a, &b) == 0);
  for (int i = 0; i < 4; ++i) {
    a = b = 1;
    Require(BROK_ReadFrame(h, &a, &b) == 0 && a == 0 && b == 0);
  }
}

}  // namespace fuzzbrok
