#include "sound/zebro.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/sound.h"
#include "runtime/qelerr.h"
#include "runtime/qellock.h"
#include "runtime/qelstart.h"
#include "sound/zebro_mix.h"
#include "sound/zebro_testing.h"

namespace {

using qel::PlatSoundBuffer;
using qel::PlatSoundDevice;
using qel::zebro::kMaxInputs;
using qel::zebro::kOutChannels;

// Message texts, verbatim.
constexpr const char* kTextNull = "NULL pointer is passed.";
constexpr const char* kTextInvalid = "Invalid handle is passed.";
constexpr const char* kTextNoMemory = "Can not allocate memory.";
constexpr const char* kTextInputsRange = "The number of inputs is out of range.";
constexpr const char* kTextChannelsRange = "The number of channels is out of range.";
constexpr const char* kTextIllegal = "Illegal parameter is passed.";
constexpr const char* kTextKeepAlive = "E2006031089 : Can not get DirectSoundBuffer8.";
constexpr const char* kTextCreateBuffer = "E2006071801 : Can not create DirectSoundBuffer.";

constexpr qel::CountedLockTexts kLockTexts = {
    "", "", "The function has been executed before initialization (or after finalization).",
    "ZEBRO_Init : Can not create critical section."};

// Buffer type 3: 6 channels, 48000 Hz, 16 bits, half a second.
constexpr int32_t kBufferRate = 48000;
constexpr int32_t kBufferBits = 16;
constexpr int32_t kBufferBytes = 288000;
// Volume and frequency control are requested because the renderer leaves both to the device:
// ZEBRO_SetVolume and GiveFrequency act on the buffer, not on the mixed samples.
constexpr uint32_t kBufferCaps = qel::kPlatSoundCapsGetCurrentPosition2 | qel::kPlatSoundCapsCtrlVolume |
                                 qel::kPlatSoundCapsCtrlFrequency;  // 0x100A0
// 800 mono 16-bit frames, which is 1/60 s at 48000 Hz.
constexpr int32_t kKeepAliveBytes = 1600;

constexpr int32_t kFrequencyMin = 100;
constexpr int32_t kFrequencyMax = 200000;
constexpr int32_t kVolumeMin = -10000;  // hundredths of a dB
constexpr int32_t kTicksPerSecond = 60;

using Handler = void (*)(ZebroObject&);

// The four state handlers, chosen at creation.
struct Handlers {
  // Indexed by the ZEBRO_STAT_ values, so the order of the entries must follow that enum.
  std::array<Handler, 4> byState;
  int playingRuns;  // a device buffer region cut at the end continues in the same call
};

}  // namespace

// A renderer. Allocated from the heap, zero-filled.
struct ZebroObject {
  ZebroObject* next;  // the list of live renderers, so a foreign handle is never read
  int32_t used;
  int32_t state;
  PlatSoundBuffer* buffer;
  int32_t ownBuffer;
  uint32_t locationFlags;
  int32_t rate;
  int32_t bits;
  int32_t outChannels;
  int32_t bufferBytes;
  int32_t writePos;
  int32_t lastCursor;
  int32_t frequency;
  int64_t writtenBytes;
  int64_t playedBytes;
  int64_t silenceBytes;
  float volumeDb;
  float pitch;
  std::array<float, kMaxInputs> inputGain;
  std::array<float, kOutChannels> outputGain;
  std::array<std::array<float, kOutChannels>, kMaxInputs> send;
  std::array<std::array<float, 2>, kMaxInputs> stereo;
  std::array<float, kMaxInputs> mono;
  std::array<int32_t, kOutChannels> outputUsed;
  std::array<DqHandle, kMaxInputs> inputs;
  int32_t inputCount;
  int32_t startThreshold;
  std::array<int32_t, kMaxInputs> inputMuted;
  int32_t paused;
  int32_t frequencyChanged;
  int32_t drain;
  const Handlers* handlers;
  int32_t tickRemainder;  // no device: rate / 60 carried from tick to tick, in frames * 60
  // Ahead of the last cursor, in play order: leadBytes of silence (where writing resumed
  // after the cursor overtook write pos), then queuedBytes written (sound, or the end's
  // silence), ending at write pos.
  int32_t leadBytes;
  int64_t queuedBytes;
  int64_t starveBytes;  // silence played because nothing was written in time
  int64_t starveTicks;  // server ticks that played such silence (playing, not paused or draining)
  int32_t starved;      // such silence was played since the last server tick
  int32_t pausedLastTick;  // no device: paused at the last playing tick
};

