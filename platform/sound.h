// The stand-in for the sound device: a device object whose secondary buffers are mixed
// (each resampled from its own frequency to the output rate, its volume applied) into one
// stereo output. Back ends, chosen at creation:
//   default  - the system's default output through PortAudio, mixed in its callback;
//   null     - no output; play cursors advance in real time;
//   capture  - what would be heard goes to a sink (a WAV writer); the caller's
//              PlatSoundAdvanceTick drives the clock, 1/60 s per call.
//
// Results: kPlatSoundOk (0) or a negative kPlatSound* error, like the failure codes the
// renderer checks. Every function takes a null object as kPlatSoundErrParam.
// Threads: any thread; each buffer's calls are serialised by the buffer's own lock, held
// only for a copy, so the output callback never waits for more than that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct PlatSoundDevice;
struct PlatSoundBuffer;

inline constexpr int32_t kPlatSoundOk = 0;
inline constexpr int32_t kPlatSoundErrParam = -1;     // bad argument or format
inline constexpr int32_t kPlatSoundErrNoMemory = -2;  // allocation or buffer table full
inline constexpr int32_t kPlatSoundErrNoDevice = -3;  // the system's output cannot be opened
inline constexpr int32_t kPlatSoundErrState = -4;     // not valid now (e.g. lock held twice)
inline constexpr int32_t kPlatSoundErrUnsupported = -5;  // not offered by this back end
inline constexpr int32_t kPlatSoundErrSink = -6;      // the capture sink failed to write

enum class PlatSoundBackend : int32_t { kDefault = 0, kNull = 1, kCapture = 2 };

// Where the capture back end's output goes: `write` gets `frames` interleaved stereo
// frames (left, right) and returns 0, or -1 on failure; `close` is called once when the
// device goes and returns 0, or -1 when the output could not be completed. `write` runs on
// the thread that advances the device (the caller of PlatSoundAdvanceTick: in the engine's
// single-thread framework, the caller of VOKM_ExecServer after the tick's servers), and
// `close` on the thread that releases the device; neither with a lock held.
struct PlatSoundSink {
  void* context = nullptr;
  int32_t (*write)(void* context, const int16_t* interleaved, int32_t frames) = nullptr;
  int32_t (*close)(void* context) = nullptr;
};

struct PlatSoundDeviceConfig {
  PlatSoundBackend backend = PlatSoundBackend::kDefault;
  // Output frames per second; 0 = the system's default rate (default back end) or 48000.
  int32_t outputRate = 0;
  PlatSoundSink sink;  // capture back end only (required there)
  // What PlatSoundGetSpeakerConfig reports (a kPlatSpeaker* value, below); 0 = stereo.
  // The mix is stereo whatever is named: this only lets a caller's speaker handling be
  // tried without such speakers.
  uint32_t speakerConfig = 0;
  // Default back end: an output of PlatSoundListOutputs (its index), or -1 for the
  // system's default output.
  int32_t output = -1;
};

// The system's sound outputs, in a stable order (the index PlatSoundDeviceConfig::output
// takes): kPlatSoundOk, or kPlatSoundErrNoDevice when the sound system cannot be asked.
// The sound libraries' own chatter while they probe (ALSA's missing cards, an absent JACK
// server) is kept off standard error, as it is while the default back end opens; no
// other thread may write to standard error meanwhile. Main thread.
int32_t PlatSoundListOutputs(std::vector<std::string>* names);

// Speaker configurations (the low byte of PlatSoundGetSpeakerConfig).
inline constexpr uint32_t kPlatSpeakerHeadphone = 1;
inline constexpr uint32_t kPlatSpeakerMono = 2;
inline constexpr uint32_t kPlatSpeakerQuad = 3;
inline constexpr uint32_t kPlatSpeakerStereo = 4;
inline constexpr uint32_t kPlatSpeakerSurround = 5;
inline constexpr uint32_t kPlatSpeaker51 = 6;
inline constexpr uint32_t kPlatSpeaker71 = 7;

// Buffer description flags (capability bits, values as the renderer passes them). Every
// location is accepted: all mixing is in software.
inline constexpr uint32_t kPlatSoundCapsLocHardware = 0x4;
inline constexpr uint32_t kPlatSoundCapsLocSoftware = 0x8;
inline constexpr uint32_t kPlatSoundCapsCtrlFrequency = 0x20;
inline constexpr uint32_t kPlatSoundCapsCtrlVolume = 0x80;
inline constexpr uint32_t kPlatSoundCapsGlobalFocus = 0x8000;
inline constexpr uint32_t kPlatSoundCapsGetCurrentPosition2 = 0x10000;
inline constexpr uint32_t kPlatSoundCapsLocDefer = 0x40000;

// Channel mask bits of an extensible format.
inline constexpr uint32_t kPlatSpeakerFrontLeft = 0x1;
inline constexpr uint32_t kPlatSpeakerFrontRight = 0x2;
inline constexpr uint32_t kPlatSpeakerFrontCenter = 0x4;
inline constexpr uint32_t kPlatSpeakerLowFrequency = 0x8;
inline constexpr uint32_t kPlatSpeakerBackLeft = 0x10;
inline constexpr uint32_t kPlatSpeakerBackRight = 0x20;

// A PCM buffer format. 16-bit samples only; 1, 2, 4 or 6 channels. Without `extensible`
// the channel mask is implied (1 centre, 2 front pair, 4 front + back pairs, 6 the 5.1 mask
// 63); with it, `channelMask` names one speaker per channel in mask bit order.
struct PlatSoundFormat {
  int32_t channels = 2;
  int32_t samplesPerSec = 48000;
  int32_t bitsPerSample = 16;
  int32_t blockAlign = 4;          // channels * bits / 8
  int32_t avgBytesPerSec = 192000;  // samplesPerSec * blockAlign
  int32_t validBitsPerSample = 16;
  uint32_t channelMask = 0;
  bool extensible = false;  // extensible PCM (the subformat is always PCM)
};

