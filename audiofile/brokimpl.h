// The BROK handle record, shared by the reading and writing sides.
#pragma once

#include <array>
#include <cstdint>

#include "audiofile/brok.h"
#include "audiofile/glim.h"

struct BrokObject;

namespace qel::brok {

inline constexpr uint32_t kInUse = 0x42524F4B;  // "BROK"
inline constexpr int kModeRead = 1;
inline constexpr int kModeWrite = 2;
inline constexpr int kContainerRiff = 1;
inline constexpr int kContainerForm = 2;
inline constexpr int kLittleEndian = 1;
inline constexpr int kBigEndian = 2;
inline constexpr int kFormatWave = BROK_FORMAT_WAVE;
inline constexpr int kFormatAiff = BROK_FORMAT_AIFF;

// Staging buffer between the stream and the frame functions: whole frames are decoded
// from it, so the file layer is called once per 64 KB rather than once per frame.
inline constexpr int32_t kCacheBytes = 64 * 1024;

struct Marker {
  int32_t id = 0;
  int64_t position = 0;
};
struct Loop {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
};
struct InstLoop {
  int32_t playMode = 0;
  int32_t beginMarker = 0;
  int32_t endMarker = 0;
};

using FrameReader = void (*)(BrokObject* h, int16_t* ch0, int16_t* ch1);

// The 8- and 16-bit mono and stereo layouts that BROK_ReadFrame decodes inline.
enum class FastKind : uint8_t {
  kNone,
  kWave8Mono,
  kWave8Stereo,
  kWave16Mono,
  kWave16Stereo,
  kAiff8Mono,
  kAiff8Stereo,
  kAiff16Mono,
  kAiff16Stereo,
};

}  // namespace qel::brok

struct BrokObject {
  uint32_t inUse = 0;
  int mode = 0;
  // Reading, hot: what BROK_ReadFrame touches for every frame sits in the first cache line.
  qel::brok::FastKind fastKind = qel::brok::FastKind::kNone;  // set when reader is the fast one
  int32_t readyFrames = 0;     // whole frames in the cache that the inline path may take
  int32_t cachePos = 0;
  int32_t cacheLen = 0;
  int64_t framesLeft = 0;      // frames of sample data not yet delivered
  GlimFile* stream = nullptr;
  int64_t fileSize = 0;
  int container = 0;
  int byteOrder = 0;
  int format = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  int32_t numSamples = 0;
  int32_t blockSize = 0;  // bytes per sample frame
  int64_t firstSampleByte = 0;
  int64_t dataBytes = 0;  // sample bytes the data chunk holds (reading)
  int64_t chunkPosition = 0;
  uint16_t formatTag = 0;     // WAV: the tag, or an extensible file's subformat
  bool floatSamples = false;  // IEEE float samples (WAV tag 3)
  int32_t claimedFrames = 0;  // the header's frame count when the data holds fewer

  int32_t markerCount = 0;
  std::array<qel::brok::Marker, BROK_MAX_MARKERS> markers{};
  int32_t loopCount = 0;
  std::array<qel::brok::Loop, BROK_MAX_MARKERS> loops{};
  std::array<qel::brok::InstLoop, 2> instLoops{};

  // Reading: the two frame functions, the one in use, and the staging buffer.
  qel::brok::FrameReader fastReader = nullptr;
  qel::brok::FrameReader generalReader = nullptr;
  qel::brok::FrameReader reader = nullptr;
  int64_t unreadDataBytes = 0;  // sample bytes not yet pulled into the cache

  // Writing.
  int64_t framesWritten = 0;
  int64_t maxFrames = 0;  // frames that keep the file below 2 GB
  bool writeFailed = false;

  alignas(8) unsigned char cache[qel::brok::kCacheBytes];
};

namespace qel::brok {

// Both sides: true when `h` is a live handle (checked before any other field is used).
inline bool IsLive(BrokHandle h) { return h != nullptr && h->inUse == kInUse; }
// Reading side: finishes a read handle's close. Writing side: finalises the file.
int32_t FinishWrite(BrokObject* h);
// A new live handle for `mode`, or null after reporting the memory shortage and
// `noHandleMessage`.
BrokObject* NewHandle(int mode, const char* noHandleMessage);
// Frees a handle and whatever stream it still holds.
void Release(BrokObject* h);

}  // namespace qel::brok