namespace {

// Module state.
qel::CountedLock g_lock{kLockTexts, qel::kPlatLockRenderer};
std::mutex g_startMutex;
qel::StartCount g_starts{g_startMutex};
PlatSoundDevice* g_device = nullptr;
bool g_devicePresent = false;
PlatSoundBuffer* g_keepAlive = nullptr;
ZebroObject* g_live = nullptr;

// Settings, kept across starts (the speaker mode may come before the first start).
std::atomic<uint32_t> g_locationFlags{qel::kPlatSoundCapsLocDefer};
// Atomic, like its neighbours, because ZEBRO_SetSpeakerMode stores its setting without taking the
// module lock.
std::atomic<bool> g_fallback{false};
std::atomic<uint32_t> g_focusFlag{0};
std::atomic<int32_t> g_speakerMode{ZEBRO_SPEAKER_6CH};

void Report(const char* text) { QELERR_Report(text); }

// Compares addresses only, walking the list from the newest renderer. The list changes on create
// and destroy, so the caller must hold the module lock for as long as it uses the result.
ZebroObject* Check(ZebroHandle h) {
  if (h == nullptr) {
    Report(kTextNull);
    return nullptr;
  }
  for (ZebroObject* r = g_live; r != nullptr; r = r->next) {
    if (r == h) {
      if (r->used) return r;
      break;
    }
  }
  Report(kTextInvalid);
  return nullptr;
}

// Runs op on a checked renderer under the module lock; -1 after a reported fault.
template <typename Op>
int32_t WithRenderer(ZebroHandle h, Op op) {
  qel::CountedLock::Guard guard(g_lock);
  ZebroObject* r = Check(h);
  if (r == nullptr) return -1;
  return op(*r);
}

// Six channels of 16 bits give 12 bytes a frame.
int32_t FrameBytes(const ZebroObject& r) { return r.outChannels * r.bits / 8; }

// ---- the device buffer ----

void BufferStop(ZebroObject& r) {
  if (r.buffer != nullptr) qel::PlatSoundBufferStop(r.buffer);
}

// Fills bytes from offset (one region, up to the buffer's end) with silence; the bytes
// filled.
int32_t FillSilence(ZebroObject& r, int32_t offset, int32_t bytes) {
  void* region = nullptr;
  int32_t regionBytes = 0;
  // A request of 0 bytes, as from a full buffer, ends here without a lock. The region handed back
  // may be shorter than asked for, which is why the callers advance by the returned count.
  if (bytes <= 0 || qel::PlatSoundBufferLock(r.buffer, offset, bytes, &region, &regionBytes) != qel::kPlatSoundOk) {
    return 0;
  }
  std::memset(region, 0, static_cast<size_t>(regionBytes));
  qel::PlatSoundBufferUnlock(r.buffer, region, regionBytes);
  return regionBytes;
}

void ClearWholeBuffer(ZebroObject& r) { FillSilence(r, 0, r.bufferBytes); }

void GiveFrequency(ZebroObject& r) {
  // Without a buffer the flag stays set.
  if (!r.frequencyChanged || r.buffer == nullptr) return;
  qel::PlatSoundBufferSetFrequency(r.buffer, r.frequency);
  r.frequencyChanged = 0;
}

bool BufferPlaying(ZebroObject& r) {
  // A failed status query counts as not playing, so DevicePlaying will try to start the buffer
  // again unless it is paused.
  uint32_t status = 0;
  return qel::PlatSoundBufferGetStatus(r.buffer, &status) == qel::kPlatSoundOk &&
         (status & qel::kPlatSoundStatusPlaying) != 0;
}

// Silence over `bytes` from offset, wrapping at the buffer's end.
void ClearRange(ZebroObject& r, int32_t offset, int32_t bytes) {
  const int32_t first = std::min(bytes, r.bufferBytes - offset);
  FillSilence(r, offset, first);
  FillSilence(r, 0, bytes - first);
}

int32_t Wrapped(const ZebroObject& r, int32_t offset) { return offset < 0 ? offset + r.bufferBytes : offset; }

// Follows the play cursor since the last update. What it passed is cleared at once, so a
// cursor that runs past write pos before the next refill plays silence, never what was
// written a buffer ago. Of the passed bytes only those written count as played; the rest
// is starve silence, and once nothing written is left, writing resumes where the device
// lets it (its write cursor, right at the play cursor here), not a whole buffer on. A
// cursor the device cannot give, or a jump of more than 95 % of the buffer, counts nothing.
void UpdatePlayed(ZebroObject& r) {
  if (r.buffer == nullptr) return;
  int32_t cursor = 0;
  int32_t writeCursor = 0;
  if (qel::PlatSoundBufferGetCurrentPosition(r.buffer, &cursor, &writeCursor) != qel::kPlatSoundOk) return;
  const int32_t advance = Wrapped(r, cursor - r.lastCursor);
  if (advance > static_cast<int64_t>(r.bufferBytes) * 95 / 100) return;
  ClearRange(r, r.lastCursor, advance);
  r.lastCursor = cursor;
  const int32_t lead = std::min(advance, r.leadBytes);
  r.leadBytes -= lead;
  const int64_t heard = std::min<int64_t>(advance - lead, r.queuedBytes);
  r.queuedBytes -= heard;
  r.playedBytes += heard;
  const int64_t silence = advance - heard;
  if (silence > 0) {
    r.starveBytes += silence;
    r.starved = 1;
  }
  if (r.queuedBytes == 0) {
    r.writePos = writeCursor;
    r.leadBytes = Wrapped(r, writeCursor - cursor);
  }
}

// Bytes that may be written at write pos in one piece: what is not ahead of the cursor,
// up to the buffer's end.
int32_t FreeRoom(const ZebroObject& r) {
  const int64_t room = r.bufferBytes - r.leadBytes - r.queuedBytes;
  return static_cast<int32_t>(std::clamp<int64_t>(room, 0, r.bufferBytes - r.writePos));
}

// ---- inputs ----

bool InputActive(const ZebroObject& r, int i) { return r.inputs[i] != nullptr && !r.inputMuted[i]; }

// Bytes every active input can give now in one contiguous piece, at most buffer bytes /
// input count; 0 when no input is active.
int32_t AvailableInput(ZebroObject& r) {
  // The cap depends on the input count: 144000 bytes for 2 inputs, 9000 for 32. A start threshold
  // above the cap can never be met, and such a renderer starts only through drain.
  int32_t available = r.bufferBytes / r.inputCount;
  bool any = false;
  for (int i = 0; i < r.inputCount; ++i) {
    if (!InputActive(r, i)) continue;
    any = true;
    DqChunk piece{};
    // Taking a chunk and returning it at once to the same lane measures the data without consuming
    // it. Each input is asked for no more than the smallest amount found so far, and a single
    // empty active input brings the result to 0, which keeps the inputs in step.
    DQ_TakeChunk(r.inputs[i], DQ_LANE_DATA, available, &piece);
    DQ_ReturnChunk(r.inputs[i], DQ_LANE_DATA, &piece);
    available = std::min(available, piece.len);
  }
  return any ? std::max(available, 0) : 0;
}

// Takes `frames` samples from every active input into chunks[]; returns the frames every
// input gave (any surplus goes back).
int64_t TakeInputs(ZebroObject& r, int64_t frames, std::array<DqChunk, kMaxInputs>& chunks) {
  chunks.fill(DqChunk{});
  if (frames <= 0) return 0;
  const int32_t want = static_cast<int32_t>(frames * 2);
  int32_t got = want;
  bool any = false;
  for (int i = 0; i < r.inputCount; ++i) {
    if (!InputActive(r, i)) continue;
    any = true;
    DQ_TakeChunk(r.inputs[i], DQ_LANE_DATA, want, &chunks[i]);
    // Rounded down to whole 16-bit samples. If 4096 bytes are wanted and two inputs give 4096 and
    // 3001, got becomes 3000: the first returns 1096 bytes, the second 1, and the result is 1500
    // frames.
    got = std::min(got, chunks[i].len & ~1);
  }
  for (int i = 0; i < r.inputCount; ++i) {
    if (chunks[i].len <= got) continue;
    // Handing back the tail keeps the inputs aligned; otherwise the input with more data would
    // lose samples the others have yet to supply.
    DqChunk surplus{chunks[i].data + got, chunks[i].len - got};
    DQ_ReturnChunk(r.inputs[i], DQ_LANE_DATA, &surplus);
    chunks[i].len = got;
  }
  return any ? got / 2 : 0;
}

// Gives the used memory back to the writers of the joints. It must follow the mix, which reads
// straight from these chunks.
void PassInputsBack(ZebroObject& r, std::array<DqChunk, kMaxInputs>& chunks) {
  for (int i = 0; i < r.inputCount; ++i) {
    if (chunks[i].len > 0) DQ_PassChunk(r.inputs[i], DQ_LANE_FREE, &chunks[i]);
  }
}

// The fixed-point factors of this call, by speaker mode.
qel::zebro::MixPlan BuildPlan(const ZebroObject& r) {
  qel::zebro::MixPlan plan;
  // Read once per plan, so a mode change from another thread cannot give one mix two layouts. It
  // takes effect with the next mix.
  const int32_t mode = g_speakerMode.load();
  auto factor = [&](float level, int c, int i) {
    return qel::zebro::MixFactor(level * r.outputGain[c] * r.inputGain[i]);
  };
  for (int i = 0; i < r.inputCount; ++i) {
    if (!InputActive(r, i)) continue;
    if (mode == ZEBRO_SPEAKER_STEREO) {
      for (int c = 0; c < 2; ++c) plan.Add(c, i, factor(r.stereo[i][c], c, i));
    } else if (mode == ZEBRO_SPEAKER_MONO) {
      // Mono plays through output 2, the centre, alone, while stereo uses outputs 0 and 1. Neither
      // looks at outputUsed, since the folded levels may land on outputs that received no send of
      // their own.
      plan.Add(2, i, factor(r.mono[i], 2, i));
    } else {
      for (int c = 0; c < kOutChannels; ++c) {
        if (r.outputUsed[c]) plan.Add(c, i, factor(r.send[i][c], c, i));
      }
    }
  }
  return plan;
}

// Mixes n bytes of every input (n / 2 frames) at write pos, in one region of the buffer;
// fewer when the region reaches the buffer's end.
void MixInput(ZebroObject& r, int32_t n) {
  int64_t frames = (n & ~1) / 2;
  if (frames <= 0) return;
  const int32_t frameBytes = FrameBytes(r);
  void* region = nullptr;
  int32_t regionBytes = 0;
  if (qel::PlatSoundBufferLock(r.buffer, r.writePos, static_cast<int32_t>(frames * frameBytes), &region,
                               &regionBytes) != qel::kPlatSoundOk) {
    return;
  }
  frames = std::min<int64_t>(frames, regionBytes / frameBytes);
  std::array<DqChunk, kMaxInputs> chunks{};
  frames = TakeInputs(r, frames, chunks);
  std::array<const uint8_t*, kMaxInputs> samples{};
  for (int i = 0; i < r.inputCount; ++i) samples[i] = chunks[i].data;
  qel::zebro::MixInterleaved(BuildPlan(r), samples.data(), frames, static_cast<uint8_t*>(region));
  PassInputsBack(r, chunks);
  qel::PlatSoundBufferUnlock(r.buffer, region, regionBytes);
  const int32_t bytes = static_cast<int32_t>(frames * frameBytes);
  r.writePos = (r.writePos + bytes) % r.bufferBytes;
  r.writtenBytes += bytes;
  r.queuedBytes += bytes;
}

// Without a device: takes n bytes of every input and hands them straight back, counted as
// written.
void ConsumeInput(ZebroObject& r, int32_t n) {
  std::array<DqChunk, kMaxInputs> chunks{};
  const int64_t frames = TakeInputs(r, (n & ~1) / 2, chunks);
  PassInputsBack(r, chunks);
  r.writtenBytes += frames * FrameBytes(r);
}

void WriteSilenceIntoRoom(ZebroObject& r) {
  const int32_t bytes = FillSilence(r, r.writePos, FreeRoom(r));
  r.writePos = (r.writePos + bytes) % r.bufferBytes;
  r.silenceBytes += bytes;
  r.queuedBytes += bytes;
}

void ResetPositions(ZebroObject& r) {
  r.writePos = 0;
  r.lastCursor = 0;
  r.writtenBytes = 0;
  r.playedBytes = 0;
  r.silenceBytes = 0;
  r.tickRemainder = 0;
  r.leadBytes = 0;
  r.queuedBytes = 0;
  r.starveBytes = 0;
  r.starved = 0;
  r.pausedLastTick = 0;
}

// Enough input to start: drain set, or every active input holds the start threshold (in
// all: data that runs over its ring's end counts whole, so a full ring always starts).
bool ReadyToStart(ZebroObject& r) {
  if (r.drain) return true;
  bool any = false;
  for (int i = 0; i < r.inputCount; ++i) {
    if (!InputActive(r, i)) continue;
    any = true;
    if (DQ_LaneBytes(r.inputs[i], DQ_LANE_DATA) < r.startThreshold) return false;
  }
  return any;
}

void FinishWhenPlayedOut(ZebroObject& r, bool inputWasAvailable) {
  // The flag describes the input before this call's mix, so the call that takes the last samples
  // cannot finish; a later one does, once the cursor has passed them.
  if (r.drain && !inputWasAvailable && r.playedBytes >= r.writtenBytes) {
    r.state = ZEBRO_STAT_PLAYED;
    r.drain = 0;
  }
}

// ---- state handlers with a device ----

void DeviceStopped(ZebroObject& r) { BufferStop(r); }

void DeviceWaiting(ZebroObject& r) {
  BufferStop(r);
  if (r.paused) return;
  if (!ReadyToStart(r)) return;
  const int32_t available = AvailableInput(r);
  qel::PlatSoundBufferSetCurrentPosition(r.buffer, 0);
  ResetPositions(r);
  ClearWholeBuffer(r);
  MixInput(r, available);
  GiveFrequency(r);
  qel::PlatSoundBufferPlayLooping(r.buffer);
  r.state = ZEBRO_STAT_PLAY;
}

// The cursor is refreshed first because FreeRoom works from it. A paused renderer keeps filling
// until the buffer is full, and on resuming plays on from where the device stopped, as the
// position is not reset.
void DevicePlaying(ZebroObject& r) {
  UpdatePlayed(r);
  const int32_t available = AvailableInput(r);
  if (available > 0) {
    // Converts buffer room to bytes per input: 36000 bytes over 6 channels allow 6000 bytes, or
    // 3000 samples, from each input.
    MixInput(r, std::min(available, FreeRoom(r) / r.outChannels));
  } else if (r.drain) {
    WriteSilenceIntoRoom(r);
  }
  const bool playing = BufferPlaying(r);
  if (playing && r.paused) BufferStop(r);
  if (!playing && !r.paused) qel::PlatSoundBufferPlayLooping(r.buffer);
  GiveFrequency(r);
  FinishWhenPlayedOut(r, available > 0);
}

// Keeps feeding silence to the still looping buffer. No handler leaves this state; that takes
// ZEBRO_Start or ZEBRO_Stop.
void DevicePlayedOut(ZebroObject& r) {
  if (!BufferPlaying(r)) return;
  UpdatePlayed(r);
  WriteSilenceIntoRoom(r);
}

// ---- state handlers without a device ----

void Nothing(ZebroObject&) {}

// Input taken without a device is limited to what one buffer would hold ahead of the
// played count, so the inputs drain at the nominal rate, as they would into a device.
int32_t SilentRoom(const ZebroObject& r) {
  // With 300000 bytes written and 100000 played, 200000 count as still queued and 88000 may
  // follow.
  return static_cast<int32_t>(std::max<int64_t>(0, r.bufferBytes - (r.writtenBytes - r.playedBytes)));
}

void SilentStart(ZebroObject& r) {
  if (r.paused) return;
  if (!ReadyToStart(r)) return;
  const int32_t available = AvailableInput(r);
  ResetPositions(r);
  ConsumeInput(r, std::min(available, SilentRoom(r) / r.outChannels));
  r.state = ZEBRO_STAT_PLAY;
}

// One tick of 1/60 s. Rates not divisible by 60 carry the fraction to the next tick. A
// tick plays only what was taken before it; the rest of it is starve silence, so a refill
// plays on from the next tick. A device buffer is stopped and started by the server, so
// the tick after a paused one was not played there: its silence is no starve.
void SilentPlay(ZebroObject& r) {
  if (!r.paused) {
    const int32_t units = r.rate + r.tickRemainder;
    r.tickRemainder = units % kTicksPerSecond;
    const int64_t tickBytes = static_cast<int64_t>(units / kTicksPerSecond) * FrameBytes(r);
    const int64_t heard = std::clamp<int64_t>(r.writtenBytes - r.playedBytes, 0, tickBytes);
    r.playedBytes += heard;
    if (heard < tickBytes && !r.pausedLastTick) {
      r.starveBytes += tickBytes - heard;
      r.starved = 1;
    }
  }
  r.pausedLastTick = r.paused;
  const int32_t available = AvailableInput(r);
  ConsumeInput(r, std::min(available, SilentRoom(r) / r.outChannels));
  FinishWhenPlayedOut(r, available > 0);
}

// Two runs suit the device, where the second continues at the start of the buffer. The silent set
// needs exactly one, because each run advances its clock by a tick.
constexpr Handlers kDeviceHandlers = {{DeviceStopped, DeviceWaiting, DevicePlaying, DevicePlayedOut}, 2};
constexpr Handlers kSilentHandlers = {{Nothing, SilentStart, SilentPlay, Nothing}, 1};

// ---- settings of a renderer ----

void UpdateFrequency(ZebroObject& r) {
  // Adding 0.5 before the truncating cast rounds to the nearest hertz: half an octave up from
  // 48000 gives 67882. Three octaves up would be 384000 and is held at 200000. The limits are
  // tested on the double, so the cast cannot overflow.
  const double hz = std::exp2(static_cast<double>(r.pitch)) * r.rate + 0.5;
  int32_t frequency = kFrequencyMin;
  if (hz >= kFrequencyMax) {
    frequency = kFrequencyMax;
  } else if (hz >= kFrequencyMin) {  // also turns a NaN pitch into the lower limit
    frequency = static_cast<int32_t>(hz);
  }
  // Only a real change is flagged, and an earlier unsent change stays flagged.
  if (frequency != r.frequency) r.frequencyChanged = 1;
  r.frequency = frequency;
}

// Must run after each change to the input's send row, or stereo and mono modes go on using the old
// levels.
void UpdateFoldDown(ZebroObject& r, int input) {
  const qel::zebro::FoldLevels fold = qel::zebro::FoldDown(r.send[input]);
  r.stereo[input] = {fold.left, fold.right};
  r.mono[input] = fold.mono;
}

// ---- creation ----

qel::PlatSoundBufferDesc SixChannelDesc(uint32_t locationFlags) {
  qel::PlatSoundBufferDesc desc;
  desc.flags = kBufferCaps | locationFlags | g_focusFlag.load();
  desc.bufferBytes = kBufferBytes;
  desc.format.channels = kOutChannels;
  desc.format.samplesPerSec = kBufferRate;
  desc.format.bitsPerSample = kBufferBits;
  desc.format.blockAlign = kOutChannels * kBufferBits / 8;
  desc.format.avgBytesPerSec = kBufferRate * desc.format.blockAlign;
  desc.format.validBitsPerSample = kBufferBits;
  // The six lowest speaker bits, one for each channel.
  desc.format.channelMask = 63;
  desc.format.extensible = true;
  return desc;
}

// Creates the six-channel buffer, with one retry in software when the fallback is set.
bool CreateDeviceBuffer(ZebroObject& r) {
  uint32_t location = g_locationFlags.load();
  qel::PlatSoundBufferDesc desc = SixChannelDesc(location);
  if (qel::PlatSoundCreateBuffer(g_device, &desc, &r.buffer) != qel::kPlatSoundOk) {
    r.buffer = nullptr;
    if (g_fallback.load()) {
      location = qel::kPlatSoundCapsLocSoftware;
      // The location is part of the descriptor's flags, so the retry needs a new descriptor. The
      // location that worked is kept in the record.
      desc = SixChannelDesc(location);
      if (qel::PlatSoundCreateBuffer(g_device, &desc, &r.buffer) != qel::kPlatSoundOk) r.buffer = nullptr;
    }
  }
  if (r.buffer == nullptr) {
    Report(kTextCreateBuffer);
    return false;
  }
  r.ownBuffer = 1;
  r.locationFlags = location;
  qel::PlatSoundFormat format;
  qel::PlatSoundBufferGetFormat(r.buffer, &format);
  // Taken from the buffer's own format, since frame size and timing must match what the device
  // plays.
  r.rate = format.samplesPerSec;
  r.bits = format.bitsPerSample;
  r.outChannels = format.channels;
  qel::PlatSoundBufferStop(r.buffer);
  qel::PlatSoundBufferSetCurrentPosition(r.buffer, 0);
  void* region = nullptr;
  int32_t regionBytes = 0;
  if (qel::PlatSoundBufferLock(r.buffer, 0, kBufferBytes, &region, &regionBytes) == qel::kPlatSoundOk) {
    std::memset(region, 0, static_cast<size_t>(regionBytes));
    qel::PlatSoundBufferUnlock(r.buffer, region, regionBytes);
  }
  // The size locked is the size used for wrapping from here on; the nominal size stands in only
  // when the lock gave nothing.
  r.bufferBytes = regionBytes > 0 ? regionBytes : kBufferBytes;
  r.handlers = &kDeviceHandlers;
  return true;
}

// Uses the nominal format and size so that room, threshold and played time work out as with a
// device. The buffer pointer stays null, which the shared functions test for.
void InitSilent(ZebroObject& r) {
  r.rate = kBufferRate;
  r.bits = kBufferBits;
  r.outChannels = kOutChannels;
  r.bufferBytes = kBufferBytes;
  r.handlers = &kSilentHandlers;
}

void Unlink(ZebroObject* record) {
  // Walks the links rather than the records, so removing the first entry needs no special case.
  for (ZebroObject** p = &g_live; *p != nullptr; p = &(*p)->next) {
    if (*p == record) {
      *p = record->next;
      return;
    }
  }
}

// The caller holds the module lock. The buffer is stopped, wiped and released before the record
// leaves the list. The joints are left alone; they still belong to whoever attached them.
void DestroyRecord(ZebroObject& r) {
  r.handlers->byState[ZEBRO_STAT_STOP](r);
  if (r.buffer != nullptr) {
    qel::PlatSoundBufferSetCurrentPosition(r.buffer, 0);
    ClearWholeBuffer(r);
    if (r.ownBuffer) {
      qel::PlatSoundBufferStop(r.buffer);
      qel::PlatSoundBufferRelease(r.buffer);
    }
  }
  Unlink(&r);
  r = ZebroObject{};
  ::operator delete(&r, std::nothrow);
}

// ---- the module ----

// A silent buffer played looping for as long as the module runs, so the device never
// idles between sounds.
void StartKeepAlive() {
  qel::PlatSoundBufferDesc desc;
  desc.flags = qel::kPlatSoundCapsLocSoftware;
  desc.bufferBytes = kKeepAliveBytes;
  desc.format.channels = 1;
  desc.format.samplesPerSec = kBufferRate;
  desc.format.bitsPerSample = kBufferBits;
  desc.format.blockAlign = kBufferBits / 8;
  desc.format.avgBytesPerSec = kBufferRate * desc.format.blockAlign;
  desc.format.validBitsPerSample = kBufferBits;
  // A failure here is reported but does not stop the module: renderers can still be created, and
  // StopKeepAlive accepts the null pointer.
  if (qel::PlatSoundCreateBuffer(g_device, &desc, &g_keepAlive) != qel::kPlatSoundOk) {
    g_keepAlive = nullptr;
    Report(kTextKeepAlive);
    return;
  }
  qel::PlatSoundBufferPlayLooping(g_keepAlive);  // a new buffer is silent already
}

void StopKeepAlive() {
  if (g_keepAlive == nullptr) return;
  qel::PlatSoundBufferStop(g_keepAlive);
  qel::PlatSoundBufferRelease(g_keepAlive);
  g_keepAlive = nullptr;
}

// With a null device g_devicePresent stays false, and that flag sends ZEBRO_Create to the silent
// handlers.
void ModuleFirstStart(PlatSoundDevice* device) {
  qel::CountedLock::Guard guard(g_lock);
  g_device = device;
  if (device == nullptr) return;
  qel::PlatSoundAddRef(device);
  g_devicePresent = true;
  StartKeepAlive();
}

// Renderers go first, then the keep-alive buffer, then the device reference, so each buffer is
// released while the device is still held. DestroyRecord unlinks its record, which is what ends
// the loop.
void ModuleLastEnd() {
  qel::CountedLock::Guard guard(g_lock);
  while (g_live != nullptr) DestroyRecord(*g_live);
  StopKeepAlive();
  if (g_device != nullptr) qel::PlatSoundRelease(g_device);
  g_device = nullptr;
  g_devicePresent = false;
}

}  // namespace

