#include "codec/vem/vemdqe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <numbers>
#include <new>

#include "codec/vem/vem_format.h"
#include "codec/vem/vem_simd.h"
#include "codec/vem/vem_tables.h"
#include "codec/vok/wup.h"
#include "platform/endian.h"
#include "runtime/qelstart.h"

namespace qel::vem {
namespace {

constexpr int32_t kMaxInputs = 8;
constexpr int32_t kRoomPerFrame = 2304;  // more than the longest frame can take
constexpr int32_t kFrameBytes = kSamplesPerFrame * 2;
constexpr int32_t kDefaultRate = 24000;
constexpr int32_t kGroups = kSamplesPerFrame / kSubbands;  // 36 samples per subband
constexpr int32_t kAnalysisRing = 512;
constexpr int32_t kLowBandEdgeHz = 2304;  // below it only true silence loses allocation
constexpr std::array<int32_t, kSubbands> kDefaultPattern = {6, 6, 6, 6, 4, 4, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1,
                                                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};

// Matrixing of the analysis filter, folded to 32 inputs: cos((2k+1) n pi / 64) rounded to
// 9 decimals; row n, column k. (The 64 inputs cos((2k+1)(i-16) pi/64) pair up as
// i = 16 +- n with equal values and i = 16 + n, 80 - n with opposite ones.)
alignas(32) double g_matrix[32][kSubbands];
std::once_flag g_matrixOnce;

void PrepareMatrix() {
  std::call_once(g_matrixOnce, [] {
    for (int n = 0; n < 32; ++n)
      for (int k = 0; k < kSubbands; ++k)
        g_matrix[n][k] = std::nearbyint(std::cos((2 * k + 1) * n * std::numbers::pi / 64.0) * 1e9) / 1e9;
  });
}

}  // namespace

struct FrameCoder {
  int32_t sampleRate;
  uint8_t header[4];
  int32_t alloc[kSubbands];  // the pattern
  uint16_t key[4];
  int32_t ringPos;
  alignas(32) double ring[kAnalysisRing];
};

}  // namespace qel::vem

struct VemDqeObject {
  uint8_t inUse;
  uint8_t state;
  uint8_t numIn;
  DqHandle in[qel::vem::kMaxInputs];
  DqHandle out;
  qel::vem::FrameCoder* coder;
  uint32_t totalSamples;
  uint32_t encodedSamples;
  uint8_t inputEnded;
  int32_t headerSize;
  uint8_t channels;
  int32_t sampleRate;
  int32_t roomPerFrame;
  int32_t bap[qel::vem::kSubbands];
  int16_t frame[qel::vem::kSamplesPerFrame];
  int32_t frameBytes;  // filled bytewise: a chunk may end between a sample's two bytes
};

namespace qel::vem {
namespace {

std::mutex g_poolMutex;
qel::StartCount g_starts{g_poolMutex};
std::array<VemDqeHandle, VEMDQE_POOL_SIZE> g_pool{};
std::atomic<int32_t> g_dcMode{0};

std::size_t AlignUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

struct Layout {
  std::size_t handle, coder, end;
};

Layout LayoutAt(uintptr_t base) {
  Layout l{};
  l.handle = AlignUp(base, 8) - base;
  l.coder = AlignUp(base + l.handle + sizeof(VemDqeObject), alignof(FrameCoder)) - base;
  l.end = l.coder + sizeof(FrameCoder);
  return l;
}

static_assert(sizeof(VemDqeObject) + sizeof(FrameCoder) + 8 + alignof(FrameCoder) <= VEMDQE_WORK_SIZE);

// Null, then a record of the pool, then in use.
VemDqeHandle Check(VemDqeHandle h) {
  if (h == nullptr) return nullptr;
  if (std::find(g_pool.begin(), g_pool.end(), h) == g_pool.end()) return nullptr;
  return h->inUse != 0 ? h : nullptr;
}

int32_t ClampPattern(int32_t sb, int32_t value) { return std::clamp(value, 0, MaxAlloc(sb)); }

// ---- Output ----

// Copies bytes into the output's room lane, chunk by chunk; the caller made sure that
// the room is there.
void WriteBytes(DqHandle out, const uint8_t* bytes, int32_t count) {
  while (count > 0) {
    DqChunk chunk{nullptr, 0};
    DQ_TakeChunk(out, DQ_LANE_FREE, count, &chunk);
    if (chunk.data == nullptr || chunk.len <= 0) return;
    std::memcpy(chunk.data, bytes, static_cast<std::size_t>(chunk.len));
    DQ_PassChunk(out, DQ_LANE_DATA, &chunk);
    bytes += chunk.len;
    count -= chunk.len;
  }
}

struct BitPacker {
  uint8_t* out;
  int32_t pos = 0;
  uint64_t acc = 0;
  int bits = 0;

