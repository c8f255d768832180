// The writing side of BROK: the header at creation, sample frames at the file's depth,
// and the sizes rewritten when the file is closed.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "audiofile/brokimpl.h"
#include "audiofile/brokmsg.h"
#include "platform/endian.h"
#include "platform/system.h"
#include "runtime/qelerr.h"

namespace qel::brok {
namespace {

namespace msg = qel::brokmsg;

// 12 bytes of RIFF and WAVE, 24 of the fmt chunk, then the 8-byte data tag and size.
constexpr int64_t kWavHeaderBytes = 44;
// 12 bytes of FORM and AIFF, 26 of COMM (8 + 18), then 16 of SSND, whose offset and block size
// fields precede the samples.
constexpr int64_t kAiffHeaderBytes = 54;
constexpr int64_t kMaxFileBytes = INT32_MAX;
// The WAV header holds the frame size in 16 bits; both kinds keep to that.
constexpr int32_t kMaxBlockBytes = 65535;
// A frame within the limit fits an empty cache, so after a flush BROK_WriteFrames has room for at
// least one frame and its loop moves on.
static_assert(kMaxBlockBytes <= kCacheBytes);

void Report(const char* text) { QELERR_Report(text); }

bool IsSeparator(char c) { return PlatIsPathSeparator(c); }

// AIFF when the extension of the file name, cut to three characters, is "AIF".
bool NamesAiff(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // Restarts after each separator, so a dot in a directory name is not taken for the extension:
    // "a.aif/b" has none.
    if (IsSeparator(*p)) name = p + 1;
  }
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  const char* ext = dot + 1;
  static constexpr char kAif[] = "AIF";
  for (int i = 0; i < 3; ++i) {
    // Only three characters are compared, so "x.aiff" and "x.AIFC" match too. The test for the
    // terminator ends the loop on a shorter extension before it reads past the string.
    if (ext[i] == '\0' || std::toupper(static_cast<unsigned char>(ext[i])) != kAif[i]) return false;
  }
  return true;
}

// One set of messages per format, so FirstWriteFailure can run the same tests in the same order
// for both.
struct WriteChecks {
  const char* rate;
  const char* rateRange;
  const char* channels;
  const char* bits;
  const char* bitsRange;
  const char* samples;
};
constexpr WriteChecks kWavChecks = {msg::kWavRateWrong, msg::kWavRateNotAvailable,
                                    msg::kWavChannelsWrong, msg::kWavBitsWrong,
                                    msg::kWavBitsNotAvailable, msg::kWavSamplesWrong};
constexpr WriteChecks kAiffChecks = {msg::kAifRateWrong, msg::kAifRateNotAvailable,
                                     msg::kAifChannelsWrong, msg::kAifBitsWrong,
                                     msg::kAifBitsNotAvailable, msg::kAifSamplesWrong};

// The message of the first test that fails, or null when the header can be written. The order
// decides what the caller sees: a file that is too big is reported before a bad rate.
const char* FirstWriteFailure(const BrokObject* h) {
  const int64_t total = int64_t{h->numSamples} * h->blockSize + h->firstSampleByte;
  if (total > kMaxFileBytes) return msg::kOver2GB;
  const WriteChecks& c = h->format == kFormatAiff ? kAiffChecks : kWavChecks;
  if (h->sampleRate <= 0) return c.rate;
  if (h->sampleRate < 10 || h->sampleRate > 384000) return c.rateRange;
  if (h->channels <= 0) return c.channels;
  if (h->bitsPerSample <= 0) return c.bits;
  // Limited to depths up to 32, so that a greater depth gets the depth message below instead. At
  // 16 bits, 32767 channels make 65534 bytes and pass this test; 32768 make 65536 and fail.
  if (h->bitsPerSample <= 32 && h->blockSize > kMaxBlockBytes) return c.channels;
  if (h->bitsPerSample > 32) return c.bitsRange;
  if (h->numSamples < 0) return c.samples;
  return nullptr;
}

// The header for `frames` frames; its length, or 0 after reporting why not.
int32_t BuildHeader(const BrokObject* h, int64_t frames, uint8_t* out) {
  const int64_t dataBytes = frames * h->blockSize;
  const int64_t total = dataBytes + h->firstSampleByte;
  uint8_t* p = out;
  if (h->format == kFormatWave) {
    if (total - 8 < 1) {
      Report(msg::kWavChunkSize);
      return 0;
    }
    std::memcpy(p, "RIFF", 4);
    // The size leaves out the tag and this field: 100 frames of 16-bit stereo are 400 data bytes
    // and 444 in total, so 436 goes here and 400 at offset 40.
    StoreLe32(p + 4, static_cast<uint32_t>(total - 8));
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    StoreLe32(p + 16, 16);
    StoreLe16(p + 20, 1);  // integer PCM
    StoreLe16(p + 22, static_cast<uint16_t>(h->channels));
    StoreLe32(p + 24, static_cast<uint32_t>(h->sampleRate));
    StoreLe32(p + 28, static_cast<uint32_t>(h->sampleRate) * static_cast<uint32_t>(h->blockSize));
    StoreLe16(p + 32, static_cast<uint16_t>(h->blockSize));
    StoreLe16(p + 34, static_cast<uint16_t>(h->bitsPerSample));
    std::memcpy(p + 36, "data", 4);
    StoreLe32(p + 40, static_cast<uint32_t>(dataBytes));
    static_assert(kWavHeaderBytes == 44, "the WAV header above is 44 bytes");
    return kWavHeaderBytes;
  }
  if (total - 8 < 1) {
    Report(msg::kAifChunkSize);
    return 0;
  }
  std::memcpy(p, "FORM", 4);
  StoreBe32(p + 4, static_cast<uint32_t>(total - 8));
  std::memcpy(p + 8, "AIFF", 4);
  std::memcpy(p + 12, "COMM", 4);
  // The COMM body: channels (2), frames (4), depth (2) and the rate as a 10-byte extended float,
  // which fills offsets 28 to 37.
  StoreBe32(p + 16, 18);
  StoreBe16(p + 20, static_cast<uint16_t>(h->channels));
  StoreBe32(p + 22, static_cast<uint32_t>(frames));
  StoreBe16(p + 26, static_cast<uint16_t>(h->bitsPerSample));
  StoreBeExtended(p + 28, static_cast<uint32_t>(h->sampleRate));
  std::memcpy(p + 38, "SSND", 4);
  // The chunk size also covers the offset and block size fields that follow it, hence the 8 more.
  StoreBe32(p + 42, static_cast<uint32_t>(dataBytes + 8));
  StoreBe32(p + 46, 0);  // offset
  StoreBe32(p + 50, 0);  // block size
  if (54 != kAiffHeaderBytes) {
    Report(msg::kAifSsndEncode);
    return 0;
  }
  return 54;
}

// Empties the cache whether or not the write succeeds. After a failure those bytes are gone, and
// writeFailed makes later writes and FinishWrite return -1.
bool FlushCache(BrokObject* h) {
  if (h->cacheLen == 0) return true;
  const bool ok = GLIM_Write(h->stream, h->cache, h->cacheLen) == h->cacheLen;
  h->cacheLen = 0;
  if (!ok) h->writeFailed = true;
  return ok;
}

// One sample at the file's depth: the top bits of v << 16, the bits below the depth
// cleared; 8-bit WAV samples are unsigned.
void StoreSample(const BrokObject* h, int16_t v, uint8_t* out) {
  // Depths are rounded up to whole bytes: 12 bits take 2, 20 bits take 3.
  const int bytes = (h->bitsPerSample + 7) / 8;
  const int containerBits = bytes * 8;
  // The cast to uint16_t keeps the sign from spreading into the upper half before the shift.
  uint32_t wide = static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16;
  uint32_t value = wide >> (32 - containerBits);
  const int cleared = containerBits - h->bitsPerSample;
  // At 12 bits, 0x1234 sits in a 16-bit container with 4 bits to clear and becomes 0x1230. At 24
  // bits nothing is cleared and it becomes 0x123400.
  value &= ~((uint32_t{1} << cleared) - 1);
  const bool wave = h->format == kFormatWave;
  // Flipping the top bit moves signed values to the unsigned range: 0 becomes 0x80, and -32768,
  // whose top byte is 0x00 after the flip, becomes the lowest value.
  if (bytes == 1 && wave) value ^= 0x80;
  for (int i = 0; i < bytes; ++i) {
    // WAV takes the lowest byte first, AIFF the highest: 0x123400 is stored as 00 34 12 or as 12
    // 34 00.
    const int shift = wave ? 8 * i : 8 * (bytes - 1 - i);
    out[i] = static_cast<uint8_t>(value >> shift);
  }
}

// One frame at the file's layout: channels beyond the second are 0.
void StoreFrame(const BrokObject* h, int16_t ch0, int16_t ch1, uint8_t* out) {
  const int bytes = (h->bitsPerSample + 7) / 8;
  StoreSample(h, ch0, out);
  if (h->channels > 1) StoreSample(h, ch1, out + bytes);
  // Goes through StoreSample rather than clearing the bytes, because silence in 8-bit WAV is 0x80
  // and not 0.
  for (int32_t c = 2; c < h->channels; ++c) StoreSample(h, 0, out + c * bytes);
}

// n frames into `out`. 16-bit mono and stereo, the common case, go without the
// per-sample depth arithmetic; everything else frame by frame as BROK_WriteFrame does.
void StoreFrames(const BrokObject* h, const int16_t* ch0, const int16_t* ch1, int32_t n, uint8_t* out) {
  const bool wave = h->format == kFormatWave;
  if (h->bitsPerSample == 16 && h->channels <= 2) {
    // Direct calls (no pointer to the store): the loops then compile to block moves.
    if (h->channels == 1 && wave) {
      for (int32_t i = 0; i < n; ++i) StoreLe16(out + 2 * i, static_cast<uint16_t>(ch0[i]));
    } else if (h->channels == 1) {
      for (int32_t i = 0; i < n; ++i) StoreBe16(out + 2 * i, static_cast<uint16_t>(ch0[i]));
    } else if (wave) {
      for (int32_t i = 0; i < n; ++i) {
        StoreLe16(out + 4 * i, static_cast<uint16_t>(ch0[i]));
        // A null ch1 leaves the second channel silent; the mono loops above never look at ch1.
        StoreLe16(out + 4 * i + 2, static_cast<uint16_t>(ch1 != nullptr ? ch1[i] : 0));
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        StoreBe16(out + 4 * i, static_cast<uint16_t>(ch0[i]));
        StoreBe16(out + 4 * i + 2, static_cast<uint16_t>(ch1 != nullptr ? ch1[i] : 0));
      }
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    StoreFrame(h, ch0[i], ch1 != nullptr ? ch1[i] : int16_t{0}, out + int64_t{i} * h->blockSize);
  }
}

}  // namespace

// Completes the file's contents but does not close the stream. The cache must go out first:
// framesWritten also counts frames that are still cached, so the sizes hold only once the flush
// has succeeded.
int32_t FinishWrite(BrokObject* h) {
  // FlushCache returns true for an empty cache even after an earlier failure, so writeFailed is
  // tested as well. On failure the header keeps the sizes from creation.
  bool ok = FlushCache(h) && !h->writeFailed;
  if (!ok) return -1;
  // The sizes describe the frames actually written, so a short write still leaves a file
  // whose header matches its data.
  const int64_t dataBytes = h->framesWritten * h->blockSize;
  const int64_t total = dataBytes + h->firstSampleByte;
  uint8_t field[4];
  auto put = [&](int64_t offset, void (*store)(uint8_t*, uint32_t), int64_t value) {
    store(field, static_cast<uint32_t>(value));
    // Once one step fails, the remaining fields are neither sought nor written.
    ok = ok && GLIM_Seek(h->stream, offset, GLIM_SEEK_SET) == offset &&
         GLIM_Write(h->stream, field, 4) == 4;
  };
  if (h->format == kFormatWave) {
    // These offsets must match the size fields BuildHeader lays out; AIFF has a third one, the
    // frame count in COMM.
    put(4, &StoreLe32, total - 8);
    put(40, &StoreLe32, dataBytes);
  } else {
    put(4, &StoreBe32, total - 8);
    put(22, &StoreBe32, h->framesWritten);
    put(42, &StoreBe32, dataBytes + 8);
  }
  return ok ? 0 : -1;
}

}  // namespace qel::brok