namespace qel::zebro {

bool InspectForTest(ZebroHandle h, Probe* out) {
  return WithRenderer(h, [&](ZebroObject& r) {
           *out = Probe{r.frequency,    r.frequencyChanged, r.volumeDb,    r.send,
                        r.outputUsed,   r.writtenBytes,     r.playedBytes, r.silenceBytes,
                        r.starveBytes,  r.bufferBytes,      r.writePos,    r.buffer};
           return 0;
         }) == 0;
}

int32_t SpeakerModeForTest() { return g_speakerMode.load(); }

}  // namespace qel::zebro

extern "C" {

void ZEBRO_Init(PlatSoundDevice* device) {
  // The lock has to exist before the count starts, because ModuleFirstStart takes it.
  g_lock.Start();
  g_starts.Start([device] { ModuleFirstStart(device); });
}

void ZEBRO_Finish(void) {
  if (g_starts.Finish(ModuleLastEnd)) {
    // Ended only after ModuleLastEnd has run, since that still takes the lock.
    g_lock.End();
  } else {
    qel::CountedLock::Guard stray(g_lock);  // reports the call outside a start
  }
}

int32_t ZEBRO_Create(int32_t bufferType, ZebroHandle* out) {
  qel::CountedLock::Guard guard(g_lock);
  if (out == nullptr) {
    Report(kTextNull);
    return -1;
  }
  *out = nullptr;
  if (bufferType != ZEBRO_BUFTYPE_6CH) {
    Report(kTextIllegal);
    return -1;
  }
  void* memory = ::operator new(sizeof(ZebroObject), std::nothrow);
  if (memory == nullptr) {
    Report(kTextNoMemory);
    return -1;
  }
  auto* r = new (memory) ZebroObject{};
  if (g_devicePresent) {
    // On failure the record is freed directly. DestroyRecord cannot be used here: it calls through
    // handlers, which is still null at this point.
    if (!CreateDeviceBuffer(*r)) {
      ::operator delete(memory, std::nothrow);
      return -1;
    }
  } else {
    InitSilent(*r);
  }
  // The record is zero-filled, and gains of 0 would silence every mix.
  r->inputGain.fill(1.0f);
  r->outputGain.fill(1.0f);
  // AvailableInput divides by the input count, so it must never be 0, even before any joints are
  // attached.
  r->inputCount = 1;
  // A new buffer already plays at its format's rate, so nothing needs to be sent and
  // frequencyChanged stays 0.
  r->frequency = r->rate;
  r->used = 1;
  // Linked last, so only a fully built renderer can be found through the list.
  r->next = g_live;
  g_live = r;
  *out = r;
  return 0;
}

int32_t ZEBRO_Destroy(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) {
    DestroyRecord(r);
    return 0;
  });
}

