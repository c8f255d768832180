#include "codec/vok/vokdqd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "codec/vok/vok_format.h"
#include "codec/vok/vokdqd_msg.h"
#include "platform/endian.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

struct VokDecHandle {
  bool inUse;
  int32_t state;
  int32_t numOutputs;
  DqHandle input;
  std::array<DqHandle, VOKDQD_MAX_OUTPUTS> outputs;
  VokbHandle vokb;
  uint32_t decoded;   // samples per channel
  uint32_t consumed;  // input bytes from the stream's first byte
  int32_t stepLimit;
  int64_t trapPosition;  // -1: none
  uint32_t trapSamples;
  uint32_t trapBytes;
  VokDqdTrapFunc trapFunc;
  void* trapObj;
  VokDqdOutFunc outFunc;
  void* outObj;
  VokDqdHeaderFunc headerFunc;
  void* headerObj;
  uint32_t silenceInsert;
  uint32_t discard;
  bool inputEnded;
  bool continuous;
  int64_t streamBytes;  // the stream's whole size; -1: unknown
  int32_t defaultKind;
  const VokDqdVemOps* vemOps;
  void* vem;
  uint32_t vemBaseBytes;  // consumed before the VEM decoder took over
  // Changes at every start and stop, so that a step notices when a callback restarted
  // the handle under it.
  uint32_t generation;
};

