#include "codec/vem/vemdqd.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <numbers>
#include <new>
#include <type_traits>

#include "codec/vem/vem_format.h"
#include "codec/vem/vem_simd.h"
#include "codec/vem/vem_tables.h"
#include "codec/vem/vemdqd_internal.h"
#include "codec/vok/vok_format.h"
#include "codec/vok/wup.h"
#include "platform/endian.h"
#include "runtime/qelstart.h"

namespace qel::vem {
namespace {

constexpr int32_t kHeaderKeep = 512;  // header bytes a reader keeps
constexpr int32_t kMinHeaderOffset = 22;
constexpr int32_t kDroppedSamples = 480;  // the codec's delay, dropped at the start
constexpr int32_t kGranuleBytes = kSamplesPerGranule * 2;
constexpr int32_t kRingSize = 1024;
// Granules one decode step may produce, and the input it keeps in hand past the first:
// more than the largest frame (1152 samples at 448 kbit/s and 16 kHz is 4032 bytes).
constexpr int32_t kStepGranules = 48;
constexpr int32_t kStepInputMargin = 4096;
constexpr int32_t kRingStart = 64;

// Shared tables, prepared once per process.
struct SynthTables {
  alignas(64) float window[512];       // synthesis window scaled by 2^31
  alignas(64) float dct[kSubbands][32];  // cos(m (2k + 1) pi / 64), row k, column m
  float scale[64];
  float levelStep[17];    // 2 / L
  float levelOffset[17];  // (L - 1) / L
};
SynthTables g_tables;
std::once_flag g_tablesOnce;
std::mutex g_initMutex;
qel::StartCount g_starts{g_initMutex};

void PrepareTables() {
  std::call_once(g_tablesOnce, [] {
    for (int i = 0; i < 512; ++i) g_tables.window[i] = static_cast<float>(kSynthesisWindow[i] * 2147483648.0);
    for (int k = 0; k < kSubbands; ++k)
      for (int m = 0; m < 32; ++m)
        g_tables.dct[k][m] = static_cast<float>(std::cos(m * (2 * k + 1) * std::numbers::pi / 64.0));
    for (int i = 0; i < 64; ++i) g_tables.scale[i] = static_cast<float>(kScaleFactors[i]);
    for (int c = 0; c < 17; ++c) {
      double levels = kQuantClasses[c].steps;
      g_tables.levelStep[c] = static_cast<float>(2.0 / levels);
      g_tables.levelOffset[c] = static_cast<float>((levels - 1.0) / levels);
    }
  });
}

}  // namespace

// Reads the input buffer's data lane most significant bit first. It holds one chunk
// at a time and swaps it for a fresh one (starting with the unread bytes) whenever
// fewer than 4 bytes are left, so a read of up to 25 bits never crosses a chunk.
struct BitReader {
  DqHandle dq;
  int32_t chunkMax;  // a quarter of the buffer's size at bind time
  uint8_t* data;
  int32_t len;
  uint32_t bitPos;  // within the chunk
  uint64_t bitsRead;
  bool overrun;  // a read went past the available data (it got zero bits)

  void Bind(DqHandle h) {
    dq = h;
    data = nullptr;
    len = 0;
    bitPos = 0;
    bitsRead = 0;
    overrun = false;
    int32_t total = h != nullptr ? DQ_LaneBytes(h, DQ_LANE_DATA) + DQ_LaneBytes(h, DQ_LANE_FREE) : 0;
    chunkMax = total / 4 > 4 ? total / 4 : 4;
  }

  int32_t HeldBytes() const { return len - static_cast<int32_t>(bitPos / 8); }
  int64_t HeldBits() const { return static_cast<int64_t>(len) * 8 - bitPos; }