int32_t ZEBRO_SetInputs(ZebroHandle h, int32_t count, const DqHandle* joints, int32_t startThreshold) {
  return WithRenderer(h, [&](ZebroObject& r) {
    if (count < 1 || count > kMaxInputs) {
      Report(kTextInputsRange);
      return -1;
    }
    if (joints == nullptr) {
      Report(kTextNull);
      return -1;
    }
    // Clears handles left from a longer set: going from six joints to two must not leave four old
    // ones for a later ZEBRO_SetNumInputs to bring back. Mutes and send levels are kept.
    r.inputs.fill(nullptr);
    std::copy(joints, joints + count, r.inputs.begin());
    r.inputCount = count;
    r.startThreshold = startThreshold;
    return 0;
  });
}

// The joint table is untouched, so lowering the count and raising it again restores the same
// inputs; entries without a joint are skipped. The count also sets the cap per input in
// AvailableInput.
int32_t ZEBRO_SetNumInputs(ZebroHandle h, int32_t count) {
  return WithRenderer(h, [&](ZebroObject& r) {
    if (count < 1 || count > kMaxInputs) {
      Report(kTextIllegal);
      return -1;
    }
    r.inputCount = count;
    return 0;
  });
}

// Only records the request; the next server step acts on it. Drain is cleared, so ZEBRO_SetDrain
// has to come after the start it applies to.
int32_t ZEBRO_Start(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) {
    r.state = ZEBRO_STAT_WAIT;
    r.drain = 0;
    return 0;
  });
}