namespace {

namespace msg = qel::vokdqd;

constexpr int32_t kBatchSamples = 1024;  // per channel and pass (stack staging)
constexpr int32_t kMaxVemGranulesPerStep = 256;

VokDecHandle g_pool[VOKDQD_MAX_HANDLES];
// Guards taking and giving back a record of the pool: decodes on several threads (a batch
// decoding files at once) create and destroy decoders side by side.
std::mutex g_poolMutex;
std::mutex g_initMutex;  // counted start/end only
qel::StartCount g_starts{g_initMutex};
bool g_monoOutput = false;

VokDecHandle* Check(const VokDecHandle* h) {
  return qel::PoolRecord(h, g_pool, [](const VokDecHandle& r) { return r.inUse; });
}

void ClearPool() {
  for (auto& h : g_pool) h = VokDecHandle{};
}

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// ---- input

// Copies up to max bytes from the front of the data lane without consuming them.
int32_t PeekInput(DqHandle in, uint8_t* dst, int32_t max) { return DQ_PeekBytes(in, DQ_LANE_DATA, dst, max); }

void ConsumeInput(DqHandle in, int32_t n) {
  while (n > 0) {
    DqChunk c{};
    DQ_TakeChunk(in, DQ_LANE_DATA, n, &c);
    if (c.data == nullptr || c.len <= 0) return;
    n -= c.len;
    DQ_PassChunk(in, DQ_LANE_FREE, &c);
  }
}

// ---- output

int32_t UsedOutputs(const VokDecHandle& h) { return std::min(h.numOutputs, std::max(h.vokb.channels, 0)); }

int32_t OutputRoomSamples(const VokDecHandle& h) {
  int32_t room = INT32_MAX;
  for (int32_t ch = 0; ch < UsedOutputs(h); ++ch) {
    room = std::min(room, DQ_LaneBytes(h.outputs[static_cast<size_t>(ch)], DQ_LANE_FREE) / 2);
  }
  return room == INT32_MAX ? 0 : room;
}

void WriteSamples(DqHandle out, const int16_t* samples, int32_t count) {
  auto src = reinterpret_cast<const uint8_t*>(samples);
  int32_t n = count * 2;
  while (n > 0) {
    DqChunk c{};
    DQ_TakeChunk(out, DQ_LANE_FREE, n, &c);
    if (c.data == nullptr || c.len <= 0) return;
    std::memcpy(c.data, src, static_cast<size_t>(c.len));
    src += c.len;
    n -= c.len;
    DQ_PassChunk(out, DQ_LANE_DATA, &c);
  }
}

void Emit(VokDecHandle& h, int32_t channel, const int16_t* samples, int32_t count) {
  if (count <= 0) return;
  if (h.outFunc != nullptr) h.outFunc(h.outObj, channel, samples, count * 2);
  WriteSamples(h.outputs[static_cast<size_t>(channel)], samples, count);
}

void InsertSilence(VokDecHandle& h) {
  static const int16_t kZeros[256] = {};
  while (h.silenceInsert > 0) {
    const auto n = static_cast<int32_t>(std::min<uint32_t>({h.silenceInsert, 256u, static_cast<uint32_t>(OutputRoomSamples(h))}));
    if (n <= 0) return;
    for (int32_t ch = 0; ch < UsedOutputs(h); ++ch) Emit(h, ch, kZeros, n);
    h.silenceInsert -= static_cast<uint32_t>(n);
  }
}

// ---- state changes

void SetError(VokDecHandle& h) { h.state = VOKDQD_STAT_ERROR; }

void ResetStream(VokDecHandle& h) {
  VOKB_Reset(&h.vokb);
  h.decoded = 0;
  h.consumed = 0;
  h.trapPosition = -1;
  h.trapSamples = 0;
  h.trapBytes = 0;
  h.silenceInsert = 0;
  h.discard = 0;
  h.inputEnded = false;
  h.streamBytes = -1;
  h.vemBaseBytes = 0;
  ++h.generation;
}

// Fires a due trap. True when the callback restarted, stopped or ended the handle, so
// the step must not go on.
bool FireTrap(VokDecHandle& h) {
  if (h.trapPosition < 0 || h.trapSamples < h.trapPosition) return false;
  const uint32_t generation = h.generation;
  VokDqdTrapFunc func = h.trapFunc;
  h.trapPosition = -1;
  if (func != nullptr) func(h.trapObj, &h);
  return !h.inUse || h.generation != generation || h.state != VOKDQD_STAT_DECODE;
}

// ---- header step

// A header the engine cannot play is refused like one it does not know: decoding it
// would play silence for hours, loop into the header, or never end.
bool Refuse(VokDecHandle& h) {
  if (VOKB_CheckHeader(&h.vokb, VOKB_MAX_CHANNELS, h.streamBytes) == VOKB_HEADER_OK) return false;
  msg::Report(msg::kMsgUnknownFormat);
  SetError(h);
  return true;
}

bool HeaderlessKind(int32_t kind) { return kind >= VOKB_KIND_WAV && kind <= VOKB_KIND_AU; }

void TakeHeaderless(VokDecHandle& h) {
  VokbHandle& b = h.vokb;
  VOKB_Reset(&b);
  b.kind = h.defaultKind;
  b.channels = 2;
  b.sampleRate = 48000;
  b.bitsPerSample = 16;
  b.samplesPerBlock = 1024;
  b.totalSamples = UINT32_MAX;
  b.blockSize = 4;
  b.pcmFormat = h.defaultKind == VOKB_KIND_AIFF || h.defaultKind == VOKB_KIND_AU ? VOKB_PCM_S16BE : VOKB_PCM_S16LE;
}

void StartVem(VokDecHandle& h) {
  const VokDqdVemOps& ops = *h.vemOps;
  const VokKey mine = h.vokb.keycode;
  const VokKey key = (mine.start | mine.mul | mine.inc) != 0 ? mine : VOKB_GetDefaultKey();
  const uint16_t words[4] = {0, key.start, key.mul, key.inc};
  if (ops.setKey != nullptr) ops.setKey(h.vem, words);
  if (ops.setCbDec != nullptr) {
    ops.setCbDec(
        h.vem,
        [](void* obj, int32_t channel, const int16_t* samples, int32_t bytes) {
          auto* self = static_cast<VokDecHandle*>(obj);
          if (self->outFunc != nullptr) self->outFunc(self->outObj, channel, samples, bytes);
        },
        &h);
  }
  h.vemBaseBytes = h.consumed;
  ops.start(h.vem);
}

void HeaderStep(VokDecHandle& h) {
  uint8_t scratch[VOKDQD_HEADER_WINDOW];
  const int32_t n = PeekInput(h.input, scratch, VOKDQD_HEADER_WINDOW);
  int32_t zeros = 0;
  while (zeros < n && scratch[zeros] == 0) ++zeros;
  if (zeros < n && (zeros & 1) != 0) {
    msg::Report(msg::kMsgAlignment);
    SetError(h);
    return;
  }
  // Zero padding (for instance after a previous stream's end record) is dropped in pairs.
  const int32_t dropped = zeros & ~1;
  ConsumeInput(h.input, dropped);
  const uint8_t* p = scratch + dropped;
  const int32_t avail = n - dropped;
  // A header that can never complete (input over, or the look-ahead window full) is
  // refused rather than waited for without end.
  const bool noMore = h.inputEnded || n >= VOKDQD_HEADER_WINDOW;
  int32_t length = 0;
  if (avail >= 16) {
    length = VOKB_DecodeHeader(&h.vokb, p, avail);
  } else if (!noMore) {
    return;
  } else {
    length = -1;
  }
  if (length == 0 || length > avail) {
    if (!noMore) return;
    length = -1;
  }
  if (length < 0) {
    if (!HeaderlessKind(h.defaultKind)) {
      msg::Report(msg::kMsgUnknownFormat);
      SetError(h);
      return;
    }
    TakeHeaderless(h);
    length = 0;
  } else if (Refuse(h)) {
    return;
  }
  const VokbHandle& b = h.vokb;
  if (h.headerFunc != nullptr) h.headerFunc(h.headerObj, b.kind, b.channels, b.sampleRate, b.totalSamples);
  if (b.kind < VOKB_KIND_VEM) {
    ConsumeInput(h.input, length);
    h.consumed += static_cast<uint32_t>(length);
  }
  // AU data has no end record: it ends at its total or when the host says the input
  // has ended. (Taking a momentarily empty input for the end would cut streams short.)
  h.state = VOKDQD_STAT_DECODE;
  if (b.kind == VOKB_KIND_VEM) StartVem(h);
}

// ---- decoding

// One code: the scaled nibble plus the second-order prediction, clamped to 16 bits.
inline int32_t PredictStep(int32_t scale, int32_t q, int32_t c1, int32_t c2, int32_t& h1, int32_t& h2) {
  const int32_t v = std::clamp(scale * q + ((c1 * h1 + c2 * h2) >> 12), -32768, 32767);
  h2 = h1;
  h1 = v;
  return v;
}

// The codes of a byte, high nibble first, as signed 4-bit values.
inline int32_t HighCode(uint8_t byte) { return static_cast<int8_t>(byte) >> 4; }
inline int32_t LowCode(uint8_t byte) { return static_cast<int8_t>(static_cast<uint8_t>(byte << 4)) >> 4; }

// One channel's frame of `bytes` code bytes into y.
void DecodeFrame(const uint8_t* codes, int32_t bytes, int32_t scale, int32_t c1, int32_t c2, int16_t& h1Io,
                 int16_t& h2Io, int16_t* y) {
  int32_t h1 = h1Io;
  int32_t h2 = h2Io;
  for (int32_t i = 0; i < bytes; ++i) {
    y[2 * i] = static_cast<int16_t>(PredictStep(scale, HighCode(codes[i]), c1, c2, h1, h2));
    y[2 * i + 1] = static_cast<int16_t>(PredictStep(scale, LowCode(codes[i]), c1, c2, h1, h2));
  }
  h1Io = static_cast<int16_t>(h1);
  h2Io = static_cast<int16_t>(h2);
}

// Both frames of a stereo block side by side: each sample depends on the one before it
// in its channel, so running the two channels together keeps the core busy. The second
// frame's codes sit `stride` bytes on, its samples one batch row on (a constant, which
// keeps the loop within the registers).
void DecodeFramePair(const uint8_t* codes, ptrdiff_t stride, int32_t bytes, const int32_t scale[2], int32_t c1,
                     int32_t c2, int16_t* h1Io, int16_t* h2Io, int16_t* ya, int16_t* yb) {
  int32_t a1 = h1Io[0];
  int32_t a2 = h2Io[0];
  int32_t b1 = h1Io[1];
  int32_t b2 = h2Io[1];
  const int32_t sa = scale[0];
  const int32_t sb = scale[1];
  for (const uint8_t* end = codes + bytes; codes != end; ++codes, ya += 2, yb += 2) {
    const uint8_t ca = codes[0];
    const uint8_t cb = codes[stride];
    ya[0] = static_cast<int16_t>(PredictStep(sa, HighCode(ca), c1, c2, a1, a2));
    yb[0] = static_cast<int16_t>(PredictStep(sb, HighCode(cb), c1, c2, b1, b2));
    ya[1] = static_cast<int16_t>(PredictStep(sa, LowCode(ca), c1, c2, a1, a2));
    yb[1] = static_cast<int16_t>(PredictStep(sb, LowCode(cb), c1, c2, b1, b2));
  }
  h1Io[0] = static_cast<int16_t>(a1);
  h2Io[0] = static_cast<int16_t>(a2);
  h1Io[1] = static_cast<int16_t>(b1);
  h2Io[1] = static_cast<int16_t>(b2);
}

// Decodes up to `blocks` VOK blocks from in; stops before a block whose frame word has
// bit 15 set (end record or the next header). Returns the blocks decoded.
int32_t DecodeAdpcm(VokbHandle& b, const uint8_t* in, int32_t blocks, int16_t (*out)[kBatchSamples]) {
  const int32_t channels = b.channels;
  const int32_t frameBytes = b.blockSize;
  const int32_t codeBytes = frameBytes - 2;
  const int32_t codes = codeBytes * 2;
  const VokKey key{0, b.keyMul, b.keyInc};
  const int32_t c1 = b.c1;
  const int32_t c2 = b.c2;
  for (int32_t blk = 0; blk < blocks; ++blk) {
    const uint8_t* block = in + blk * frameBytes * channels;
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (qel::vok::IsRecordStart(block[ch * frameBytes])) return blk;
    }
    // The scramble state steps once per frame, in channel order.
    int32_t scale[VOKB_MAX_CHANNELS];
    for (int32_t ch = 0; ch < channels; ++ch) {
      scale[ch] = ((qel::LoadBe16(block + ch * frameBytes) ^ b.keyState) & 0x1FFF) + 1;
      b.keyState = wup_next_state(b.keyState, key);
    }
    if (channels == 2) {
      DecodeFramePair(block + 2, frameBytes, codeBytes, scale, c1, c2, b.h1, b.h2, out[0] + blk * codes,
                      out[1] + blk * codes);
      continue;
    }
    for (int32_t ch = 0; ch < channels; ++ch) {
      DecodeFrame(block + ch * frameBytes + 2, codeBytes, scale[ch], c1, c2, b.h1[ch], b.h2[ch], out[ch] + blk * codes);
    }
  }
  return blocks;
}