using namespace qel::brok;
namespace msg = qel::brokmsg;

extern "C" {

BrokHandle BROK_CreateWrite(const char* path, int32_t sampleRate, int32_t channels,
                            int32_t bitsPerSample, int32_t frames) {
  if (path == nullptr) {
    Report(msg::kWriteNullPath);
    return nullptr;
  }
  BrokObject* h = NewHandle(kModeWrite, msg::kWriteNoHandle);
  if (h == nullptr) return nullptr;
  const bool aiff = NamesAiff(path);
  h->container = aiff ? kContainerForm : kContainerRiff;
  h->byteOrder = aiff ? kBigEndian : kLittleEndian;
  h->format = aiff ? kFormatAiff : kFormatWave;
  h->sampleRate = sampleRate;
  h->channels = channels;
  h->bitsPerSample = bitsPerSample;
  h->numSamples = frames;
  const int64_t bytesPerFrame = int64_t{(bitsPerSample + 7) / 8} * channels;
  h->blockSize = static_cast<int32_t>(bytesPerFrame);
  h->firstSampleByte = aiff ? kAiffHeaderBytes : kWavHeaderBytes;
  h->fileSize = int64_t{frames} * bytesPerFrame + h->firstSampleByte;

  // Check before creating, so a refused call never replaces an existing file.
  if (const char* failure = FirstWriteFailure(h)) {
    Report(failure);
    Report(msg::kWriteNoHeader);
    Release(h);
    return nullptr;
  }
  // The cap comes from the size limit, not from `frames`, so a caller may write more or fewer than
  // announced and FinishWrite corrects the sizes. For 16-bit stereo WAV it is (2147483647 - 44) /
  // 4 = 536870900 frames.
  h->maxFrames = (kMaxFileBytes - h->firstSampleByte) / h->blockSize;
  // Sized for the longer of the two headers.
  uint8_t header[kAiffHeaderBytes];
  const int32_t headerBytes = BuildHeader(h, frames, header);
  if (headerBytes == 0) {
    Report(msg::kWriteNoHeader);
    Release(h);
    return nullptr;
  }
  h->stream = GLIM_CreateWrite(path);
  if (h->stream == nullptr) {
    Report(msg::kCannotCreateFile);
    Report(msg::kWriteCannotCreate);
    Release(h);
    return nullptr;
  }
  // Written straight to the stream, not through the cache, so the first flush lands at
  // firstSampleByte.
  if (GLIM_Write(h->stream, header, headerBytes) != headerBytes) {
    Report(msg::kWriteNoHeader);
    Release(h);
    return nullptr;
  }
  return h;
}

int32_t BROK_WriteFrame(BrokHandle handle, int16_t ch0, int16_t ch1) {
  if (handle == nullptr || !IsLive(handle)) {
    Report(msg::kWriteFrameNull);
    return -1;
  }
  BrokObject* h = handle;
  if (h->mode != kModeWrite || h->writeFailed || h->framesWritten >= h->maxFrames) return -1;
  // Flushes before a frame that would not fit, so a frame is never split between two flushes.
  if (h->cacheLen + h->blockSize > kCacheBytes && !FlushCache(h)) return -1;
  StoreFrame(h, ch0, ch1, h->cache + h->cacheLen);
  h->cacheLen += h->blockSize;
  if (h->writeFailed) return -1;
  // Counts a frame once it is cached; a later flush can still fail, which then shows as -1 from a
  // following call or from FinishWrite.
  ++h->framesWritten;
  return 0;
}

// Returns the number of frames taken into the cache, which may be less than count, or -1 when none
// could be. A count of 0 gives 0 on a usable handle.
int32_t BROK_WriteFrames(BrokHandle handle, const int16_t* ch0, const int16_t* ch1, int32_t count) {
  if (handle == nullptr || !IsLive(handle)) {
    Report(msg::kWriteFrameNull);
    return -1;
  }
  BrokObject* h = handle;
  if (ch0 == nullptr || count < 0 || h->mode != kModeWrite || h->writeFailed) return -1;
  // With 10 frames left below the cap, a count of 25 takes 10 and returns 10; the next call
  // returns -1.
  const auto todo = static_cast<int32_t>(std::min<int64_t>(count, h->maxFrames - h->framesWritten));
  if (count > 0 && todo <= 0) return -1;
  int32_t done = 0;
  while (done < todo) {
    if (h->cacheLen + h->blockSize > kCacheBytes && !FlushCache(h)) break;
    // Whole frames only: 100 free bytes at 6 bytes a frame take 16 frames and leave 4 bytes
    // unused.
    const int32_t n = std::min(todo - done, (kCacheBytes - h->cacheLen) / h->blockSize);
    StoreFrames(h, ch0 + done, ch1 != nullptr ? ch1 + done : nullptr, n, h->cache + h->cacheLen);
    h->cacheLen += n * h->blockSize;
    h->framesWritten += n;
    done += n;
  }
  return done > 0 || count == 0 ? done : -1;
}

}  // extern "C"