int32_t ZEBRO_Stop(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) {
    r.state = ZEBRO_STAT_STOP;
    // ZEBRO_GetPlayedFrames returns the smaller of the two counts, so it reports 0 after a stop.
    r.writtenBytes = 0;
    // Run at once, so the sound ends without waiting for the next server step.
    r.handlers->byState[ZEBRO_STAT_STOP](r);
    return 0;
  });
}

// The device buffer stops or resumes at the next server step, not here.
int32_t ZEBRO_Pause(ZebroHandle h, int32_t on) {
  return WithRenderer(h, [on](ZebroObject& r) {
    r.paused = on ? 1 : 0;
    return 0;
  });
}

int32_t ZEBRO_SetDrain(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) {
    r.drain = 1;
    return 0;
  });
}

int32_t ZEBRO_MuteInput(ZebroHandle h, int32_t input, int32_t on) {
  return WithRenderer(h, [&](ZebroObject& r) {
    // Checked against the table size, not the current input count, so an input can be muted before
    // it is attached. A muted input is not read: its samples stay in the joint while the others
    // move on.
    if (input < 0 || input >= kMaxInputs) {
      Report(kTextInputsRange);
      return -1;
    }
    r.inputMuted[input] = on ? 1 : 0;
    return 0;
  });
}