  void Refill() {
    if (dq == nullptr) return;
    int32_t consumed = static_cast<int32_t>(bitPos / 8);
    if (data != nullptr) {
      DqChunk used{data, consumed};
      DqChunk rest{data + consumed, len - consumed};
      if (used.len > 0) DQ_PassChunk(dq, DQ_LANE_FREE, &used);
      if (rest.len > 0) DQ_ReturnChunk(dq, DQ_LANE_DATA, &rest);
    }
    DqChunk next{nullptr, 0};
    DQ_TakeChunk(dq, DQ_LANE_DATA, chunkMax, &next);
    data = next.data;
    len = next.data != nullptr ? next.len : 0;
    bitPos &= 7;
    if (len == 0) bitPos = 0;
  }

  void Ensure() {
    if (HeldBytes() < 4) Refill();
  }

  // Gives the held chunk back: the bytes read to the free lane, the rest (with a byte
  // only partly read) to the front of the data lane, so at a stream's end or a stop the
  // buffer holds every byte not yet read (a following stream loses none).
  void Release() {
    if (dq == nullptr || data == nullptr) return;
    const int32_t consumed = static_cast<int32_t>(bitPos / 8);
    DqChunk used{data, consumed};
    DqChunk rest{data + consumed, len - consumed};
    if (used.len > 0) DQ_PassChunk(dq, DQ_LANE_FREE, &used);
    if (rest.len > 0) DQ_ReturnChunk(dq, DQ_LANE_DATA, &rest);
    data = nullptr;
    len = 0;
    bitPos &= 7;
  }

  uint32_t Peek(int n) {
    Ensure();
    uint32_t byte = bitPos / 8;
    uint32_t word = 0;
    if (static_cast<int32_t>(byte) + 4 <= len) {
      word = LoadBe32(data + byte);
    } else {
      for (uint32_t i = 0; i < 4; ++i) {  // the last bytes of the input: zeros after them
        word <<= 8;
        if (static_cast<int32_t>(byte + i) < len) word |= data[byte + i];
      }
    }
    return (word << (bitPos & 7)) >> (32 - n);
  }

  uint32_t Read(int n) {
    uint32_t value = Peek(n);
    Skip(n);
    return value;
  }

  void Skip(int n) {
    int64_t held = HeldBits();
    if (n > held) {
      overrun = true;
      n = static_cast<int>(held > 0 ? held : 0);
    }
    bitPos += static_cast<uint32_t>(n);
    bitsRead += static_cast<uint64_t>(n);
  }

  void AlignToByte() { Skip(static_cast<int>((8 - (bitPos & 7)) & 7)); }

  // Bytes still to read: the rest of the chunk and what waits in the data lane.
  int64_t AvailableBytes() const {
    int64_t lane = dq != nullptr ? DQ_LaneBytes(dq, DQ_LANE_DATA) : 0;
    return lane + (data != nullptr ? HeldBytes() : 0);
  }
};

struct FrameDecoder {
  uint32_t header;
  uint8_t alloc[kSubbands];
  uint8_t scfsi[kSubbands];
  uint8_t scaleIndex[3][kSubbands];
  alignas(64) float samples[3][kSubbands];  // the current granule, dequantised
  int32_t granule;                          // 0..12; 12: the frame is finished
  // Per frame, from the side information: how each subband's codes are read (0: not
  // coded, 1: three codes, else the levels of one grouped code), code bits, class, the
  // bits of one granule and the last coded subband.
  uint8_t codeKind[kSubbands];
  uint8_t codeBits[kSubbands];
  uint8_t quantClass[kSubbands];
  int32_t granuleBits;
  int32_t lastCoded;
  // Per part: sample = code * step - offset; both 0 for uncoded subbands.
  alignas(64) float step[kSubbands];
  alignas(64) float offset[kSubbands];
  int32_t channels;
  int32_t sampleRate;
  uint32_t totalSamples;
  uint16_t key[4];
  int32_t ringPos;
  alignas(64) float ring[kRingSize];
};

}  // namespace qel::vem