  void Put(uint32_t value, int n) {
    acc = (acc << n) | value;
    bits += n;
    while (bits >= 8) {
      bits -= 8;
      out[pos++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  // Zero-fills the last byte, so the next frame starts on a byte boundary.
  void Flush() {
    if (bits > 0) out[pos++] = static_cast<uint8_t>(acc << (8 - bits));
    bits = 0;
    acc = 0;
  }
};

// ---- Coding one frame ----

// One group of 32 samples through the analysis filter into 32 subband samples.
VEM_HOT_LOOP void Analyse(FrameCoder* c, const int16_t* pcm, double* subbands) {
  c->ringPos = (c->ringPos - 32) & (kAnalysisRing - 1);
  double* newest = c->ring + c->ringPos;
  for (int j = 0; j < 32; ++j) newest[j] = pcm[31 - j] * (1.0 / 32768.0);

  // Windowing: block b of the window meets ring block (pos / 32 + b) mod 16; even
  // blocks sum into y[0..31], odd ones into y[32..63]. Two local sums, one block of
  // each per pass, so they can stay in registers.
  alignas(64) double even[32] = {};
  alignas(64) double odd[32] = {};
  int32_t firstBlock = c->ringPos / 32;
  for (int b = 0; b < 16; b += 2) {
    const double* x0 = c->ring + ((firstBlock + b) & 15) * 32;
    const double* x1 = c->ring + ((firstBlock + b + 1) & 15) * 32;
    const double* w0 = kAnalysisWindow + 32 * b;
    const double* w1 = w0 + 32;
    for (int i = 0; i < 32; ++i) {
      even[i] += w0[i] * x0[i];
      odd[i] += w1[i] * x1[i];
    }
  }
  alignas(64) double y[64];
  for (int i = 0; i < 32; ++i) {
    y[i] = even[i];
    y[32 + i] = odd[i];
  }
  alignas(32) double t[32];
  t[0] = y[16];
  for (int n = 1; n <= 16; ++n) t[n] = y[16 + n] + y[16 - n];
  for (int n = 17; n < 32; ++n) t[n] = y[16 + n] - y[80 - n];

  alignas(32) double s[kSubbands] = {};
  for (int n = 0; n < 32; ++n) {
    const double* row = g_matrix[n];
    double tn = t[n];
    for (int k = 0; k < kSubbands; ++k) s[k] += tn * row[k];
  }
  std::memcpy(subbands, s, sizeof(s));
}

// Peak of each subband over each part's 12 groups, all subbands at once.
VEM_HOT_LOOP void PartPeaks(const double (*__restrict sb)[kSubbands], double (*__restrict peaks)[kSubbands]) {
  for (int part = 0; part < 3; ++part) {
    double* peak = peaks[part];
    for (int s = 0; s < kSubbands; ++s) peak[s] = 0.0;
    for (int g = 12 * part; g < 12 * part + 12; ++g)
      for (int s = 0; s < kSubbands; ++s) peak[s] = std::max(peak[s], std::fabs(sb[g][s]));
  }
}

// Per peak, the largest index whose scale factor still covers it (0 when none does):
// the table falls strictly, so that is the count of factors at or above the peak, less
// one. Index 63 (next to zero) is never chosen; 62 covers silence too.
VEM_HOT_LOOP void ScaleIndices(const double* __restrict peaks, int32_t* __restrict index, int32_t count) {
  for (int i = 0; i < count; ++i) {
    int32_t covering = 0;
    for (int k = 0; k < 64; ++k) covering += kScaleFactors[k] >= peaks[i] ? 1 : 0;
    index[i] = std::clamp(covering - 1, 0, 62);
  }
}

int32_t DscfClass(int32_t d) {
  if (d <= -3) return 0;
  if (d < 0) return 1;
  if (d == 0) return 2;
  if (d < 3) return 3;
  return 4;
}

// Picks the transmission pattern; rewrites scf to the indices the decoder will see and
// returns the scfsi code.
int32_t SelectScfsi(int32_t scf[3]) {
  const ScfsiPattern& p = kScfsiPatterns[DscfClass(scf[0] - scf[1])][DscfClass(scf[1] - scf[2])];
  // Each digit of the pattern picks a part's factor (4: the smaller of parts 1 and 3),
  // looked up rather than switched on, as the patterns change from subband to subband.
  int32_t pick[5] = {0, scf[0], scf[1], scf[2], std::min(scf[0], scf[2])};
  int32_t pattern = p.pattern;
  scf[0] = pick[pattern / 100];
  scf[1] = pick[pattern / 10 % 10];
  scf[2] = pick[pattern % 10];
  return p.scfsi;
}

// Lowers the pattern's allocation to the number of doublings of the threshold needed
// to pass the subband's peak; quiet high subbands thus cost no bits.
int32_t LoweredAlloc(int32_t sb, int32_t alloc, double peak, int32_t sampleRate) {
  int32_t lowerEdgeHz = sb * (sampleRate / 2) / kSubbands;
  double t = lowerEdgeHz < kLowBandEdgeHz ? 1.0 / 2147483648.0 : 1.0 / 32768.0;  // 2^-31, 2^-15
  int32_t k = 0;
  while (k < 16 && !(t > peak)) {
    t *= 2.0;
    ++k;
  }
  return std::min(alloc, k);
}

// What quantising one group of 32 subband samples needs per subband; subbands that
// are not coded get a = b = 0 and a scale of 1, so they quantise harmlessly (to a code
// that is never written).
struct GroupQuantiser {
  alignas(64) double scale[3][kSubbands];  // per part
  alignas(64) double a[kSubbands];
  alignas(64) double b[kSubbands];
  alignas(64) double unit[kSubbands];  // 2^(sample bits - 1)
  alignas(64) int32_t top[kSubbands];  // levels - 1
};

// Quantises the 32 subband samples of one group at once, so the divisions and
// conversions run on vectors: the n top bits of A x + B with the top bit inverted, i.e.
// floor((A x + B + 1) 2^(n-1)), x being the sample over its scale factor. v >= 0 apart
// from rounding at x = -1, so truncation is the floor; x = 1 gives L.
VEM_HOT_LOOP void QuantiseGroup(const GroupQuantiser* __restrict gq, int32_t part, const double* __restrict x,
                                int32_t* __restrict q) {
  const double* scale = gq->scale[part];
  for (int s = 0; s < kSubbands; ++s) {
    double d = gq->a[s] * (x[s] / scale[s]) + gq->b[s];
    double v = (d + 1.0) * gq->unit[s];
    int32_t code = v > 0.0 ? static_cast<int32_t>(v) : 0;
    q[s] = std::min(code, gq->top[s]);
  }
}

// Codes 1152 samples as one frame into out (at most kRoomPerFrame bytes); returns the
// frame's length in bytes.
int32_t CodeFrame(FrameCoder* c, const int16_t* pcm, bool dcMode, uint8_t* out) {
  alignas(32) double sb[kGroups][kSubbands];
  for (int g = 0; g < kGroups; ++g) Analyse(c, pcm + 32 * g, sb[g]);

  alignas(64) double peaks[3][kSubbands];
  alignas(64) int32_t scaleIndex[3][kSubbands];
  PartPeaks(sb, peaks);
  ScaleIndices(&peaks[0][0], &scaleIndex[0][0], 3 * kSubbands);
  int32_t scf[kSubbands][3];
  double framePeak[kSubbands] = {};
  for (int s = 0; s < kCodedSubbands; ++s) {
    for (int part = 0; part < 3; ++part) {
      scf[s][part] = scaleIndex[part][s];
      framePeak[s] = std::max(framePeak[s], peaks[part][s]);
    }
  }

  int32_t alloc[kSubbands] = {};
  int32_t scfsi[kSubbands] = {};
  for (int s = 0; s < kCodedSubbands; ++s) {
    alloc[s] = dcMode ? c->alloc[s] : LoweredAlloc(s, c->alloc[s], framePeak[s], c->sampleRate);
    if (alloc[s] != 0) scfsi[s] = SelectScfsi(scf[s]);
  }

  BitPacker bits{out};
  for (uint8_t b : c->header) bits.Put(b, 8);
  for (int s = 0; s < kCodedSubbands; ++s) bits.Put(static_cast<uint32_t>(alloc[s]), AllocBits(s));
  uint16_t word = c->key[0];
  for (int s = 0; s < kCodedSubbands; ++s) {
    if (alloc[s] == 0) continue;
    uint32_t code = static_cast<uint32_t>(scfsi[s]);
    if (s == 0) {
      word = c->key[code];  // subband 0 goes plain and picks the key word
    } else {
      code ^= ScfsiXor(word, s);
    }
    bits.Put(code, 2);
  }
  for (int s = 0; s < kCodedSubbands; ++s) {
    if (alloc[s] == 0) continue;
    const int32_t* f = scf[s];
    switch (scfsi[s]) {
      case 0: bits.Put(f[0], 6); bits.Put(f[1], 6); bits.Put(f[2], 6); break;
      case 2: bits.Put(f[0], 6); break;
      default: bits.Put(f[0], 6); bits.Put(f[2], 6); break;  // 1 and 3
    }
  }
  GroupQuantiser gq;
  int32_t codeBits[kSubbands] = {};
  uint32_t groupLevels[kSubbands] = {};  // 0: three codes
  for (int s = 0; s < kSubbands; ++s) {
    bool coded = s < kCodedSubbands && alloc[s] != 0;
    const QuantClass& qc = kQuantClasses[coded ? QuantClassIndex(s, alloc[s]) : 0];
    codeBits[s] = qc.codeBits;
    groupLevels[s] = qc.grouped ? static_cast<uint32_t>(qc.steps) : 0;
    for (int part = 0; part < 3; ++part) gq.scale[part][s] = coded ? kScaleFactors[scf[s][part]] : 1.0;
    gq.a[s] = coded ? qc.a : 0.0;
    gq.b[s] = coded ? qc.b : 0.0;
    gq.unit[s] = static_cast<double>(1 << (qc.sampleBits - 1));
    gq.top[s] = qc.steps - 1;
  }
  alignas(64) int32_t codes[kGroups][kSubbands];
  for (int g = 0; g < kGroups; ++g) QuantiseGroup(&gq, g / 12, sb[g], codes[g]);

  for (int gr = 0; gr < kGranulesPerFrame; ++gr) {
    for (int s = 0; s < kCodedSubbands; ++s) {
      if (alloc[s] == 0) continue;
      uint32_t q[3];
      for (int i = 0; i < 3; ++i) q[i] = static_cast<uint32_t>(codes[3 * gr + i][s]);
      uint32_t levels = groupLevels[s];
      if (levels != 0) {
        bits.Put(q[0] + levels * q[1] + levels * levels * q[2], codeBits[s]);
      } else {
        for (uint32_t v : q) bits.Put(v, codeBits[s]);
      }
    }
  }
  bits.Flush();
  return bits.pos;
}

void CodeAndWrite(VemDqeHandle h, const int16_t* pcm) {
  alignas(8) uint8_t bytes[kRoomPerFrame];
  int32_t n = CodeFrame(h->coder, pcm, g_dcMode.load() != 0, bytes);
  WriteBytes(h->out, bytes, n);
}

// ---- Server steps ----

void WriteHeader(VemDqeHandle h) {
  std::array<uint8_t, kHeaderBytes> b{};
  StoreBe16(&b[0], 0x8000);
  StoreBe16(&b[2], static_cast<uint16_t>(h->headerSize - 4));
  b[4] = g_dcMode.load() != 0 ? kEncodingTypeDc : kEncodingType;
  b[5] = 0;  // block size
  b[6] = 0;  // bits per sample
  b[7] = h->channels;
  StoreBe32(&b[8], static_cast<uint32_t>(h->sampleRate));
  StoreBe32(&b[12], h->totalSamples);
  StoreBe16(&b[16], 0);  // cutoff
  b[0x12] = kVersion;
  const uint16_t* key = h->coder->key;
  b[0x13] = (key[1] | key[2] | key[3]) != 0 ? kFlagsScrambled : 0;
  std::memcpy(&b[kTagOffset], kTag, 6);
  WriteBytes(h->out, b.data(), kHeaderBytes);
}

// Moves samples from the first input into the frame buffer, never past the total.
void FillFrame(VemDqeHandle h) {
  uint64_t total = h->totalSamples;
  uint64_t haveBytes = (static_cast<uint64_t>(h->encodedSamples) * 2) + static_cast<uint64_t>(h->frameBytes);
  uint64_t leftBytes = total * 2 > haveBytes ? total * 2 - haveBytes : 0;
  int32_t want = static_cast<int32_t>(std::min<uint64_t>(kFrameBytes - h->frameBytes, leftBytes));
  DqHandle in = h->in[0];
  while (want > 0 && in != nullptr) {
    DqChunk chunk{nullptr, 0};
    DQ_TakeChunk(in, DQ_LANE_DATA, want, &chunk);
    if (chunk.data == nullptr || chunk.len <= 0) return;
    std::memcpy(reinterpret_cast<uint8_t*>(h->frame) + h->frameBytes, chunk.data, static_cast<std::size_t>(chunk.len));
    h->frameBytes += chunk.len;
    want -= chunk.len;
    DQ_PassChunk(in, DQ_LANE_FREE, &chunk);
  }
}

// Codes the pending samples (then zeros) and enough silence to flush the decoder's
// delay, and the end record. Waits until the output has room for all of it, so the
// stream never depends on how the caller drains the output.
void FinishStream(VemDqeHandle h) {
  int32_t pending = h->frameBytes / 2;
  int32_t frames = pending + kSamplesPerFrame / 2 > kSamplesPerFrame ? 2 : 1;
  if (DQ_LaneBytes(h->out, DQ_LANE_FREE) < frames * h->roomPerFrame + kEndRecordBytes) return;
  std::fill(h->frame + pending, std::end(h->frame), int16_t{0});
  for (int i = 0; i < frames; ++i) {
    CodeAndWrite(h, h->frame);
    std::fill(std::begin(h->frame), std::end(h->frame), int16_t{0});
  }
  h->encodedSamples += static_cast<uint32_t>(pending);
  h->frameBytes = 0;
  WriteBytes(h->out, kEndRecord, kEndRecordBytes);
  h->state = VEMDQE_STAT_END;
}

void Step(VemDqeHandle h) {
  if (h->out == nullptr) return;
  if (h->state == VEMDQE_STAT_HEADER) {
    if (DQ_LaneBytes(h->out, DQ_LANE_FREE) < h->headerSize) return;
    WriteHeader(h);
    h->state = VEMDQE_STAT_ENCODE;
  }
  if (h->state != VEMDQE_STAT_ENCODE) return;
  if (static_cast<uint64_t>(h->frameBytes / 2) + h->encodedSamples >= h->totalSamples) h->inputEnded = 1;
  if (h->inputEnded != 0) {
    FinishStream(h);
    return;
  }
  for (;;) {
    FillFrame(h);
    if (h->frameBytes < kFrameBytes || DQ_LaneBytes(h->out, DQ_LANE_FREE) < h->roomPerFrame) return;
    CodeAndWrite(h, h->frame);
    h->frameBytes = 0;
    h->encodedSamples += kSamplesPerFrame;
  }
}

void ClearPool() { g_pool.fill(nullptr); }

}  // namespace
}  // namespace qel::vem

using namespace qel::vem;

extern "C" {

void VEMDQE_Init(void) {
  g_starts.Start(ClearPool);
  PrepareMatrix();
}

void VEMDQE_Finish(void) { g_starts.Finish(ClearPool); }

VemDqeHandle VEMDQE_Create(int32_t numIn, const DqHandle* ins, DqHandle out, void* work, int32_t workSize) {
  if (work == nullptr || workSize <= 0) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(work);
  Layout l = LayoutAt(base);
  // Checked although callers give VEMDQE_WORK_SIZE: a short area must not be overrun.
  if (l.end > static_cast<std::size_t>(workSize)) return nullptr;
  PrepareMatrix();
  std::lock_guard<std::mutex> guard(g_poolMutex);
  auto slot = std::find(g_pool.begin(), g_pool.end(), nullptr);
  if (slot == g_pool.end()) return nullptr;
  std::memset(work, 0, static_cast<std::size_t>(workSize));
  auto* bytes = static_cast<uint8_t*>(work);
  auto* h = new (bytes + l.handle) VemDqeObject{};
  h->coder = new (bytes + l.coder) FrameCoder{};
  h->inUse = 1;
  h->numIn = static_cast<uint8_t>(std::clamp(numIn, 0, kMaxInputs));
  for (int i = 0; i < h->numIn && ins != nullptr; ++i) h->in[i] = ins[i];
  h->out = out;
  h->headerSize = kHeaderBytes;
  h->channels = 1;
  h->sampleRate = kDefaultRate;
  h->roomPerFrame = kRoomPerFrame;
  std::copy(kDefaultPattern.begin(), kDefaultPattern.end(), h->bap);
  *slot = h;
  return h;
}

void VEMDQE_Destroy(VemDqeHandle h) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) == nullptr) return;
  *std::find(g_pool.begin(), g_pool.end(), h) = nullptr;
  std::memset(static_cast<void*>(h->coder), 0, sizeof(FrameCoder));
  std::memset(static_cast<void*>(h), 0, sizeof(VemDqeObject));
}

void VEMDQE_SetSfreq(VemDqeHandle h, int32_t rate) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) != nullptr) h->sampleRate = rate;
}