int32_t ZEBRO_GetStat(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) { return r.state; });
}

int32_t ZEBRO_GetSfreq(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) { return r.rate; });
}

// Takes the lock itself because WithRenderer returns 32 bits. The cursor is read afresh, so the
// answer is not tied to the last server step, and the cap keeps played silence out of it: 49344
// bytes written give at most 4112 frames.
int64_t ZEBRO_GetPlayedFrames(ZebroHandle h) {
  qel::CountedLock::Guard guard(g_lock);
  ZebroObject* r = Check(h);
  if (r == nullptr) return -1;
  UpdatePlayed(*r);
  return std::min(r->playedBytes, r->writtenBytes) / FrameBytes(*r);
}

int64_t ZEBRO_GetWrittenFrames(ZebroHandle h) {
  qel::CountedLock::Guard guard(g_lock);
  ZebroObject* r = Check(h);
  return r != nullptr ? r->writtenBytes / FrameBytes(*r) : -1;
}

int64_t ZEBRO_GetStarveTicks(ZebroHandle h) {
  qel::CountedLock::Guard guard(g_lock);
  ZebroObject* r = Check(h);
  return r != nullptr ? r->starveTicks : -1;
}

int32_t ZEBRO_SetSfreq(ZebroHandle h, int32_t rate) {
  return WithRenderer(h, [rate](ZebroObject& r) {
    if (rate < 1) {
      Report(kTextIllegal);
      return -1;
    }
    // Input at another rate is not resampled; the buffer is simply played at that frequency,
    // shifted by the pitch.
    r.rate = rate;
    UpdateFrequency(r);
    return 0;
  });
}

