#include "codec/vok/vokb.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "codec/vok/vok_format.h"
#include "codec/vok/vokdqd_msg.h"
#include "codec/vok/vokenc.h"
#include "platform/endian.h"
#include "runtime/qelerr.h"

namespace {

using qel::LoadBe16;
using qel::LoadBe32;
using qel::LoadLe16;
using qel::LoadLe32;
using qel::LoadBeExtendedWhole;

constexpr int32_t kUnknown = -1;
// Reaches only direct callers of VOKB_DecodeHeaderVok, since VOKB_DecodeHeader tests the same two
// bytes before calling it.
constexpr int32_t kNoSignature = -2;
// The VOK signature matched, but the stream needs an absent VEM decoder or has a frame geometry
// that cannot be decoded.
constexpr int32_t kRefused = -3;

// Shared by all handles and copied into a handle by ChooseKey, so a later change does not affect a
// header already decoded.
VokKey g_defaultKey{0, 0, 0};

bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// G.711 mu-law expansion, from the standard's formula: the code is stored inverted;
// magnitude = ((mantissa << 3) + 0x84) << exponent, less the bias 0x84.
constexpr int16_t MulawFormula(uint8_t code) {
  // Code 0xFF inverts to 0 and gives (0x84 << 0) - 0x84 = 0. Code 0x00 inverts to 0xFF: exponent
  // 7, mantissa 15, so (252 << 7) - 132 = 32124, negated by the sign bit.
  const int u = static_cast<uint8_t>(~code);
  const int exponent = (u >> 4) & 7;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

constexpr std::array<int16_t, 256> MakeMulawTable() {
  std::array<int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = MulawFormula(static_cast<uint8_t>(i));
  return t;
}

constexpr std::array<int16_t, 256> kMulaw = MakeMulawTable();

// Derives c1 and c2 from cutoff and sampleRate, so it must run again after either changes.
void SetCoefficients(VokbHandle* h) {
  VOKENC_CalcCoefficients(h->cutoff, static_cast<int32_t>(h->sampleRate), &h->c1, &h->c2);
}

// An AIFF sample rate in whole Hz: 0 for nonsense (negative, not a number), and 2^31
// and more (far above any sample rate) as the largest value.
uint32_t ExtendedToHz(const uint8_t* p) {
  const int64_t whole = LoadBeExtendedWhole(p);
  if (whole < 0) return 0;
  return whole > INT32_MAX ? UINT32_MAX : static_cast<uint32_t>(whole);
}

// Chunks are walked from offset 12 honouring sizes and the pad byte of odd sizes. A
// chunk header beyond the bytes at hand means "more bytes needed".
int32_t DecodeWav(VokbHandle* h, const uint8_t* p, int32_t n) {
  bool haveFmt = false;
  // 64 bits wide, because a chunk size near 2^32 added to the position would overflow an int32_t.
  int64_t pos = 12;
  for (;;) {
    if (pos + 8 > n) return 0;
    const uint32_t size = LoadLe32(p + pos + 4);
    if (Tag(p + pos, "fmt ") && !haveFmt) {
      if (size < 16) return kUnknown;
      // The fields used end at pos + 23 (bits per sample at 22 and 23), so a longer fmt chunk need
      // not be fully at hand.
      if (pos + 24 > n) return 0;
      const uint16_t tag = LoadLe16(p + pos + 8);
      const uint16_t channels = LoadLe16(p + pos + 10);
      if (tag > 1 || channels < 1 || channels > 2) return kUnknown;
      h->channels = channels;
      h->sampleRate = LoadLe32(p + pos + 12);
      h->bitsPerSample = LoadLe16(p + pos + 22);
      haveFmt = true;
    } else if (Tag(p + pos, "data")) {
      // Without an earlier fmt chunk the width and channel count are unknown, and the samples
      // could not be interpreted.
      if (!haveFmt) return kUnknown;
      const auto dataOffset = pos + 8;
      if (dataOffset > INT32_MAX) return kUnknown;
      switch (h->bitsPerSample) {
        case 16:
          h->pcmFormat = VOKB_PCM_S16LE;
          h->blockSize = h->channels * 2;
          // Samples are counted per channel: 4000 bytes of 16-bit stereo have a block size of 4
          // and give 1000.
          h->totalSamples = size / static_cast<uint32_t>(h->blockSize);
          break;
        case 8:
          h->pcmFormat = VOKB_PCM_U8;
          h->blockSize = h->channels;
          h->totalSamples = size / static_cast<uint32_t>(h->blockSize);
          break;
        case 4:
          // 4-bit data is played as 16-bit words.
          h->pcmFormat = VOKB_PCM_S16LE;
          h->blockSize = h->channels * 2;
          h->totalSamples = size / 2 / static_cast<uint32_t>(h->channels);
          break;
        default:
          return kUnknown;
      }
      h->kind = VOKB_KIND_WAV;
      h->samplesPerBlock = 1;
      return static_cast<int32_t>(dataOffset);
    }
    // A chunk of size 5 advances by 8 + 5 + 1 = 14. The step is at least 8 even for an empty
    // chunk, so the loop always ends.
    pos += 8 + int64_t{size} + (size & 1);
  }
}

int32_t DecodeAiff(VokbHandle* h, const uint8_t* p, int32_t n) {
  bool haveComm = false;
  int64_t pos = 12;
  for (;;) {
    if (pos + 8 > n) return 0;
    const uint32_t size = LoadBe32(p + pos + 4);
    if (Tag(p + pos, "COMM")) {
      if (size < 18) return kUnknown;
      // The ten-byte sample rate occupies pos + 16 to pos + 25.
      if (pos + 26 > n) return 0;
      h->channels = LoadBe16(p + pos + 8);
      h->totalSamples = LoadBe32(p + pos + 10);
      h->bitsPerSample = LoadBe16(p + pos + 14);
      h->sampleRate = ExtendedToHz(p + pos + 16);
      haveComm = true;
    } else if (Tag(p + pos, "SSND")) {
      // The sample data follows; a COMM chunk after it cannot be reached in a stream.
      if (!haveComm || size < 8) return kUnknown;
      if (pos + 16 > n) return 0;
      // The first word of SSND is a further distance to the samples, after the 8-byte chunk header
      // and two 4-byte fields. With SSND at 38 and a distance of 0, the data starts at 54. The
      // result may lie beyond n.
      const int64_t dataOffset = pos + 16 + LoadBe32(p + pos + 8);
      if (dataOffset > INT32_MAX) return kUnknown;
      if (h->channels < 1 || h->channels > VOKB_MAX_CHANNELS) return kUnknown;
      if (h->bitsPerSample == 16) {
        h->pcmFormat = VOKB_PCM_S16BE;
        h->blockSize = h->channels * 2;
      } else if (h->bitsPerSample == 8) {
        h->pcmFormat = VOKB_PCM_S8;
        h->blockSize = h->channels;
      } else {
        return kUnknown;
      }
      h->kind = VOKB_KIND_AIFF;
      h->samplesPerBlock = 1;
      return static_cast<int32_t>(dataOffset);
    }
    pos += 8 + int64_t{size} + (size & 1);
  }
}

int32_t DecodeAu(VokbHandle* h, const uint8_t* p, int32_t n) {
  if (n < 24) return 0;
  const uint32_t dataOffset = LoadBe32(p + 4);
  const uint32_t size = LoadBe32(p + 8);
  const uint32_t encoding = LoadBe32(p + 12);
  const uint32_t channels = LoadBe32(p + 20);
  // An offset below 24 would place samples inside the fixed header; the channel check also
  // protects the divisions below.
  if (dataOffset < 24 || dataOffset > INT32_MAX || channels < 1 || channels > VOKB_MAX_CHANNELS) return kUnknown;
  h->channels = static_cast<int32_t>(channels);
  h->sampleRate = LoadBe32(p + 16);
  switch (encoding) {
    case 1:
      h->pcmFormat = VOKB_PCM_MULAW;
      h->bitsPerSample = 8;
      h->blockSize = h->channels;
      h->totalSamples = size / channels;
      break;
    case 2:
      h->pcmFormat = VOKB_PCM_S8;
      h->bitsPerSample = 8;
      h->blockSize = h->channels;
      h->totalSamples = size / channels;
      break;
    case 3:
      h->pcmFormat = VOKB_PCM_S16BE;
      h->bitsPerSample = 16;
      h->blockSize = h->channels * 2;
      h->totalSamples = size / 2 / channels;
      break;
    default:
      return kUnknown;
  }
  h->kind = VOKB_KIND_AU;
  h->samplesPerBlock = 1;
  return static_cast<int32_t>(dataOffset);
}

// 64-byte header; its byte 7 gives the header length in 16-byte units. Integers are
// little-endian, the samples 16-bit little-endian.
int32_t DecodeSpsd(VokbHandle* h, const uint8_t* p, int32_t n) {
  if (n < 64) return 0;
  const int32_t headerLength = p[7] * 16;
  if (headerLength < 64) return kUnknown;
  std::memcpy(h->spsdHeader, p, 64);
  h->kind = VOKB_KIND_SPSD;
  h->channels = (p[9] & 3) + 1;
  h->sampleRate = LoadLe32(p + 42);
  h->totalSamples = LoadLe32(p + 12) / 2;
  h->bitsPerSample = 16;
  h->pcmFormat = VOKB_PCM_S16LE;
  h->blockSize = h->channels * 2;
  h->samplesPerBlock = 1;
  return headerLength;
}

// The VEM decoder takes a shorter header for none and decodes nothing.
constexpr int32_t kMinVemHeaderOffset = 22;

// The loop's bytes are where its samples are: the start byte begins the block holding
// the first looped sample, the end byte follows the block holding the last one, and the
// loop lies inside the stream's samples (and bytes, when their count is known). Any other
// loop would send the reader into the header, backwards, or past the file.
bool LoopFits(const VokbHandle& h, int64_t streamBytes) {
  const int64_t blockBytes = int64_t{h.blockSize} * h.channels;
  const int64_t perBlock = h.samplesPerBlock;
  if (blockBytes <= 0 || perBlock <= 0) return false;
  if (h.loopEndSample <= h.loopStartSample || h.loopEndSample > h.totalSamples) return false;
  const int64_t startByte = h.headerLength + int64_t{h.loopStartSample} / perBlock * blockBytes;
  const int64_t endByte = h.headerLength + (int64_t{h.loopEndSample} + perBlock - 1) / perBlock * blockBytes;
  if (h.loopStartByte != startByte || h.loopEndByte != endByte) return false;
  return streamBytes < 0 || endByte <= streamBytes;
}

// Version 4 and up selects by flags: 16 or more derives the key from the sample count as eight hex
// digits (48000 gives "0000BB80"), 8 to 15 takes the handle's own key, or the default when all its
// parts are zero. Anything else leaves a zero key. Needs version, flags and totalSamples filled in
// first.
void ChooseKey(VokbHandle* h) {
  VokKey key{0, 0, 0};
  if (h->version >= 4 && h->flags >= 16) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(h->totalSamples));
    key = WUP_MakeKey(text, 8);
  } else if (h->version >= 4 && h->flags >= 8) {
    const VokKey& mine = h->keycode;
    key = (mine.start | mine.mul | mine.inc) != 0 ? mine : g_defaultKey;
  }
  h->keyState = key.start;
  h->keyMul = key.mul;
  h->keyInc = key.inc;
}

}  // namespace