void VEMDQE_SetNumChan(VemDqeHandle h, int32_t count) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) != nullptr) h->channels = static_cast<uint8_t>(count);
}

void VEMDQE_SetNumSmpl(VemDqeHandle h, uint32_t total) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) != nullptr) h->totalSamples = total;
}

void VEMDQE_SetBap(VemDqeHandle h, const int32_t bap[32]) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) == nullptr || bap == nullptr) return;
  for (int sb = 0; sb < kSubbands; ++sb) h->bap[sb] = ClampPattern(sb, bap[sb]);
}

void VEMDQE_SetKeyString(VemDqeHandle h, const char* text) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) == nullptr) return;
  int32_t length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  VokKey key = WUP_MakeKey(text, length);
  uint16_t* words = h->coder->key;
  words[0] = 0;
  words[1] = key.start;
  words[2] = key.mul;
  words[3] = key.inc;
}

void VEMDQE_SetDcMode(int32_t on) { g_dcMode.store(on != 0 ? 1 : 0); }

void VEMDQE_Start(VemDqeHandle h) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) == nullptr) return;
  h->encodedSamples = 0;
  h->inputEnded = 0;
  h->frameBytes = 0;
  h->roomPerFrame = kRoomPerFrame;
  FrameCoder* c = h->coder;
  c->sampleRate = h->sampleRate;
  std::memcpy(c->header, kFrameHeader, sizeof(c->header));
  std::copy(std::begin(h->bap), std::end(h->bap), c->alloc);
  // A new stream must not hear the end of the previous one through the filter.
  c->ringPos = 0;
  std::fill(std::begin(c->ring), std::end(c->ring), 0.0);
  h->state = VEMDQE_STAT_HEADER;
}

void VEMDQE_TermSupply(VemDqeHandle h) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  if (Check(h) != nullptr) h->inputEnded = 1;
}

int32_t VEMDQE_GetStat(VemDqeHandle h) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  return Check(h) != nullptr ? h->state : -1;
}

void VEMDQE_ExecServer(void) {
  std::lock_guard<std::mutex> guard(g_poolMutex);
  for (VemDqeHandle h : g_pool)
    if (h != nullptr && h->inUse != 0) Step(h);
}

void VEMDQE_ExecHandle(VemDqeHandle h) {
  {
    std::lock_guard<std::mutex> guard(g_poolMutex);
    if (Check(h) == nullptr || h->inUse == 0) return;
  }
  Step(h);
}

}  // extern "C"