int32_t ZEBRO_SetPitch(ZebroHandle h, float octaves) {
  return WithRenderer(h, [octaves](ZebroObject& r) {
    // Stored unlimited, so ZEBRO_GetPitch returns the value given even when the frequency had to
    // be clamped.
    r.pitch = octaves;
    UpdateFrequency(r);
    return 0;
  });
}

float ZEBRO_GetPitch(ZebroHandle h) {
  float pitch = 0.0f;
  WithRenderer(h, [&](ZebroObject& r) {
    pitch = r.pitch;
    return 0;
  });
  return pitch;
}

int32_t ZEBRO_SetVolume(ZebroHandle h, double db) {
  return WithRenderer(h, [db](ZebroObject& r) {
    // Subtracting 0.5 before the cast toward zero rounds to the nearest hundredth: -6.0 dB becomes
    // -600.5 and then -600. Positive volumes end at 0, as the device can only attenuate.
    const double v = db * 100.0 - 0.5;
    // Clamped before the conversion, so no value (nor a NaN, which gives silence) overflows.
    const int32_t hundredths = v >= 0.0 ? 0 : v > kVolumeMin ? static_cast<int32_t>(v) : kVolumeMin;
    if (r.buffer != nullptr) qel::PlatSoundBufferSetVolume(r.buffer, hundredths);
    r.volumeDb = static_cast<float>(hundredths * 0.01);
    return 0;
  });
}

