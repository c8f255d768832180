// Inside the sound device: the mixer (platform/sound.cpp) makes the output stream from the
// buffers, resampling included; a back end only plays that stream. Each back end is one
// file with its own state behind PlatSoundStreamSink, and one row of the table in
// sound.cpp names its factory, so another system's output is another file, not another
// branch in the mixer. Not for code outside platform/ (tests aside).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound.h"

namespace qel {

// The stream is interleaved stereo, 16-bit.
inline constexpr int32_t kPlatSoundOutChannels = 2;
// Frames per second when neither the caller nor the output names a rate.
inline constexpr int32_t kPlatSoundDefaultRate = 48000;

// The device's mixer as a back end sees it.
class PlatSoundMixer {
 public:
  // Mixes the next `frames` frames of every playing buffer into `interleaved` (room for
  // frames * kPlatSoundOutChannels samples). One caller at a time; any length.
  virtual void Mix(int16_t* interleaved, int64_t frames) = 0;

 protected:
  ~PlatSoundMixer() = default;
};

// One device's output. The device calls, in this order: Open once; Start once when Open
// succeeded; then any of AdvanceTick, Finish and Underruns; Stop and Close once each when
// the device goes. A device whose creation failed is deleted without Stop or Close, so a
// back end's destructor gives back what Open or Start took (but leaves the caller's
// capture sink alone: it stays the caller's until creation succeeds).
class PlatSoundStreamSink {
 public:
  virtual ~PlatSoundStreamSink() = default;

  // Opens the output. `*rate` comes in as the caller's rate (0 = none asked for) and goes
  // out as the stream's frames per second. kPlatSoundOk or a kPlatSoundErr* result.
  virtual int32_t Open(const PlatSoundDeviceConfig& config, int32_t* rate) = 0;
  // From now on the back end may pull the stream from `mixer`, on one thread of its own or
  // in AdvanceTick, until Stop returns.
  virtual int32_t Start(PlatSoundMixer* mixer) = 0;
  // No pull after this returns.
  virtual void Stop() = 0;
  // Gives back the output; the device is going.
  virtual void Close() = 0;

  // Pulls and plays one 1/60 s tick, for back ends the caller clocks.
  virtual int32_t AdvanceTick() { return kPlatSoundErrUnsupported; }
  // Ends a back end's output early and says whether all of it was completed; later ticks
  // are refused.
  virtual int32_t Finish() { return kPlatSoundErrUnsupported; }
  // Times the output ran dry.
  virtual int64_t Underruns() const { return 0; }
};

// Null when out of memory.
using PlatSoundStreamSinkFactory = std::unique_ptr<PlatSoundStreamSink> (*)();

// The built-in back ends, one file each.
std::unique_ptr<PlatSoundStreamSink> PlatSoundMakePortAudioSink();  // sound_portaudio.cpp
std::unique_ptr<PlatSoundStreamSink> PlatSoundMakeDirectSoundSink();  // sound_directsound.cpp (Windows)
std::unique_ptr<PlatSoundStreamSink> PlatSoundMakeNullSink();       // sound_null.cpp
std::unique_ptr<PlatSoundStreamSink> PlatSoundMakeCaptureSink();    // sound_capture.cpp

}  // namespace qel
