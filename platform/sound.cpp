// The sound device: secondary buffers mixed into one stereo stream, which the device's back
// end plays (platform/sound_backend.h). The mixer runs on the back end's thread (PortAudio
// callback, the null back end's clock thread, or the caller of PlatSoundAdvanceTick);
// applications touch a buffer only under its own lock, held for a copy, and write through
// a staging copy so the mixer never reads half-written memory.
#include "platform/sound.h"

#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/lock_order.h"
#include "platform/sound_backend.h"
#include "platform/sound_testing.h"

namespace qel {

namespace {

constexpr int32_t kOutChannels = kPlatSoundOutChannels;
constexpr int32_t kMaxBuffers = 256;
// Output frames mixed per pass; the scratch areas are this size, so nothing is allocated
// while mixing.
constexpr int32_t kChunkFrames = 256;
// Source frames the resampler pulls at a time: small, so the play cursor runs only a
// little ahead of what is heard.
constexpr int32_t kPullFrames = 64;
// A group whose last member left (stopped, or moved to another frequency) still plays what
// its converter holds, so the frames already taken from the buffer are heard; then it is
// free for another frequency.
constexpr int32_t kGroupTailChunks = 2;
// Centre and back channels join the front pair at -3 dB, as the renderer folds them.
constexpr float kFoldLevel = 0.70794576f;
constexpr uint32_t kKnownSpeakers = 0x3F;

// Live objects of each kind, so a pointer can be asked "are you one of ours" without
// reading it.
enum LiveKind { kLiveDevice = 0, kLiveBuffer = 1 };
std::mutex gLiveMutex;
std::vector<const void*> gLive[2];

void AddLive(LiveKind kind, const void* object) {
  std::lock_guard<std::mutex> hold(gLiveMutex);
  gLive[kind].push_back(object);
}
void RemoveLive(LiveKind kind, const void* object) {
  std::lock_guard<std::mutex> hold(gLiveMutex);
  auto& live = gLive[kind];
  live.erase(std::remove(live.begin(), live.end(), object), live.end());
}
bool IsLive(LiveKind kind, const void* object) {
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> hold(gLiveMutex);
  const auto& live = gLive[kind];
  return std::find(live.begin(), live.end(), object) != live.end();
}

uint32_t ImpliedMask(int32_t channels) {
  switch (channels) {
    case 1: return kPlatSpeakerFrontCenter;
    case 2: return kPlatSpeakerFrontLeft | kPlatSpeakerFrontRight;
    case 4:
      return kPlatSpeakerFrontLeft | kPlatSpeakerFrontRight | kPlatSpeakerBackLeft |
             kPlatSpeakerBackRight;
    case 6: return kKnownSpeakers;
    default: return 0;
  }
}

// Left and right weights of one speaker on the stereo output. A mono buffer (centre only)
// plays at full level on both sides, as a lone channel is heard on a stereo device.
void SpeakerWeights(uint32_t speaker, bool alone, float* left, float* right) {
  *left = 0.0f;
  *right = 0.0f;
  switch (speaker) {
    case kPlatSpeakerFrontLeft: *left = 1.0f; break;
    case kPlatSpeakerFrontRight: *right = 1.0f; break;
    case kPlatSpeakerFrontCenter:
      *left = alone ? 1.0f : kFoldLevel;
      *right = *left;
      break;
    case kPlatSpeakerBackLeft: *left = kFoldLevel; break;
    case kPlatSpeakerBackRight: *right = kFoldLevel; break;
    default: break;  // the low-frequency channel is not folded down
  }
}

int32_t PopCount(uint32_t v) {
  int32_t n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

bool FormatValid(const PlatSoundFormat& f, uint32_t* mask) {
  if (f.bitsPerSample != 16 || f.samplesPerSec < kPlatSoundFrequencyMin ||
      f.samplesPerSec > kPlatSoundFrequencyMax)
    return false;
  if (f.blockAlign != f.channels * 2) return false;
  *mask = (f.extensible && f.channelMask != 0) ? f.channelMask : ImpliedMask(f.channels);
  return *mask != 0 && (*mask & ~kKnownSpeakers) == 0 && PopCount(*mask) == f.channels;
}

float GainOf(int32_t hundredthsDb) {
  if (hundredthsDb <= kPlatSoundVolumeMin) return 0.0f;
  return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

int16_t ClampSample(float v) {
  const long s = std::lrint(v);
  return static_cast<int16_t>(std::clamp<long>(s, -32768, 32767));
}

}  // namespace

// ---------------------------------------------------------------------------------------

struct PlatSoundBuffer {
  PlatSoundDevice* device = nullptr;
  std::atomic<int32_t> refs{1};
  PlatSoundFormat format;
  uint32_t flags = 0;
  int32_t frames = 0;
  float weightLeft[6] = {};
  float weightRight[6] = {};
  int32_t layout = 0;  // a FoldLayout: which exact fold the mixer may use

  PlatOrderedMutex lock{kPlatLockSoundDevice};  // guards everything below up to the mixer's own part
  std::vector<int16_t> samples;  // what the mixer reads
  std::vector<int16_t> staging;  // what Lock hands out; copied back by Unlock
  // Samples where staging may differ from `samples` (a locked region not wholly unlocked):
  // everywhere else staging already holds the buffer's bytes, so Lock need not copy them.
  size_t staleFirst = 0;
  size_t staleEnd = 0;
  size_t lockedFirst = 0;  // the locked region, in samples
  size_t lockedEnd = 0;
  bool locked = false;
  bool playing = false;
  int32_t positionFrames = 0;
  int32_t frequency = 0;
  int32_t volume = 0;
  float gain = 1.0f;

  // The mixer's own part: touched only under the device's mix lock.
  int32_t group = -1;  // the resampling group this pass, -1 = none
};

namespace {

// Buffers that play at the same frequency are summed first and resampled together, so the
// converter runs once per distinct frequency, not once per buffer (32 renderers at one
// rate cost one conversion).
struct ResampleGroup {
  PlatSoundDevice* device = nullptr;
  int32_t index = 0;
  SRC_STATE* converter = nullptr;
  int32_t frequency = 0;  // 0 = free
  bool used = false;      // has a member this pass
  int32_t idleChunks = 0;  // passes without a member, while its tail plays out
  float pull[kPullFrames * kOutChannels] = {};
  float chunk[kChunkFrames * kOutChannels] = {};
};

}  // namespace

struct PlatSoundDevice final : PlatSoundMixer {
  void Mix(int16_t* interleaved, int64_t frames) override;

  std::atomic<int32_t> refs{1};
  int32_t rate = kPlatSoundDefaultRate;
  uint32_t speakerConfig = kPlatSpeakerStereo;
  // Plays the stream; made at creation, gone with the device.
  std::unique_ptr<PlatSoundStreamSink> output;

  std::mutex mixLock;  // the buffer list, the groups and the mixer's scratch
  std::vector<PlatSoundBuffer*> buffers;
  // One group per buffer ever created at once (made on the creating thread, so the mixer
  // never allocates); freed with the device.
  std::vector<std::unique_ptr<ResampleGroup>> groups;
  float mix[kChunkFrames * kOutChannels] = {};
  std::atomic<int64_t> framesMixed{0};
};

namespace {

// How a buffer's channels fold onto the stereo output. The common layouts have weights of
// 1, 0 or the fold level only; a term of weight 0 adds a signed zero to a sum that is never
// -0, so leaving it out gives the same sums bit for bit, in far fewer operations.
enum FoldLayout : int32_t { kFoldGeneral = 0, kFoldMono, kFoldStereo, kFoldSurround };

FoldLayout LayoutOf(int32_t channels, uint32_t mask) {
  if (channels == 1 && mask == kPlatSpeakerFrontCenter) return kFoldMono;
  if (channels == 2 && mask == (kPlatSpeakerFrontLeft | kPlatSpeakerFrontRight)) return kFoldStereo;
  if (channels == 6 && mask == kKnownSpeakers) return kFoldSurround;
  return kFoldGeneral;
}

// Adds `want` frames from the play cursor, wrapping at the end, as contiguous runs; `fold`
// gives one source frame's left and right sums.
template <int32_t kChannels, typename Fold>
void AddRuns(PlatSoundBuffer* b, float* out, int32_t want, Fold fold) {
  const float gain = b->gain;
  int32_t pos = b->positionFrames;
  while (want > 0) {
    const int32_t n = std::min(want, b->frames - pos);
    const int16_t* frame = &b->samples[static_cast<size_t>(pos) * kChannels];
    // The samples were written long ago on another thread and are rarely cached: asking
    // for the whole run first overlaps the misses instead of meeting them one by one.
    const auto* bytes = reinterpret_cast<const char*>(frame);
    for (size_t at = 0; at < static_cast<size_t>(n) * kChannels * 2; at += 64) __builtin_prefetch(bytes + at);
    for (int32_t i = 0; i < n; ++i, frame += kChannels, out += 2) {
      float left;
      float right;
      fold(frame, &left, &right);
      out[0] += gain * left;
      out[1] += gain * right;
    }
    want -= n;
    pos += n;
    if (pos == b->frames) pos = 0;
  }
  b->positionFrames = pos;
}

// Under the buffer's lock: adds `want` stereo frames from the play cursor (wrapping at the
// end), at the buffer's volume, into `out`, as long as the buffer plays.
void AddFrames(PlatSoundBuffer* b, float* out, int32_t want) {
  std::lock_guard<PlatOrderedMutex> hold(b->lock);
  if (!b->playing || b->gain == 0.0f) {
    // Silent, but time passes for it all the same.
    if (b->playing) b->positionFrames = static_cast<int32_t>((int64_t{b->positionFrames} + want) % b->frames);
    return;
  }
  switch (b->layout) {
    case kFoldMono:
      AddRuns<1>(b, out, want, [](const int16_t* f, float* l, float* r) {
        *l = static_cast<float>(f[0]);
        *r = *l;
      });
      return;
    case kFoldStereo:
      AddRuns<2>(b, out, want, [](const int16_t* f, float* l, float* r) {
        *l = static_cast<float>(f[0]);
        *r = static_cast<float>(f[1]);
      });
      return;
    case kFoldSurround:
      // Front pair at 1, centre on both sides and each back channel on its side at the
      // fold level, in channel order as the general sum adds them; the low-frequency
      // channel is left out.
      AddRuns<6>(b, out, want, [](const int16_t* f, float* l, float* r) {
        const float centre = kFoldLevel * static_cast<float>(f[2]);
        *l = static_cast<float>(f[0]) + centre + kFoldLevel * static_cast<float>(f[4]);
        *r = static_cast<float>(f[1]) + centre + kFoldLevel * static_cast<float>(f[5]);
      });
      return;
    default: break;
  }
  const int32_t channels = b->format.channels;
  const float gain = b->gain;
  int32_t pos = b->positionFrames;
  for (int32_t i = 0; i < want; ++i) {
    const int16_t* frame = &b->samples[static_cast<size_t>(pos) * channels];
    float left = 0.0f;
    float right = 0.0f;
    for (int32_t c = 0; c < channels; ++c) {
      left += b->weightLeft[c] * frame[c];
      right += b->weightRight[c] * frame[c];
    }
    out[2 * i] += gain * left;
    out[2 * i + 1] += gain * right;
    if (++pos == b->frames) pos = 0;
  }
  b->positionFrames = pos;
}

// The converter asks for more input: the next frames of every member, summed. Always a
// full piece (silence once members stop), so the converter never sees an end.
long PullGroup(void* context, float** data) {
  auto* g = static_cast<ResampleGroup*>(context);
  std::fill(std::begin(g->pull), std::end(g->pull), 0.0f);
  for (PlatSoundBuffer* b : g->device->buffers)
    if (b->group == g->index) AddFrames(b, g->pull, kPullFrames);
  *data = g->pull;
  return kPullFrames;
}

struct BufferState {
  bool playing;
  int32_t frequency;
};

BufferState StateOf(PlatSoundBuffer* b) {
  std::lock_guard<PlatOrderedMutex> hold(b->lock);
  return {b->playing, b->frequency};
}

// The converter's range ends at a factor of 256 (100 Hz on a 48 kHz output is 480): beyond
// it the pitch stays at the limit rather than failing.
double RatioFor(const PlatSoundDevice* d, int32_t frequency) {
  return std::clamp(static_cast<double>(d->rate) / frequency, 1.0 / 256.0, 256.0);
}

// The group converting `frequency` this pass. Otherwise a free one, or failing that one
// still playing its tail without members (the longest idle): there are as many groups as
// buffers, so one of the two is always there.
ResampleGroup* GroupFor(PlatSoundDevice* d, int32_t frequency) {
  ResampleGroup* spare = nullptr;
  for (auto& g : d->groups) {
    if (g->frequency == frequency) return g.get();
    if (g->used) continue;
    if (spare == nullptr || g->frequency == 0 ||
        (spare->frequency != 0 && g->idleChunks > spare->idleChunks))
      spare = g.get();
  }
  if (spare != nullptr) {
    src_reset(spare->converter);
    src_set_ratio(spare->converter, RatioFor(d, frequency));  // no glide from the last use
    spare->frequency = frequency;
    spare->idleChunks = 0;
  }
  return spare;
}

// Adds `frames` output frames of every playing buffer into `mix`. Buffers at the output
// rate pass untouched (so a capture at that rate holds exactly the mixed samples); the
// others go through their frequency's group.
void MixChunk(PlatSoundDevice* d, float* mix, int32_t frames) {
  for (auto& g : d->groups) g->used = false;
  for (PlatSoundBuffer* b : d->buffers) {
    b->group = -1;
    const BufferState s = StateOf(b);
    if (!s.playing) continue;
    if (s.frequency == d->rate) {
      AddFrames(b, mix, frames);
      continue;
    }
    ResampleGroup* g = GroupFor(d, s.frequency);
    if (g == nullptr) continue;
    g->used = true;
    b->group = g->index;
  }
  for (auto& g : d->groups) {
    if (g->frequency == 0) continue;
    if (g->used) {
      g->idleChunks = 0;
    } else if (++g->idleChunks > kGroupTailChunks) {
      g->frequency = 0;
      continue;
    }
    const long got = src_callback_read(g->converter, RatioFor(d, g->frequency), frames, g->chunk);
    for (long i = 0; i < got * kOutChannels; ++i) mix[i] += g->chunk[i];
  }
}

// The mixer: `frames` interleaved stereo frames of every playing buffer into `out`.
void MixOutput(PlatSoundDevice* d, int16_t* out, int64_t frames) {
  std::lock_guard<std::mutex> hold(d->mixLock);
  for (int64_t done = 0; done < frames;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(kChunkFrames, frames - done));
    std::fill(d->mix, d->mix + n * kOutChannels, 0.0f);
    MixChunk(d, d->mix, n);
    int16_t* dst = out + done * kOutChannels;
    for (int32_t i = 0; i < n * kOutChannels; ++i) dst[i] = ClampSample(d->mix[i]);
    done += n;
  }
  d->framesMixed.fetch_add(frames, std::memory_order_relaxed);
}

// `started`: the output was opened and started, so it is stopped and closed here; a
// device whose creation failed only drops its back end (which frees what it holds).
void DestroyDevice(PlatSoundDevice* d, bool started) {
  RemoveLive(kLiveDevice, d);
  if (started) {
    d->output->Stop();
    d->output->Close();
  }
  d->output.reset();
  // The output has stopped: no mixer can be using the converters now.
  for (auto& g : d->groups) src_delete(g->converter);
  delete d;
}

// The back ends, by PlatSoundBackend value: the one place a back end is named.
constexpr PlatSoundStreamSinkFactory kBackends[] = {
#if defined(_WIN32)
    &PlatSoundMakeDirectSoundSink,  // kDefault
#else
    &PlatSoundMakePortAudioSink,  // kDefault
#endif
    &PlatSoundMakeNullSink,     // kNull
    &PlatSoundMakeCaptureSink,  // kCapture
};
constexpr size_t kBackendCount = std::size(kBackends);

// Tests' own back ends in place of the built-in ones (null: none).
std::atomic<PlatSoundStreamSinkFactory> gTestBackends[kBackendCount] = {};

PlatSoundStreamSinkFactory FactoryFor(PlatSoundBackend backend) {
  const auto at = static_cast<uint32_t>(backend);
  if (at >= kBackendCount) return nullptr;
  const PlatSoundStreamSinkFactory replaced = gTestBackends[at].load();
  return replaced != nullptr ? replaced : kBackends[at];
}

}  // namespace

void PlatSoundDevice::Mix(int16_t* interleaved, int64_t frames) { MixOutput(this, interleaved, frames); }

void PlatSoundReplaceBackendForTest(PlatSoundBackend backend, PlatSoundStreamSinkFactory factory) {
  const auto at = static_cast<uint32_t>(backend);
  if (at < kBackendCount) gTestBackends[at].store(factory);
}

// ---- device ----

int32_t PlatSoundCreate(const PlatSoundDeviceConfig* config, PlatSoundDevice** device) {
  if (device == nullptr) return kPlatSoundErrParam;
  *device = nullptr;
  if (config == nullptr || config->outputRate < 0) return kPlatSoundErrParam;
  const PlatSoundStreamSinkFactory factory = FactoryFor(config->backend);
  if (factory == nullptr) return kPlatSoundErrParam;
  auto* d = new (std::nothrow) PlatSoundDevice;
  if (d == nullptr) return kPlatSoundErrNoMemory;
  if (config->speakerConfig != 0) d->speakerConfig = config->speakerConfig;
  d->buffers.reserve(kMaxBuffers);
  d->groups.reserve(kMaxBuffers);
  d->output = factory();
  if (d->output == nullptr) {
    DestroyDevice(d, false);
    return kPlatSoundErrNoMemory;
  }
  int32_t rate = config->outputRate;
  int32_t result = d->output->Open(*config, &rate);
  if (result == kPlatSoundOk) {
    d->rate = rate;
    result = d->output->Start(d);
  }
  if (result != kPlatSoundOk) {
    DestroyDevice(d, false);
    return result;
  }
  AddLive(kLiveDevice, d);
  *device = d;
  return kPlatSoundOk;
}

bool PlatSoundIsDevice(const void* object) { return IsLive(kLiveDevice, object); }

int32_t PlatSoundAddRef(PlatSoundDevice* device) {
  if (device == nullptr) return 0;
  return device->refs.fetch_add(1) + 1;
}

int32_t PlatSoundRelease(PlatSoundDevice* device) {
  if (device == nullptr) return 0;
  const int32_t left = device->refs.fetch_sub(1) - 1;
  if (left == 0) DestroyDevice(device, true);
  return left;
}

int32_t PlatSoundGetSpeakerConfig(PlatSoundDevice* device, uint32_t* config) {
  if (device == nullptr || config == nullptr) return kPlatSoundErrParam;
  *config = device->speakerConfig;
  return kPlatSoundOk;
}

int32_t PlatSoundGetOutputRate(PlatSoundDevice* device) {
  return device == nullptr ? 0 : device->rate;
}

int32_t PlatSoundCreateBuffer(PlatSoundDevice* device, const PlatSoundBufferDesc* desc,
                              PlatSoundBuffer** buffer) {
  if (buffer == nullptr) return kPlatSoundErrParam;
  *buffer = nullptr;
  uint32_t mask = 0;
  if (device == nullptr || desc == nullptr || !FormatValid(desc->format, &mask))
    return kPlatSoundErrParam;
  const int32_t frameBytes = desc->format.blockAlign;
  if (desc->bufferBytes < frameBytes || desc->bufferBytes % frameBytes != 0)
    return kPlatSoundErrParam;

  auto* b = new (std::nothrow) PlatSoundBuffer;
  if (b == nullptr) return kPlatSoundErrNoMemory;
  b->format = desc->format;
  b->format.channelMask = mask;
  b->format.avgBytesPerSec = desc->format.samplesPerSec * frameBytes;
  b->flags = desc->flags;
  b->frames = desc->bufferBytes / frameBytes;
  b->frequency = desc->format.samplesPerSec;
  int32_t channel = 0;
  for (uint32_t bit = 1; bit <= kKnownSpeakers; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    SpeakerWeights(bit, desc->format.channels == 1, &b->weightLeft[channel],
                   &b->weightRight[channel]);
    ++channel;
  }
  b->layout = LayoutOf(desc->format.channels, mask);
  int error = 0;
  try {
    b->samples.assign(static_cast<size_t>(desc->bufferBytes) / 2, 0);
    b->staging.assign(static_cast<size_t>(desc->bufferBytes) / 2, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return kPlatSoundErrNoMemory;
  }
  // A group for this buffer, made here so the mixer never allocates. SINC_FASTEST keeps
  // distortion and aliasing far below -60 dB at a fraction of the better converters'
  // cost, and changing its ratio never allocates.
  auto group = std::make_unique<ResampleGroup>();
  group->device = device;
  group->converter = src_callback_new(&PullGroup, SRC_SINC_FASTEST, kOutChannels, &error, group.get());
  if (group->converter == nullptr) {
    delete b;
    return kPlatSoundErrNoMemory;
  }
  {
    std::lock_guard<std::mutex> hold(device->mixLock);
    if (static_cast<int32_t>(device->buffers.size()) >= kMaxBuffers) {
      src_delete(group->converter);
      delete b;
      return kPlatSoundErrNoMemory;
    }
    device->buffers.push_back(b);
    if (device->groups.size() < device->buffers.size()) {
      group->index = static_cast<int32_t>(device->groups.size());
      device->groups.push_back(std::move(group));
    }
  }
  if (group != nullptr) src_delete(group->converter);
  b->device = device;
  PlatSoundAddRef(device);
  AddLive(kLiveBuffer, b);
  *buffer = b;
  return kPlatSoundOk;
}

int32_t PlatSoundAdvanceTick(PlatSoundDevice* device) {
  if (device == nullptr) return kPlatSoundErrParam;
  return device->output->AdvanceTick();
}

int32_t PlatSoundFinishCapture(PlatSoundDevice* device) {
  if (device == nullptr) return kPlatSoundErrParam;
  return device->output->Finish();
}

int64_t PlatSoundGetUnderruns(PlatSoundDevice* device) { return device == nullptr ? 0 : device->output->Underruns(); }

int64_t PlatSoundGetFramesMixed(PlatSoundDevice* device) {
  return device == nullptr ? 0 : device->framesMixed.load(std::memory_order_relaxed);
}

const char* PlatSoundErrorText(int32_t result) {
  switch (result) {
    case kPlatSoundOk: return "no error";
    case kPlatSoundErrParam: return "invalid parameter or sound format";
    case kPlatSoundErrNoMemory: return "out of memory for sound buffers";
    case kPlatSoundErrNoDevice: return "the system's sound output could not be opened";
    case kPlatSoundErrState: return "sound buffer already locked";
    case kPlatSoundErrUnsupported: return "not offered by this sound back end";
    case kPlatSoundErrSink: return "the sound capture file could not be written";
    default: return "unknown sound error";
  }
}

// ---- buffer ----

bool PlatSoundIsBuffer(const void* object) { return IsLive(kLiveBuffer, object); }

int32_t PlatSoundBufferAddRef(PlatSoundBuffer* buffer) {
  if (buffer == nullptr) return 0;
  return buffer->refs.fetch_add(1) + 1;
}

int32_t PlatSoundBufferRelease(PlatSoundBuffer* buffer) {
  if (buffer == nullptr) return 0;
  const int32_t left = buffer->refs.fetch_sub(1) - 1;
  if (left != 0) return left;
  RemoveLive(kLiveBuffer, buffer);
  PlatSoundDevice* d = buffer->device;
  {
    std::lock_guard<std::mutex> hold(d->mixLock);
    d->buffers.erase(std::remove(d->buffers.begin(), d->buffers.end(), buffer), d->buffers.end());
  }
  delete buffer;
  PlatSoundRelease(d);
  return 0;
}

int32_t PlatSoundBufferGetFormat(PlatSoundBuffer* buffer, PlatSoundFormat* format) {
  if (buffer == nullptr || format == nullptr) return kPlatSoundErrParam;
  *format = buffer->format;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferGetStatus(PlatSoundBuffer* buffer, uint32_t* status) {
  if (buffer == nullptr || status == nullptr) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  *status = buffer->playing ? (kPlatSoundStatusPlaying | kPlatSoundStatusLooping) : 0;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferGetCurrentPosition(PlatSoundBuffer* buffer, int32_t* playCursor,
                                          int32_t* writeCursor) {
  if (buffer == nullptr) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  // The mixer has copied every frame before the cursor, so writing may start right there.
  const int32_t at = buffer->positionFrames * buffer->format.blockAlign;
  if (playCursor != nullptr) *playCursor = at;
  if (writeCursor != nullptr) *writeCursor = at;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferLock(PlatSoundBuffer* buffer, int32_t offset, int32_t bytes,
                            void** region, int32_t* regionBytes) {
  if (buffer == nullptr || region == nullptr || regionBytes == nullptr) return kPlatSoundErrParam;
  *region = nullptr;
  *regionBytes = 0;
  const int32_t frameBytes = buffer->format.blockAlign;
  const int32_t total = buffer->frames * frameBytes;
  if (offset < 0 || offset >= total || offset % frameBytes != 0 || bytes < frameBytes)
    return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  if (buffer->locked) return kPlatSoundErrState;
  int32_t n = std::min(bytes, total - offset);
  n -= n % frameBytes;
  const size_t first = static_cast<size_t>(offset) / 2;
  if (buffer->staleFirst < buffer->staleEnd) {
    const size_t from = buffer->staleFirst;
    std::memcpy(&buffer->staging[from], &buffer->samples[from], (buffer->staleEnd - from) * 2);
    buffer->staleFirst = buffer->staleEnd = 0;
  }
  buffer->locked = true;
  buffer->lockedFirst = first;
  buffer->lockedEnd = first + static_cast<size_t>(n) / 2;
  *region = &buffer->staging[first];
  *regionBytes = n;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferUnlock(PlatSoundBuffer* buffer, void* region, int32_t regionBytes) {
  if (buffer == nullptr || region == nullptr) return kPlatSoundErrParam;
  const auto* start = static_cast<const int16_t*>(region);
  const int16_t* base = buffer->staging.data();
  const int32_t total = buffer->frames * buffer->format.blockAlign;
  if (start < base || start >= base + total / 2 || regionBytes < 0 ||
      (start - base) * 2 + regionBytes > total)
    return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  if (!buffer->locked) return kPlatSoundErrState;
  const size_t first = static_cast<size_t>(start - base);
  const size_t count = static_cast<size_t>(regionBytes) / 2;
  std::memcpy(&buffer->samples[first], start, count * 2);
  buffer->locked = false;
  // What was locked but not given back may hold the caller's writes: the next Lock puts
  // the buffer's bytes there again.
  if (first > buffer->lockedFirst || first + count < buffer->lockedEnd) {
    buffer->staleFirst = buffer->lockedFirst;
    buffer->staleEnd = buffer->lockedEnd;
  }
  return kPlatSoundOk;
}

int32_t PlatSoundBufferPlayLooping(PlatSoundBuffer* buffer) {
  if (buffer == nullptr) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  buffer->playing = true;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferStop(PlatSoundBuffer* buffer) {
  if (buffer == nullptr) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  buffer->playing = false;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferSetCurrentPosition(PlatSoundBuffer* buffer, int32_t offset) {
  if (buffer == nullptr) return kPlatSoundErrParam;
  const int32_t frame = offset / buffer->format.blockAlign;
  if (offset < 0 || frame >= buffer->frames) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  buffer->positionFrames = frame;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferSetFrequency(PlatSoundBuffer* buffer, int32_t hz) {
  if (buffer == nullptr) return kPlatSoundErrParam;
  if (hz == 0) hz = buffer->format.samplesPerSec;
  if (hz < kPlatSoundFrequencyMin || hz > kPlatSoundFrequencyMax) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  buffer->frequency = hz;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferGetFrequency(PlatSoundBuffer* buffer, int32_t* hz) {
  if (buffer == nullptr || hz == nullptr) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  *hz = buffer->frequency;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferSetVolume(PlatSoundBuffer* buffer, int32_t hundredthsDb) {
  if (buffer == nullptr || hundredthsDb < kPlatSoundVolumeMin || hundredthsDb > kPlatSoundVolumeMax)
    return kPlatSoundErrParam;
  const float gain = GainOf(hundredthsDb);
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  buffer->volume = hundredthsDb;
  buffer->gain = gain;
  return kPlatSoundOk;
}

int32_t PlatSoundBufferGetVolume(PlatSoundBuffer* buffer, int32_t* hundredthsDb) {
  if (buffer == nullptr || hundredthsDb == nullptr) return kPlatSoundErrParam;
  std::lock_guard<PlatOrderedMutex> hold(buffer->lock);
  *hundredthsDb = buffer->volume;
  return kPlatSoundOk;
}

}  // namespace qel