int16_t PcmSample(int32_t format, const uint8_t* p) {
  switch (format) {
    case VOKB_PCM_S16LE:
      return static_cast<int16_t>(qel::LoadLe16(p));
    case VOKB_PCM_S16BE:
      return static_cast<int16_t>(qel::LoadBe16(p));
    case VOKB_PCM_U8:
      return static_cast<int16_t>((p[0] - 128) * 256);
    case VOKB_PCM_S8:
      return static_cast<int16_t>(static_cast<int8_t>(p[0]) * 256);
    case VOKB_PCM_MULAW:
      return VOKB_MulawToLinear(p[0]);
    default:
      return 0;
  }
}

void DecodePcm(const VokbHandle& b, const uint8_t* in, int32_t frames, int16_t (*out)[kBatchSamples]) {
  const int32_t width = b.pcmFormat == VOKB_PCM_S16LE || b.pcmFormat == VOKB_PCM_S16BE ? 2 : 1;
  for (int32_t f = 0; f < frames; ++f) {
    const uint8_t* frame = in + f * b.blockSize;
    for (int32_t ch = 0; ch < b.channels; ++ch) out[ch][f] = PcmSample(b.pcmFormat, frame + ch * width);
  }
}

// The end record: consumed with its zero padding in continuous mode; ends the stream.
// False while its bytes are still to come.
bool TakeEndRecord(VokDecHandle& h, int32_t lane) {
  uint8_t head[4] = {};
  if (lane < 4 && !h.inputEnded) return false;
  const int32_t got = PeekInput(h.input, head, 4);
  const int32_t length = got >= 4 ? qel::LoadBe16(head + 2) + 4 : got;
  if (lane < length && !h.inputEnded) return false;
  const int32_t taken = std::min(length, lane);
  ConsumeInput(h.input, taken);
  h.consumed += static_cast<uint32_t>(taken);
  if (h.continuous) {
    // Zeros beyond this look are dropped in pairs by the next header step.
    uint8_t look[4096];
    const int32_t n = PeekInput(h.input, look, static_cast<int32_t>(sizeof look));
    int32_t zeros = 0;
    while (zeros < n && look[zeros] == 0) ++zeros;
    ConsumeInput(h.input, zeros);
    h.consumed += static_cast<uint32_t>(zeros);
  }
  h.state = VOKDQD_STAT_END;
  return true;
}