extern "C" {

// Keeps only the caller's settings, keycode and vemAttached, across the clearing; all else returns
// to defaults, with the coefficients computed for them.
void VOKB_Reset(VokbHandle* h) {
  if (h == nullptr) return;
  const VokKey keycode = h->keycode;
  const int32_t vem = h->vemAttached;
  *h = VokbHandle{};
  h->keycode = keycode;
  h->vemAttached = vem;
  h->kind = -1;
  h->cutoff = 500;
  h->sampleRate = 44100;
  SetCoefficients(h);
  h->pan[0] = h->pan[1] = VOKB_DEFAULT_PAN;
}

int32_t VOKB_DecodeHeaderVok(VokbHandle* h, const uint8_t* p, int32_t n) {
  if (h == nullptr || p == nullptr || n < 16) return kUnknown;
  if (!qel::vok::IsHeaderMark(p)) return kNoSignature;
  VOKB_Reset(h);  // no loop or AINF facts of an earlier stream survive
  const int32_t headerOffset = LoadBe16(p + 2);
  const int32_t headerLength = headerOffset + 4;
  h->headerLength = headerLength;
  h->encodingType = p[4];
  h->blockSize = p[5];
  h->bitsPerSample = p[6];
  h->channels = p[7];
  h->sampleRate = LoadBe32(p + 8);
  h->totalSamples = LoadBe32(p + 12);

  if (h->encodingType >= 5) {
    if (h->vemAttached == 0) {
      qel::vokdqd::Report(qel::vokdqd::kMsgVemWithoutDecoder);
      return kRefused;
    }
    h->kind = VOKB_KIND_VEM;
    h->blockSize = static_cast<uint8_t>(h->channels * 192);
    h->bitsPerSample = 8;
    h->samplesPerBlock = 96;
    return headerLength;  // the VEM decoder reads the header itself
  }

  // Only the 4-bit frame geometry can be decoded; anything else is not a VOK stream.
  if (h->bitsPerSample != 4 || h->blockSize < 3 || h->channels < 1 || h->channels > VOKB_MAX_CHANNELS ||
      headerLength < 16) {
    return kRefused;
  }
  if (n < headerLength) return 0;
  h->kind = VOKB_KIND_VOK;
  h->samplesPerBlock = (h->blockSize * 8 - 16) / h->bitsPerSample;

  h->version = headerOffset >= 16 ? p[0x12] : 0;
  h->flags = headerOffset >= 16 ? p[0x13] : 0;
  ChooseKey(h);
  h->cutoff = headerOffset > 13 ? LoadBe16(p + 0x10) : 500;
  SetCoefficients(h);

  // Histories follow the reserved word; one pair per channel, at least two pairs.
  const int32_t pairs = h->channels > 2 ? h->channels : 2;
  for (int32_t ch = 0; ch < VOKB_MAX_CHANNELS; ++ch) h->h1[ch] = h->h2[ch] = 0;
  if (h->version >= 4 && headerOffset > 27 && headerLength >= 0x18 + 4 * h->channels) {
    for (int32_t ch = 0; ch < h->channels; ++ch) {
      h->h1[ch] = static_cast<int16_t>(LoadBe16(p + 0x18 + 4 * ch));
      h->h2[ch] = static_cast<int16_t>(LoadBe16(p + 0x1A + 4 * ch));
    }
  }

  const int32_t base = h->version >= 4 ? 0x18 + 4 * pairs : 0x14;
  if (headerLength >= base + 28) {
    h->loopInsertSamples = LoadBe16(p + base);
    const int32_t count = LoadBe16(p + base + 2);
    if (count == 1) {
      h->loopCount = 1;
      h->loopType = LoadBe16(p + base + 6);
      h->loopStartSample = LoadBe32(p + base + 8);
      h->loopStartByte = LoadBe32(p + base + 12);
      h->loopEndSample = LoadBe32(p + base + 16);
      h->loopEndByte = LoadBe32(p + base + 20);
    }
    const int32_t ainf = base + (count != 0 ? 24 : 4);
    if (headerLength >= ainf + 32 && Tag(p + ainf, "AINF")) {
      h->ainfSize = static_cast<int32_t>(LoadBe32(p + ainf + 4));
      std::memcpy(h->ainfId, p + ainf + 8, 16);
      h->outVolume = static_cast<int16_t>(LoadBe16(p + ainf + 24));
      h->pan[0] = static_cast<int16_t>(LoadBe16(p + ainf + 28));
      h->pan[1] = static_cast<int16_t>(LoadBe16(p + ainf + 30));
    }
  }
  return headerLength;
}

int32_t VOKB_DecodeHeader(VokbHandle* h, const uint8_t* p, int32_t n) {
  if (h == nullptr || p == nullptr || n < 2) return 0;
  VOKB_Reset(h);
  int32_t result = kUnknown;
  if (qel::vok::IsHeaderMark(p)) {
    if (n < 16) return 0;
    result = VOKB_DecodeHeaderVok(h, p, n);
  } else if (n < 12) {
    return 0;  // every other signature is decided within the first 12 bytes
  } else if (Tag(p, "SPSD")) {
    result = DecodeSpsd(h, p, n);
  } else if (Tag(p, "RIFF") && Tag(p + 8, "WAVE")) {
    result = DecodeWav(h, p, n);
  } else if (Tag(p, "FORM") && Tag(p + 8, "AIFF")) {
    result = DecodeAiff(h, p, n);
  } else if (Tag(p, ".snd")) {
    result = DecodeAu(h, p, n);
  }
  // Compressed audio (kinds 11 and 12) has no decoder in this system: unknown.
  if (result < 0) h->kind = -1;
  if (result > 0) h->headerLength = result;
  return result;
}

int32_t VOKB_CheckHeader(const VokbHandle* h, int32_t maxChannels, int64_t streamBytes) {
  if (h == nullptr) return VOKB_HEADER_TYPE;
  const bool vok = h->kind == VOKB_KIND_VOK;
  const bool vem = h->kind == VOKB_KIND_VEM;
  if (vok && (h->encodingType < 2 || h->encodingType > 4)) return VOKB_HEADER_TYPE;
  if (vem && h->headerLength - 4 < kMinVemHeaderOffset) return VOKB_HEADER_SHORT;
  if (h->channels < 1 || h->channels > maxChannels || (vem && h->channels != 1)) return VOKB_HEADER_CHANNELS;
  if (h->sampleRate < VOKB_MIN_RATE || h->sampleRate > VOKB_MAX_RATE) return VOKB_HEADER_RATE;
  if (h->totalSamples == 0) return VOKB_HEADER_TOTAL;
  if (vok && h->loopCount == 1 && !LoopFits(*h, streamBytes)) return VOKB_HEADER_LOOP;
  // PCM whose samples run past the stream's end would be heard as the zeros of a last
  // sector's padding: the file was cut.
  const bool pcm = (h->kind == VOKB_KIND_WAV || h->kind == VOKB_KIND_AIFF) && h->pcmFormat != 0 && h->blockSize > 0;
  if (pcm && streamBytes >= 0 &&
      int64_t{h->headerLength} + int64_t{h->totalSamples} * h->blockSize > streamBytes) {
    return VOKB_HEADER_CUT;
  }
  return VOKB_HEADER_OK;
}

void VOKB_SetDefaultKey(VokKey key) { g_defaultKey = key; }
VokKey VOKB_GetDefaultKey(void) { return g_defaultKey; }

int16_t VOKB_MulawToLinear(uint8_t code) { return kMulaw[code]; }

}  // extern "C"