struct VemDqdObject {
  qel::vem::FrameDecoder* dec;
  qel::vem::BitReader* reader;
  uint8_t inUse;
  uint8_t state;
  uint8_t numOut;
  uint8_t firstFrameRead;
  DqHandle in;
  DqHandle out;
  int32_t decodedSamples;
  int32_t consumedBytes;
  uint32_t outputSamples;
  VemDqdCbFunc cbFunc;
  void* cbObj;
  uint16_t key[4];  // as set with VEMDQD_SetKey; used for flags 8 to 15
};

namespace qel::vem {
namespace {

std::size_t AlignUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// Where each part goes inside a work area, from the area's start address.
struct Layout {
  std::size_t handle, reader, decoder, end;
};

Layout LayoutAt(uintptr_t base) {
  Layout l{};
  l.handle = AlignUp(base, 8) - base;
  l.reader = AlignUp(base + l.handle + sizeof(VemDqdObject), 8) - base;
  l.decoder = AlignUp(base + l.reader + sizeof(BitReader), alignof(FrameDecoder)) - base;
  l.end = l.decoder + sizeof(FrameDecoder);
  return l;
}

// Even the worst alignment of the caller's area leaves the standard size enough.
static_assert(sizeof(VemDqdObject) + sizeof(BitReader) + sizeof(FrameDecoder) + 8 + 8 + alignof(FrameDecoder) <=
              VEMDQD_WORK_SIZE);

bool Usable(VemDqdHandle h) { return h != nullptr && h->inUse != 0; }

void ClearDecoder(FrameDecoder* d) {
  std::memset(static_cast<void*>(d), 0, sizeof(FrameDecoder));
  d->granule = kGranulesPerFrame;
  d->ringPos = kRingStart;
}

// ---- Stream header ----

void ChooseKey(VemDqdHandle h, int8_t flags) {
  FrameDecoder* d = h->dec;
  if (flags < 8) {
    std::memset(d->key, 0, sizeof(d->key));
  } else if (flags < 16) {
    std::memcpy(d->key, h->key, sizeof(d->key));
  } else {
    VokKey k = WUP_MakeDefaultKey();
    d->key[0] = 0;
    d->key[1] = k.start;
    d->key[2] = k.mul;
    d->key[3] = k.inc;
  }
}

// Reads the header (its first 4 bytes say how long it is); a header that is not ours
// leaves the values at 0, so the stream ends without output.
void ReadStreamHeader(VemDqdHandle h) {
  BitReader& r = *h->reader;
  std::array<uint8_t, kHeaderKeep> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(r.Read(8));
  int32_t offset = LoadBe16(&bytes[2]);
  for (int32_t i = 0; i < offset; ++i) {
    uint8_t b = static_cast<uint8_t>(r.Read(8));
    if (4 + i < kHeaderKeep) bytes[4 + i] = b;  // longer headers: the rest is skipped
  }
  if (!vok::IsHeaderMark(bytes.data()) || offset < kMinHeaderOffset) return;
  FrameDecoder* d = h->dec;
  d->channels = bytes[7];
  d->sampleRate = static_cast<int32_t>(LoadBe32(&bytes[8]));
  d->totalSamples = LoadBe32(&bytes[12]);
  ChooseKey(h, static_cast<int8_t>(bytes[0x13]));
}

// ---- Frames ----

enum class Found { kFrame, kEnd };

bool HeaderUsable(uint32_t rest20) {
  uint32_t layer = (rest20 >> 17) & 3;
  uint32_t mode = (rest20 >> 6) & 3;
  uint32_t modeExt = (rest20 >> 4) & 3;
  return layer == 2 && mode == 3 && modeExt == 0;  // layer II is coded as binary 10
}

// Searches the next sync word (or the end record) from the next byte boundary.
// Running out of input ends the stream like the end record does.
Found FindFrame(BitReader& r, uint32_t* header) {
  r.overrun = false;  // only running dry during the search ends the stream
  r.AlignToByte();
  uint32_t last = r.Read(12);
  int32_t bitsSeen = 12;
  for (;;) {
    if (r.overrun) return Found::kEnd;
    if ((last & 0xFFF) == 0xFFF) {
      // Peek, so a stray sync just before a real frame does not swallow its header.
      uint32_t rest = r.Peek(20);
      if (HeaderUsable(rest) && r.HeldBits() >= 20) {
        r.Skip(20);
        *header = (0xFFFu << 20) | rest;
        return Found::kFrame;
      }
    }
    if (bitsSeen >= 32 && bitsSeen % 8 == 0 && last == kEndMark) return Found::kEnd;
    last = (last << 4) | r.Read(4);
    bitsSeen += 4;
  }
}

// Reads within a chunk known to hold the bits asked for and 4 bytes more, so neither a
// refill nor the end of the input can come up: the bit reader's reads without checks.
struct HeldBits {
  const uint8_t* data;
  uint32_t bitPos;
  uint32_t Peek(int n) const { return (LoadBe32(data + bitPos / 8) << (bitPos & 7)) >> (32 - n); }
  uint32_t Read(int n) {
    uint32_t value = Peek(n);
    bitPos += static_cast<uint32_t>(n);
    return value;
  }
};

// Side information takes at most this many bits: allocations, scfsi codes and three
// scale factors per coded subband.
constexpr int32_t MaxSideInfoBits() {
  int32_t bits = 0;
  for (int32_t sb = 0; sb < kCodedSubbands; ++sb) bits += AllocBits(sb) + 2 + 3 * 6;
  return bits;
}

// True when the reader's chunk holds bits more bits and 4 bytes past them.
bool HoldsUnchecked(const BitReader& r, int32_t bits) {
  return r.data != nullptr && static_cast<int64_t>(r.len - 4) * 8 - r.bitPos >= bits;
}

template <class Bits>
void ReadSideBits(FrameDecoder* d, Bits& r) {
  for (int sb = 0; sb < kCodedSubbands; ++sb) d->alloc[sb] = static_cast<uint8_t>(r.Read(AllocBits(sb)));
  d->alloc[30] = d->alloc[31] = 0;
  uint16_t word = d->key[0];
  for (int sb = 0; sb < kCodedSubbands; ++sb) {
    if (d->alloc[sb] == 0) continue;
    uint32_t code = r.Read(2);
    if (sb == 0) {
      word = d->key[code];
    } else {
      code ^= ScfsiXor(word, sb);
    }
    d->scfsi[sb] = static_cast<uint8_t>(code);
  }
  for (int sb = 0; sb < kSubbands; ++sb) {
    uint8_t s[3] = {kUncodedScaleIndex, kUncodedScaleIndex, kUncodedScaleIndex};
    if constexpr (std::is_same_v<Bits, HeldBits>) {
      // Without a branch per pattern: the next three 6-bit fields, of which the pattern
      // takes one to three and gives each part one of them.
      static constexpr uint8_t kSent[4] = {3, 2, 1, 2};
      static constexpr uint8_t kField[4][3] = {{0, 1, 2}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}};
      if (d->alloc[sb] != 0) {
        uint32_t code = d->scfsi[sb];
        uint32_t next = r.Peek(18);
        uint8_t fields[3] = {static_cast<uint8_t>(next >> 12), static_cast<uint8_t>((next >> 6) & 63),
                             static_cast<uint8_t>(next & 63)};
        r.bitPos += 6u * kSent[code];
        for (int p = 0; p < 3; ++p) s[p] = fields[kField[code][p]];
      }
    } else if (d->alloc[sb] != 0) {
      switch (d->scfsi[sb]) {
        case 0:
          s[0] = static_cast<uint8_t>(r.Read(6));
          s[1] = static_cast<uint8_t>(r.Read(6));
          s[2] = static_cast<uint8_t>(r.Read(6));
          break;
        case 1:
          s[0] = s[1] = static_cast<uint8_t>(r.Read(6));
          s[2] = static_cast<uint8_t>(r.Read(6));
          break;
        case 2:
          s[0] = s[1] = s[2] = static_cast<uint8_t>(r.Read(6));
          break;
        default:
          s[0] = static_cast<uint8_t>(r.Read(6));
          s[1] = s[2] = static_cast<uint8_t>(r.Read(6));
          break;
      }
    }
    for (int p = 0; p < 3; ++p) d->scaleIndex[p][sb] = s[p];
  }
}

void ReadSideInfo(FrameDecoder* d, BitReader& r) {
  if (HoldsUnchecked(r, MaxSideInfoBits())) {
    HeldBits bits{r.data, r.bitPos};
    ReadSideBits(d, bits);
    r.bitsRead += bits.bitPos - r.bitPos;
    r.bitPos = bits.bitPos;
  } else {
    ReadSideBits(d, r);
  }
  d->granuleBits = 0;
  d->lastCoded = -1;
  for (int sb = 0; sb < kSubbands; ++sb) {
    d->codeKind[sb] = 0;
    if (d->alloc[sb] == 0) continue;
    int32_t classIndex = QuantClassIndex(sb, d->alloc[sb]);
    const QuantClass& qc = kQuantClasses[classIndex];
    d->quantClass[sb] = static_cast<uint8_t>(classIndex);
    d->codeBits[sb] = static_cast<uint8_t>(qc.codeBits);
    d->codeKind[sb] = static_cast<uint8_t>(qc.grouped ? qc.steps : 1);
    d->granuleBits += qc.grouped ? qc.codeBits : 3 * qc.codeBits;
    d->lastCoded = sb;
  }
  d->granule = 0;
}

// Finds and reads the next frame's header and side information.
Found NextFrame(FrameDecoder* d, BitReader& r) {
  uint32_t header = 0;
  if (FindFrame(r, &header) == Found::kEnd) return Found::kEnd;
  d->header = header;
  ReadSideInfo(d, r);
  return Found::kFrame;
}

// Three samples of a grouped code; constant divisors, so no division instruction.
template <uint32_t kLevels>
void Ungroup(uint32_t c, uint32_t* q) {
  q[0] = c % kLevels;
  c /= kLevels;
  q[1] = c % kLevels;
  c /= kLevels;
  q[2] = c % kLevels;
}

template <class Bits>
void ReadCodes(const FrameDecoder* d, Bits& bits, int32_t (*q)[kSubbands]) {
  for (int sb = 0; sb <= d->lastCoded; ++sb) {
    int32_t n = d->codeBits[sb];
    uint32_t c[3];
    switch (d->codeKind[sb]) {
      case 0:
        continue;
      case 1:
        c[0] = bits.Read(n);
        c[1] = bits.Read(n);
        c[2] = bits.Read(n);
        break;
      case 3:
        Ungroup<3>(bits.Read(n), c);
        break;
      case 5:
        Ungroup<5>(bits.Read(n), c);
        break;
      default:
        Ungroup<9>(bits.Read(n), c);
        break;
    }
    for (int i = 0; i < 3; ++i) q[i][sb] = static_cast<int32_t>(c[i]);  // at most 16 bits
  }
}

// Reads one granule's three samples of every coded subband and dequantises them.
void ReadGranule(FrameDecoder* d, BitReader& r) {
  if (d->granule % 4 == 0) {
    // scale * (2q - (L - 1)) / L as q * step - offset, for the part starting here
    int part = d->granule / 4;
    for (int sb = 0; sb < kSubbands; ++sb) {
      float scale = g_tables.scale[d->scaleIndex[part][sb]];
      bool coded = d->codeKind[sb] != 0;
      int32_t classIndex = d->quantClass[sb];
      d->step[sb] = coded ? scale * g_tables.levelStep[classIndex] : 0.0f;
      d->offset[sb] = coded ? scale * g_tables.levelOffset[classIndex] : 0.0f;
    }
  }
  alignas(32) int32_t q[3][kSubbands] = {};
  if (HoldsUnchecked(r, d->granuleBits)) {
    HeldBits bits{r.data, r.bitPos};
    ReadCodes(d, bits, q);
    r.bitPos = bits.bitPos;
    r.bitsRead += static_cast<uint64_t>(d->granuleBits);
  } else {
    ReadCodes(d, r, q);
  }
  // Uncoded subbands come out as 0 * 0 - 0, exactly zero.
  for (int i = 0; i < 3; ++i)
    for (int sb = 0; sb < kSubbands; ++sb) d->samples[i][sb] = static_cast<float>(q[i][sb]) * d->step[sb] - d->offset[sb];
  ++d->granule;
}

// Matrixing through a 32-point cosine transform: a[m] = sum_k s[k] cos(m (2k+1) pi/64)
// over the subbands up to the last coded one; the 64 ring values v are the transform
// read forwards and backwards with signs.
VEM_HOT_LOOP void Matrix(float* __restrict v, const float* __restrict s, int32_t count) {
  // Subbands in pairs in one loop, for the same reason as the window rows below.
  alignas(32) float a[32] = {};
  int k = 0;
  for (; k + 1 < count; k += 2) {
    const float* r0 = g_tables.dct[k];
    const float* r1 = g_tables.dct[k + 1];
    float s0 = s[k];
    float s1 = s[k + 1];
    for (int m = 0; m < 32; ++m) a[m] += s0 * r0[m] + s1 * r1[m];
  }
  if (k < count) {
    const float* r0 = g_tables.dct[k];
    float s0 = s[k];
    for (int m = 0; m < 32; ++m) a[m] += s0 * r0[m];
  }
  for (int i = 0; i < 16; ++i) v[i] = a[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -a[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -a[i - 48];
}

// Windowing: row i of the window meets 32 ring values at a fixed distance from the ring
// position (i / 2 blocks of 128, plus 96 for odd rows), never wrapping inside a row.
VEM_HOT_LOOP void Window(int16_t* __restrict pcm, const float* __restrict ring, int32_t pos) {
  // A local sum, so the compiler sees that nothing else can alias it. Rows go in pairs
  // (an even row and the odd row 96 values further on) in one loop, as the compiler
  // would jam them anyway and then lose the vector form.
  alignas(32) float acc[32] = {};
  const float* w = g_tables.window;
  for (int m = 0; m < 8; ++m) {
    const float* x0 = ring + ((pos + 128 * m) & (kRingSize - 1));
    const float* x1 = ring + ((pos + 128 * m + 96) & (kRingSize - 1));
    const float* w0 = w + 64 * m;
    const float* w1 = w0 + 32;
    for (int j = 0; j < 32; ++j) acc[j] += x0[j] * w0[j] + x1[j] * w1[j];
  }
  for (int j = 0; j < 32; ++j) pcm[j] = PcmFromWindowedSum(acc[j]);
}

// Polyphase synthesis of one 32-value vector into 32 PCM samples.
void Synthesise(FrameDecoder* d, const float* in, int16_t* pcm, int32_t lastCoded) {
  d->ringPos = (d->ringPos - 64) & (kRingSize - 1);
  Matrix(d->ring + d->ringPos, in, lastCoded + 1);
  Window(pcm, d->ring, d->ringPos);
}

void DecodeGranule(FrameDecoder* d, BitReader& r, int16_t* pcm) {
  ReadGranule(d, r);
  for (int i = 0; i < 3; ++i) Synthesise(d, d->samples[i], pcm + 32 * i, d->lastCoded);
}

void UpdateConsumed(VemDqdHandle h) {
  h->consumedBytes = static_cast<int32_t>((h->reader->bitsRead + 7) / 8);
}

// State 1: the stream header and the first frame's side information.
void StepHeader(VemDqdHandle h) {
  BitReader& r = *h->reader;
  if (r.AvailableBytes() < kHeaderBytes) return;
  ReadStreamHeader(h);
  Found found = NextFrame(h->dec, r);
  UpdateConsumed(h);
  h->firstFrameRead = 1;
  h->state = found == Found::kEnd ? VEMDQD_STAT_END : VEMDQD_STAT_DECODE;
  if (h->state == VEMDQD_STAT_END) r.Release();
}

// State 2: granules, as many as the output's room takes in one piece. Past the first, a
// granule is decoded only while the input holds more than any frame needs, so a step
// never runs the input dry where one granule a step would not have (a dry input reads as
// the stream's end).
void StepDecode(VemDqdHandle h) {
  FrameDecoder* d = h->dec;
  BitReader& r = *h->reader;
  if (h->firstFrameRead != 0 && DQ_LaneBytes(h->in, DQ_LANE_DATA) == 0 && r.HeldBits() <= 0) {
    h->state = VEMDQD_STAT_END;
    return;
  }
  if (DQ_LaneBytes(h->out, DQ_LANE_FREE) < kGranuleBytes) return;
  DqChunk chunk{nullptr, 0};
  DQ_TakeChunk(h->out, DQ_LANE_FREE, kStepGranules * kGranuleBytes, &chunk);
  if (chunk.data == nullptr || chunk.len < kGranuleBytes) {
    DQ_ReturnChunk(h->out, DQ_LANE_FREE, &chunk);
    return;
  }
  int32_t filled = 0;
  // The input still to read only grows from outside (a refill moves bytes between the
  // chunk and the lane), so the last count less what was read since is a floor: while
  // the floor clears the margin the buffer need not be asked (and locked) again.
  int64_t counted = -1;
  uint64_t countedAt = 0;
  for (int32_t g = 0; chunk.len - filled >= kGranuleBytes; ++g) {
    if (g > 0) {
      int64_t floor = counted - static_cast<int64_t>((r.bitsRead - countedAt + 7) / 8) - 1;
      if (counted < 0 || floor < kStepInputMargin) {
        counted = r.AvailableBytes();
        countedAt = r.bitsRead;
        if (counted < kStepInputMargin) break;
      }
    }
    if (d->granule >= kGranulesPerFrame) {
      Found found = NextFrame(d, r);
      UpdateConsumed(h);
      if (found == Found::kEnd) {
        h->state = VEMDQD_STAT_END;
        break;
      }
    }
    alignas(16) int16_t pcm[kSamplesPerGranule];
    DecodeGranule(d, r, pcm);
    uint32_t keep = 0;
    if (h->decodedSamples >= kDroppedSamples) {
      uint32_t left = d->totalSamples > h->outputSamples ? d->totalSamples - h->outputSamples : 0;
      keep = left < kSamplesPerGranule ? left : kSamplesPerGranule;
    }
    int32_t keptBytes = static_cast<int32_t>(keep) * 2;
    std::memcpy(chunk.data + filled, pcm, static_cast<size_t>(keptBytes));
    if (keep > 0 && h->cbFunc != nullptr) h->cbFunc(h->cbObj, 0, pcm, keptBytes);
    filled += keptBytes;
    h->decodedSamples += kSamplesPerGranule;
    h->outputSamples += keep;
    UpdateConsumed(h);
    if (h->outputSamples >= d->totalSamples) {
      h->state = VEMDQD_STAT_END;
      break;
    }
  }
  DqChunk kept{chunk.data, filled};
  DqChunk rest{chunk.data + filled, chunk.len - filled};
  if (kept.len > 0) DQ_PassChunk(h->out, DQ_LANE_DATA, &kept);
  if (rest.len > 0) DQ_ReturnChunk(h->out, DQ_LANE_FREE, &rest);
  // At the end what follows the stream (its end record, a next stream) is left in the
  // input for whoever reads on.
  if (h->state == VEMDQD_STAT_END) r.Release();
}

}  // namespace
}  // namespace qel::vem

using namespace qel::vem;

extern "C" {

void VEMDQD_Init(void) { g_starts.Start(PrepareTables); }

void VEMDQD_Finish(void) { g_starts.Finish(); }

VemDqdHandle VEMDQD_Create(DqHandle in, int32_t numOut, const DqHandle* outs, void* work, int32_t workSize) {
  if (work == nullptr || workSize <= 0) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(work);
  Layout l = LayoutAt(base);
  if (l.end > static_cast<std::size_t>(workSize)) return nullptr;
  PrepareTables();  // also when the caller skipped VEMDQD_Init
  auto* bytes = static_cast<uint8_t*>(work);
  std::memset(work, 0, l.end);
  auto* h = new (bytes + l.handle) VemDqdObject{};
  h->reader = new (bytes + l.reader) BitReader{};
  h->dec = new (bytes + l.decoder) FrameDecoder{};
  ClearDecoder(h->dec);
  h->inUse = 1;
  h->state = VEMDQD_STAT_STOP;
  h->numOut = static_cast<uint8_t>(numOut > 0 ? numOut : 0);
  h->in = in;
  h->out = (outs != nullptr && numOut > 0) ? outs[0] : nullptr;
  return h;
}

void VEMDQD_Destroy(VemDqdHandle h) {
  if (!Usable(h)) return;
  std::memset(static_cast<void*>(h->reader), 0, sizeof(BitReader));
  std::memset(static_cast<void*>(h->dec), 0, sizeof(FrameDecoder));
  std::memset(static_cast<void*>(h), 0, sizeof(VemDqdObject));
}

void VEMDQD_SetInDq(VemDqdHandle h, DqHandle in) {
  if (Usable(h)) h->in = in;
}

void VEMDQD_Start(VemDqdHandle h) {
  if (!Usable(h)) return;
  h->decodedSamples = 0;
  h->consumedBytes = 0;
  h->outputSamples = 0;
  h->firstFrameRead = 0;
  h->reader->Release();
  h->reader->Bind(h->in);
  ClearDecoder(h->dec);
  h->state = VEMDQD_STAT_HEADER;
}

void VEMDQD_Stop(VemDqdHandle h) {
  if (!Usable(h)) return;
  h->reader->Release();
  ClearDecoder(h->dec);
  h->state = VEMDQD_STAT_STOP;
}

void VEMDQD_ExecServer(VemDqdHandle h) {
  if (!Usable(h) || h->in == nullptr || h->out == nullptr) return;
  if (h->state == VEMDQD_STAT_HEADER) {
    StepHeader(h);
  } else if (h->state == VEMDQD_STAT_DECODE) {
    StepDecode(h);
  }
}

int32_t VEMDQD_GetStat(VemDqdHandle h) { return Usable(h) ? h->state : -1; }

int32_t VEMDQD_GetNumSmpl(VemDqdHandle h) { return Usable(h) ? static_cast<int32_t>(h->outputSamples) : 0; }

int32_t VEMDQD_GetDecBytes(VemDqdHandle h) { return Usable(h) ? h->consumedBytes : 0; }

void VEMDQD_SetCbDec(VemDqdHandle h, VemDqdCbFunc func, void* obj) {
  if (!Usable(h)) return;
  h->cbFunc = func;
  h->cbObj = obj;
}

void VEMDQD_SetKey(VemDqdHandle h, const uint16_t key[4]) {
  if (!Usable(h) || key == nullptr) return;
  std::memcpy(h->key, key, sizeof(h->key));
}

}  // extern "C"