// Decodes as much as input, output room, the step limit, the trap and the total allow.
// True when the stream's frames end inside a block (a frame word with bit 15 set behind
// the block's first frame): nothing after it can be decoded.
bool DecodeUnits(VokDecHandle& h, bool unbounded) {
  VokbHandle& b = h.vokb;
  const bool vok = b.kind == VOKB_KIND_VOK;
  const int32_t unitSamples = vok ? b.samplesPerBlock : 1;
  const int32_t unitBytes = vok ? b.blockSize * b.channels : b.blockSize;
  if (unitSamples <= 0 || unitBytes <= 0 || b.channels <= 0) return false;
  const auto unitsFor = [unitSamples](int64_t samples) {
    return samples <= 0 ? int64_t{0} : (samples + unitSamples - 1) / unitSamples;
  };
  int16_t out[VOKB_MAX_CHANNELS][kBatchSamples];
  uint8_t in[kBatchSamples * VOKB_MAX_CHANNELS * 2];
  int64_t stepSamples = 0;
  for (;;) {
    int64_t units = DQ_LaneBytes(h.input, DQ_LANE_DATA) / unitBytes;
    units = std::min<int64_t>(units, OutputRoomSamples(h) / unitSamples);
    units = std::min(units, unitsFor(int64_t{h.stepLimit} - stepSamples));
    if (h.trapPosition >= 0) units = std::min(units, unitsFor(h.trapPosition - h.trapSamples));
    if (!unbounded) units = std::min(units, unitsFor(int64_t{b.totalSamples} - h.decoded));
    units = std::min<int64_t>(units, std::min<int64_t>(kBatchSamples / unitSamples, static_cast<int64_t>(sizeof in) / unitBytes));
    if (units <= 0) return false;

    const int32_t bytes = PeekInput(h.input, in, static_cast<int32_t>(units) * unitBytes);
    const int32_t whole = bytes / unitBytes;
    int32_t done = whole;
    if (vok) {
      done = DecodeAdpcm(b, in, whole, out);
      if (g_monoOutput && b.channels == 2) {
        for (int32_t i = 0; i < done * unitSamples; ++i) out[0][i] = out[1][i] = Clamp16((out[0][i] + out[1][i]) * 7 / 10);
      }
    } else {
      DecodePcm(b, in, done, out);
    }
    // A stop at a block's first frame is an end record or the next header, which the
    // next step reads; a stop behind it leaves a block that can never be decoded.
    const bool endsInsideBlock = done < whole && !qel::vok::IsRecordStart(in[done * unitBytes]);
    if (done <= 0) return endsInsideBlock;
    ConsumeInput(h.input, done * unitBytes);

    int64_t produced = int64_t{done} * unitSamples;
    int64_t kept = unbounded ? produced : std::min<int64_t>(produced, int64_t{b.totalSamples} - h.decoded);
    const auto skip = static_cast<int32_t>(std::min<int64_t>(h.discard, kept));
    h.discard -= static_cast<uint32_t>(skip);
    for (int32_t ch = 0; ch < UsedOutputs(h); ++ch) Emit(h, ch, out[ch] + skip, static_cast<int32_t>(kept) - skip);
    h.decoded += static_cast<uint32_t>(kept);
    h.consumed += static_cast<uint32_t>(done * unitBytes);
    h.trapSamples += static_cast<uint32_t>(kept);
    h.trapBytes += static_cast<uint32_t>(done * unitBytes);
    stepSamples += produced;
    if (done < units) return endsInsideBlock;  // the stream's frames end here
  }
}