struct PlatSoundBufferDesc {
  uint32_t flags = 0;  // kPlatSoundCaps*
  int32_t bufferBytes = 0;  // whole frames, at least one
  PlatSoundFormat format;
};

// Buffer status bits.
inline constexpr uint32_t kPlatSoundStatusPlaying = 0x1;
inline constexpr uint32_t kPlatSoundStatusLooping = 0x4;

// Volume range, hundredths of a dB; the minimum is silence.
inline constexpr int32_t kPlatSoundVolumeMin = -10000;
inline constexpr int32_t kPlatSoundVolumeMax = 0;
// Frequency range in Hz (0 given to PlatSoundBufferSetFrequency = the format's rate).
inline constexpr int32_t kPlatSoundFrequencyMin = 100;
inline constexpr int32_t kPlatSoundFrequencyMax = 200000;

// ---- device ----

// Creates a device with one reference. kPlatSoundErrNoDevice when the system's output
// cannot be opened (default back end), kPlatSoundErrParam for a capture without a sink.
int32_t PlatSoundCreate(const PlatSoundDeviceConfig* config, PlatSoundDevice** device);
// True when `object` is a live device made by PlatSoundCreate (the interface query; a
// foreign pointer is compared, never read).
bool PlatSoundIsDevice(const void* object);
// Each returns the reference count after the call. The last release stops the output,
// closes the capture sink and frees the device (buffers keep their device alive).
int32_t PlatSoundAddRef(PlatSoundDevice* device);
int32_t PlatSoundRelease(PlatSoundDevice* device);
// kPlatSpeaker* (the output is stereo on every back end).
int32_t PlatSoundGetSpeakerConfig(PlatSoundDevice* device, uint32_t* config);
// Output frames per second.
int32_t PlatSoundGetOutputRate(PlatSoundDevice* device);
// Creates a stopped, silent buffer at position 0, volume 0, frequency of its format.
int32_t PlatSoundCreateBuffer(PlatSoundDevice* device, const PlatSoundBufferDesc* desc,
                              PlatSoundBuffer** buffer);
// Capture back end: mixes and writes one 1/60 s tick of output frames (the fraction of a
// rate not divisible by 60 is carried, so no frame is lost or repeated).
// kPlatSoundErrUnsupported on other back ends.
int32_t PlatSoundAdvanceTick(PlatSoundDevice* device);
// Capture back end: closes the sink now and gives its verdict (kPlatSoundErrSink when the
// file could not be completed); later ticks are refused. The device's last release closes
// an open sink too, but cannot report.
int32_t PlatSoundFinishCapture(PlatSoundDevice* device);
// Times the output ran dry since creation (default back end; 0 elsewhere).
int64_t PlatSoundGetUnderruns(PlatSoundDevice* device);
// Frames the device has mixed so far.
int64_t PlatSoundGetFramesMixed(PlatSoundDevice* device);
// A short English text for a kPlatSound* result, for messages.
const char* PlatSoundErrorText(int32_t result);

// ---- buffer ----

// True when `object` is a live buffer made by PlatSoundCreateBuffer.
bool PlatSoundIsBuffer(const void* object);
// Each returns the reference count after the call; the last release frees the buffer.
int32_t PlatSoundBufferAddRef(PlatSoundBuffer* buffer);
int32_t PlatSoundBufferRelease(PlatSoundBuffer* buffer);
int32_t PlatSoundBufferGetFormat(PlatSoundBuffer* buffer, PlatSoundFormat* format);
int32_t PlatSoundBufferGetStatus(PlatSoundBuffer* buffer, uint32_t* status);
// Byte offsets: the play cursor (every byte before it, back to the last write, has been
// taken by the mixer) and the write cursor (where writing is safe from); either may be null.
int32_t PlatSoundBufferGetCurrentPosition(PlatSoundBuffer* buffer, int32_t* playCursor,
                                          int32_t* writeCursor);
// Locks one region from `offset` for up to `bytes` (less when the buffer's end comes
// first); the region holds the buffer's bytes and is written back by the unlock. One lock
// at a time. Offset and size in whole frames.
int32_t PlatSoundBufferLock(PlatSoundBuffer* buffer, int32_t offset, int32_t bytes,
                            void** region, int32_t* regionBytes);
int32_t PlatSoundBufferUnlock(PlatSoundBuffer* buffer, void* region, int32_t regionBytes);
// Plays from the current position, wrapping at the end until stopped.
int32_t PlatSoundBufferPlayLooping(PlatSoundBuffer* buffer);
// Stops; the position stays.
int32_t PlatSoundBufferStop(PlatSoundBuffer* buffer);
// Moves the play cursor to `offset` (rounded down to a frame).
int32_t PlatSoundBufferSetCurrentPosition(PlatSoundBuffer* buffer, int32_t offset);
// Hz in kPlatSoundFrequencyMin..Max, or 0 for the format's rate.
int32_t PlatSoundBufferSetFrequency(PlatSoundBuffer* buffer, int32_t hz);
int32_t PlatSoundBufferGetFrequency(PlatSoundBuffer* buffer, int32_t* hz);
// Hundredths of a dB, kPlatSoundVolumeMin..Max.
int32_t PlatSoundBufferSetVolume(PlatSoundBuffer* buffer, int32_t hundredthsDb);
int32_t PlatSoundBufferGetVolume(PlatSoundBuffer* buffer, int32_t* hundredthsDb);

}  // namespace qel
