// Sound files made with the project's own writers and encoders, and the samples their
// decoders give back, for the hostile-input tools (the seed maker and the engine sweep).
// No test framework: these programs are run by hand, outside the test command.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/encoder/bit_alloc.h"
#include "apps/encoder/vem_run.h"
#include "audiofile/brok.h"
#include "codec/vok/vokrun.h"

namespace streamkit {

// Per channel, 16-bit samples.
using Channels = std::vector<std::vector<int16_t>>;

// A chord that never rests on 0 for long, different per channel.
inline int16_t Tone(int ch, int64_t i, int32_t rate) {
  const double t = static_cast<double>(i) / rate;
  return static_cast<int16_t>(9000 * std::sin(2 * M_PI * (220.0 + 110 * ch) * t) +
                              5000 * std::sin(2 * M_PI * (523.0 + 37 * ch) * t) + 300);
}

// A WAV (or AIFF, by the extension) of the tone through the wave writer.
inline bool WriteTone(const std::string& path, int channels, int32_t frames, int32_t rate, int32_t bits = 16) {
  BrokHandle h = BROK_CreateWrite(path.c_str(), rate, channels, bits, frames);
  if (h == nullptr) return false;
  for (int32_t i = 0; i < frames; ++i) {
    if (BROK_WriteFrame(h, Tone(0, i, rate), Tone(1, i, rate)) != 0) {
      BROK_Discard(h);
      return false;
    }
  }
  return BROK_Close(h) == 0;
}

// The frames of a WAV/AIFF file as the wave reader gives them (mono: channel 0 only).
inline Channels ReadChannels(const std::string& path) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  if (h == nullptr) return {};
  const int32_t channels = BROK_GetNumChannels(h);
  const int32_t frames = BROK_GetNumSamples(h);
  Channels out(static_cast<size_t>(channels < 2 ? 1 : 2), std::vector<int16_t>(static_cast<size_t>(frames)));
  for (int32_t i = 0; i < frames; ++i) {
    int16_t a = 0, b = 0;
    BROK_ReadFrame(h, &a, &b);
    out[0][static_cast<size_t>(i)] = a;
    if (out.size() > 1) out[1][static_cast<size_t>(i)] = b;
  }
  BROK_Close(h);
  return out;
}

// A VOK file of a WAV/AIFF file (loopStart == loopEnd: no loop; loopStart > loopEnd: the
// whole file loops). True when written.
inline bool EncodeVok(const std::string& source, const std::string& vok, uint32_t loopStart = 0,
                      uint32_t loopEnd = 0, const std::string& key = "", bool truncate = true) {
  VokRun_SetKeycode(key.empty() ? nullptr : key.c_str());
  const bool ok = VokEncodeFile(source.c_str(), vok.c_str(), loopStart, loopEnd, truncate && loopStart < loopEnd) > 0;
  VokRun_SetKeycode(nullptr);
  return ok;
}

// A VEM file of a mono WAV/AIFF file, with the encoder's default bit allocation.
inline bool EncodeVem(const std::string& source, const std::string& vem, const std::string& key = "") {
  qel::encoder::VemRun run;
  run.input = source;
  run.output = vem;
  run.pattern = qel::encoder::PresetPattern(0);
  run.keycode = key;
  return qel::encoder::VemEncodeFile(run, {}) > 0;
}

// The samples of a VOK, VEM, WAV or AIFF file as its decoder gives them, through a WAV
// file written at `scratch`. Empty when the decode failed.
inline Channels Decoded(const std::string& stream, const std::string& scratch, bool vem, const std::string& key = "") {
  if (vem) {
    if (qel::encoder::VemDecodeFile(stream, scratch, key, {}) < 0) return {};
  } else {
    VokRun_SetKeycode(key.empty() ? nullptr : key.c_str());
    const int64_t written = VokDecodeFile(stream.c_str(), scratch.c_str());
    VokRun_SetKeycode(nullptr);
    if (written <= 0) return {};
  }
  return ReadChannels(scratch);
}

}  // namespace streamkit