void VemStep(VokDecHandle& h) {
  if (h.vemOps == nullptr) {
    SetError(h);
    return;
  }
  const VokDqdVemOps& ops = *h.vemOps;
  int64_t stepSamples = 0;
  for (int32_t i = 0; i < kMaxVemGranulesPerStep; ++i) {
    if (stepSamples >= h.stepLimit) break;
    if (h.trapPosition >= 0 && h.trapSamples >= h.trapPosition) break;
    const int32_t samplesBefore = ops.getNumSmpl(h.vem);
    const int32_t bytesBefore = ops.getDecBytes(h.vem);
    ops.execServer(h.vem);
    const int32_t samples = ops.getNumSmpl(h.vem) - samplesBefore;
    const int32_t bytes = ops.getDecBytes(h.vem) - bytesBefore;
    h.decoded += static_cast<uint32_t>(std::max(samples, 0));
    h.trapSamples += static_cast<uint32_t>(std::max(samples, 0));
    h.trapBytes += static_cast<uint32_t>(std::max(bytes, 0));
    h.consumed = h.vemBaseBytes + static_cast<uint32_t>(std::max(ops.getDecBytes(h.vem), 0));
    stepSamples += samples;
    // The VEM decoder stops at the stream's total itself, so every sample is played.
    if (ops.getStat(h.vem) == VOKDQD_STAT_END) {
      h.state = VOKDQD_STAT_END;
      return;
    }
    if (samples <= 0 && bytes <= 0) break;  // waiting for input or output room
  }
}