int32_t ZEBRO_SetSendLevel(ZebroHandle h, int32_t input, int32_t output, double db) {
  return WithRenderer(h, [&](ZebroObject& r) {
    if (input < 0 || input >= kMaxInputs) {
      Report(kTextInputsRange);
      return -1;
    }
    if (output < 0 || output >= kOutChannels) {
      Report(kTextChannelsRange);
      return -1;
    }
    const float level = qel::zebro::SendLevelFromDb(db);
    // The level is stored before the fold-down is computed, because that reads the whole row.
    r.send[input][output] = level;
    if (level > 0.0f) r.outputUsed[output] = 1;
    UpdateFoldDown(r, input);
    return 0;
  });
}

int32_t ZEBRO_ExecServer(ZebroHandle h) {
  return WithRenderer(h, [](ZebroObject& r) {
    const int runs = r.state == ZEBRO_STAT_PLAY ? r.handlers->playingRuns : 1;
    for (int i = 0; i < runs; ++i) r.handlers->byState[r.state](r);
    // Silence at the end (drain) or while paused is asked for; any other is a starve.
    if (r.state == ZEBRO_STAT_PLAY && r.starved && !r.paused && !r.drain) ++r.starveTicks;
    r.starved = 0;
    return 0;
  });
}

void ZEBRO_SetSpeakerMode(int32_t mode) {
  if (mode == ZEBRO_SPEAKER_6CH || mode == ZEBRO_SPEAKER_MONO || mode == ZEBRO_SPEAKER_STEREO) {
    g_speakerMode.store(mode);
  }
}

void vokt_SetBufLocation(int32_t kind) {
  // The location and the fallback flag are stored under the lock, so ZEBRO_Create, which holds it
  // too, sees a matching pair.
  qel::CountedLock::Guard guard(g_lock);
  switch (kind) {
    case 0:
      g_locationFlags.store(qel::kPlatSoundCapsLocSoftware);
      g_fallback.store(false);
      break;
    case 1:
      g_locationFlags.store(qel::kPlatSoundCapsLocHardware);
      g_fallback.store(false);
      break;
    case 2:
      g_locationFlags.store(qel::kPlatSoundCapsLocHardware);
      g_fallback.store(true);
      break;
    case 3:
      g_locationFlags.store(qel::kPlatSoundCapsLocDefer);
      g_fallback.store(false);
      break;
    default:
      break;
  }
}

void vokt_SetGlobalFocus(int32_t on) {
  qel::CountedLock::Guard guard(g_lock);
  // Goes into the descriptors of buffers created later; existing buffers keep their focus
  // behaviour.
  g_focusFlag.store(on ? qel::kPlatSoundCapsGlobalFocus : 0);
}

void vokt_SetSpeakerStereo(int32_t on) {
  qel::CountedLock::Guard guard(g_lock);
  // Switching stereo off selects six channels, even if mono was set before.
  g_speakerMode.store(on ? ZEBRO_SPEAKER_STEREO : ZEBRO_SPEAKER_6CH);
}

}  // extern "C"