void DecodeStep(VokDecHandle& h) {
  if (FireTrap(h)) return;
  VokbHandle& b = h.vokb;
  if (b.kind == VOKB_KIND_VEM) {
    VemStep(h);
    if (FireTrap(h)) return;
    return;
  }
  const int32_t lane = DQ_LaneBytes(h.input, DQ_LANE_DATA);
  if (b.kind == VOKB_KIND_VOK && lane > 0) {
    uint8_t head[2] = {};
    const int32_t got = PeekInput(h.input, head, 2);
    if (got >= 1 && qel::vok::IsRecordStart(head[0])) {
      if (got < 2 && !h.inputEnded) return;
      if (got == 2 && qel::vok::IsEndMark(head)) {
        TakeEndRecord(h, lane);
      } else {
        h.state = VOKDQD_STAT_END;  // the next stream's header: this one's data ends here
      }
      return;
    }
  }
  // With the input over, a stream cut inside a block (or a frame) ends where the whole
  // blocks end; waiting for the rest would never finish.
  const int32_t unitBytes = b.kind == VOKB_KIND_VOK ? b.blockSize * b.channels : b.blockSize;
  if (h.inputEnded && lane < std::max(unitBytes, 1)) {
    h.state = VOKDQD_STAT_END;
    return;
  }
  InsertSilence(h);
  bool unbounded = false;
  if (h.decoded >= b.totalSamples) {
    if (!(h.continuous && b.kind == VOKB_KIND_WAV)) {
      if (FireTrap(h)) return;
      h.state = VOKDQD_STAT_END;
      return;
    }
    if (b.bitsPerSample != 16) {
      msg::Report(msg::kMsgWavContinuous);
      SetError(h);
      return;
    }
    unbounded = true;
  }
  const bool framesEnded = DecodeUnits(h, unbounded);
  if (FireTrap(h)) return;
  if (framesEnded) {
    h.state = VOKDQD_STAT_END;
    return;
  }
  // A continuous WAV source goes on past its total (or is refused) in the next step.
  const bool continuousWav = h.continuous && b.kind == VOKB_KIND_WAV;
  if (!continuousWav && h.decoded >= b.totalSamples) h.state = VOKDQD_STAT_END;
}

}  // namespace

extern "C" {

void VOKDQD_Init(void) { g_starts.Start(ClearPool); }

void VOKDQD_Finish(void) { g_starts.Finish(ClearPool); }

VokDecHandle* VOKDQD_Create(DqHandle input, int32_t channels, const DqHandle* outputs) {
  if (channels < 1 || channels > VOKDQD_MAX_OUTPUTS || outputs == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_poolMutex);
  for (auto& h : g_pool) {
    if (h.inUse) continue;
    h = VokDecHandle{};
    h.input = input;
    h.numOutputs = channels;
    for (int32_t ch = 0; ch < channels; ++ch) h.outputs[static_cast<size_t>(ch)] = outputs[ch];
    h.stepLimit = 0x7FFFFFFF;
    h.trapPosition = -1;
    h.streamBytes = -1;
    VOKB_Reset(&h.vokb);
    h.state = VOKDQD_STAT_STOP;
    h.inUse = true;
    return &h;
  }
  return nullptr;
}

void VOKDQD_Destroy(VokDecHandle* handle) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  if (h->vemOps != nullptr && h->state != VOKDQD_STAT_STOP) h->vemOps->stop(h->vem);
  std::lock_guard<std::mutex> lock(g_poolMutex);
  *h = VokDecHandle{};
}

void VOKDQD_Start(VokDecHandle* handle) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  if (h->vemOps != nullptr) h->vemOps->stop(h->vem);
  ResetStream(*h);
  h->state = VOKDQD_STAT_HEADER;
}

void VOKDQD_Stop(VokDecHandle* handle) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  if (h->vemOps != nullptr) h->vemOps->stop(h->vem);
  ++h->generation;
  h->state = VOKDQD_STAT_STOP;
}

void VOKDQD_SetInput(VokDecHandle* handle, DqHandle input) {
  if (VokDecHandle* h = Check(handle)) h->input = input;
}

void VOKDQD_SetKeyString(VokDecHandle* handle, const char* keycode) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  h->vokb.keycode = keycode != nullptr ? WUP_MakeKey(keycode, static_cast<int32_t>(std::strlen(keycode))) : VokKey{0, 0, 0};
}

void VOKDQD_SetDefaultKeyString(const char* keycode) {
  VOKB_SetDefaultKey(keycode != nullptr ? WUP_MakeKey(keycode, static_cast<int32_t>(std::strlen(keycode)))
                                        : VokKey{0, 0, 0});
}

void VOKDQD_SetMonoOutput(int32_t on) { g_monoOutput = on != 0; }

void VOKDQD_AttachVem(VokDecHandle* handle, const VokDqdVemOps* ops, void* vem) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  const bool usable = ops != nullptr && ops->start != nullptr && ops->stop != nullptr && ops->execServer != nullptr &&
                      ops->getStat != nullptr && ops->getNumSmpl != nullptr && ops->getDecBytes != nullptr;
  if (h->vemOps != nullptr) h->vemOps->stop(h->vem);
  h->vemOps = usable ? ops : nullptr;
  h->vem = usable ? vem : nullptr;
  h->vokb.vemAttached = usable ? 1 : 0;
  if (h->vokb.kind == VOKB_KIND_VEM && h->state == VOKDQD_STAT_DECODE) h->state = VOKDQD_STAT_STOP;
}

void VOKDQD_ExecHandle(VokDecHandle* handle) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr || h->input == nullptr) return;
  if (h->state == VOKDQD_STAT_HEADER) {
    HeaderStep(*h);
  } else if (h->state == VOKDQD_STAT_DECODE) {
    DecodeStep(*h);
  }
}

void VOKDQD_ExecServer(void) {
  for (auto& h : g_pool) {
    if (h.inUse) VOKDQD_ExecHandle(&h);
  }
}

int32_t VOKDQD_GetStat(const VokDecHandle* handle) {
  const VokDecHandle* h = Check(handle);
  return h != nullptr ? h->state : VOKDQD_STAT_ERROR;
}

#define VOKDQD_QUERY(type, name, expr, fallback) \
  type name(const VokDecHandle* handle) {        \
    const VokDecHandle* h = Check(handle);       \
    return h != nullptr ? (expr) : (fallback);   \
  }

VOKDQD_QUERY(int32_t, VOKDQD_GetKind, h->vokb.kind, 0)
VOKDQD_QUERY(int32_t, VOKDQD_GetNumChannels, h->vokb.channels, 0)
VOKDQD_QUERY(uint32_t, VOKDQD_GetSampleRate, h->vokb.sampleRate, 0u)
VOKDQD_QUERY(uint32_t, VOKDQD_GetTotalSamples, h->vokb.totalSamples, 0u)
VOKDQD_QUERY(int32_t, VOKDQD_GetSamplesPerBlock, h->vokb.samplesPerBlock, 0)
VOKDQD_QUERY(int32_t, VOKDQD_GetBlockSize, h->vokb.blockSize, 0)
VOKDQD_QUERY(int32_t, VOKDQD_GetLoopType, h->vokb.loopCount == 1 ? h->vokb.loopType : 0, 0)
VOKDQD_QUERY(uint32_t, VOKDQD_GetLoopInsertSamples, h->vokb.loopInsertSamples, 0u)
VOKDQD_QUERY(uint32_t, VOKDQD_GetLoopStartSample, h->vokb.loopStartSample, 0u)
VOKDQD_QUERY(uint32_t, VOKDQD_GetLoopStartByte, h->vokb.loopStartByte, 0u)
VOKDQD_QUERY(uint32_t, VOKDQD_GetLoopEndSample, h->vokb.loopEndSample, 0u)
VOKDQD_QUERY(uint32_t, VOKDQD_GetLoopEndByte, h->vokb.loopEndByte, 0u)
VOKDQD_QUERY(int32_t, VOKDQD_HasAinf, h->vokb.ainfSize != 0 ? 1 : 0, 0)
VOKDQD_QUERY(int32_t, VOKDQD_GetOutVolume, h->vokb.outVolume, 0)
VOKDQD_QUERY(uint32_t, VOKDQD_GetDecodedSamples, h->decoded, 0u)
VOKDQD_QUERY(uint32_t, VOKDQD_GetConsumedBytes, h->consumed, 0u)

#undef VOKDQD_QUERY

int32_t VOKDQD_GetBitsPerSample(const VokDecHandle* handle) {
  const VokDecHandle* h = Check(handle);
  if (h == nullptr) return 0;
  // What one output sample stands for in the source: VOK and VEM decode to 16-bit
  // samples; 8-bit and 4-bit PCM sources say so (playing time scales by 16 / bits).
  const VokbHandle& b = h->vokb;
  const bool pcm = b.kind >= VOKB_KIND_WAV && b.kind <= VOKB_KIND_AU;
  return pcm && (b.bitsPerSample == 4 || b.bitsPerSample == 8) ? b.bitsPerSample : 16;
}

int32_t VOKDQD_GetPan(const VokDecHandle* handle, int32_t channel) {
  const VokDecHandle* h = Check(handle);
  if (h == nullptr || channel < 0 || channel > 1) return VOKB_DEFAULT_PAN;
  return h->vokb.pan[channel];
}

void VOKDQD_GetTrapCounters(const VokDecHandle* handle, uint32_t* samples, uint32_t* bytes) {
  const VokDecHandle* h = Check(handle);
  if (samples != nullptr) *samples = h != nullptr ? h->trapSamples : 0;
  if (bytes != nullptr) *bytes = h != nullptr ? h->trapBytes : 0;
}

void VOKDQD_SetDecodedSamples(VokDecHandle* handle, uint32_t samples) {
  if (VokDecHandle* h = Check(handle)) h->decoded = samples;
}

void VOKDQD_SetConsumedBytes(VokDecHandle* handle, uint32_t bytes) {
  if (VokDecHandle* h = Check(handle)) h->consumed = bytes;
}

void VOKDQD_SetStepLimit(VokDecHandle* handle, int32_t samples) {
  if (VokDecHandle* h = Check(handle)) h->stepLimit = std::max(samples, 0);
}

void VOKDQD_SetTrap(VokDecHandle* handle, int32_t samples, VokDqdTrapFunc func, void* obj) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  h->trapPosition = samples < 0 ? -1 : samples;
  h->trapFunc = func;
  h->trapObj = obj;
  h->trapSamples = 0;
  h->trapBytes = 0;
}

void VOKDQD_SetOutputCallback(VokDecHandle* handle, VokDqdOutFunc func, void* obj) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  h->outFunc = func;
  h->outObj = obj;
}

void VOKDQD_SetHeaderCallback(VokDecHandle* handle, VokDqdHeaderFunc func, void* obj) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  h->headerFunc = func;
  h->headerObj = obj;
}

void VOKDQD_SetInputEnded(VokDecHandle* handle, int32_t ended) {
  if (VokDecHandle* h = Check(handle)) h->inputEnded = ended != 0;
}

void VOKDQD_SetStreamBytes(VokDecHandle* handle, int64_t bytes) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  h->streamBytes = bytes < 0 ? -1 : bytes;
  if (h->state == VOKDQD_STAT_DECODE) Refuse(*h);
}

void VOKDQD_SetContinuous(VokDecHandle* handle, int32_t on) {
  if (VokDecHandle* h = Check(handle)) h->continuous = on != 0;
}

void VOKDQD_SetSilenceInsert(VokDecHandle* handle, uint32_t samples) {
  if (VokDecHandle* h = Check(handle)) h->silenceInsert = samples;
}

void VOKDQD_SetDiscardSamples(VokDecHandle* handle, uint32_t samples) {
  if (VokDecHandle* h = Check(handle)) h->discard = samples;
}

void VOKDQD_SetDefaultKind(VokDecHandle* handle, int32_t kind) {
  if (VokDecHandle* h = Check(handle)) h->defaultKind = kind;
}

void VOKDQD_SaveLoopState(VokDecHandle* handle) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  VokbHandle& b = h->vokb;
  std::copy(std::begin(b.h1), std::end(b.h1), std::begin(b.savedH1));
  std::copy(std::begin(b.h2), std::end(b.h2), std::begin(b.savedH2));
  b.savedKeyState = b.keyState;
  b.savedKeyMul = b.keyMul;
  b.savedKeyInc = b.keyInc;
}

void VOKDQD_RestoreLoopState(VokDecHandle* handle) {
  VokDecHandle* h = Check(handle);
  if (h == nullptr) return;
  VokbHandle& b = h->vokb;
  std::copy(std::begin(b.savedH1), std::end(b.savedH1), std::begin(b.h1));
  std::copy(std::begin(b.savedH2), std::end(b.savedH2), std::begin(b.h2));
  b.keyState = b.savedKeyState;
  b.keyMul = b.savedKeyMul;
  b.keyInc = b.savedKeyInc;
}

}  // extern "C"
