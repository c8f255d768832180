#include "codec/vok/vokenc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "codec/vok/vok_format.h"
#include "codec/vok/vok_quant.h"
#include "codec/vok/wup.h"
#include "platform/endian.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

// The pool records below are written at every block by the thread that encodes with
// them; each has its cache line, so encoders on different threads do not slow each other.
constexpr std::size_t kRecordAlign = 64;

// The decoder's mirror of the predictor: what the decoder will hold after each sample.
struct alignas(kRecordAlign) VokReconState {
  int16_t c1;
  int16_t c2;
  int16_t h1;
  int16_t h2;
  bool inUse;
};

struct alignas(kRecordAlign) VokEncChannel {
  int16_t c1;
  int16_t c2;
  int16_t h1;  // working history carried from block to block
  int16_t h2;
  int32_t samplesPerBlock;
  int32_t largestResidual;  // of the last block's analysis pass
  int32_t scale;
  double inverseScale;
  VokReconState* recon;
  bool inUse;
};

struct alignas(kRecordAlign) VokEncHandle {
  bool inUse;
  uint8_t state;
  uint8_t numInputs;
  std::array<DqHandle, VOKENC_MAX_INPUTS> inputs;
  DqHandle output;
  uint32_t bytesWritten;      // header and frames, sizes the end record
  uint32_t samplesConsumed;   // per channel
  uint32_t samplesToEncode;   // per channel
  int32_t samplesPerBlock;
  bool endFlag;
  // header fields
  uint32_t headerOffset;
  uint8_t encodingType;
  uint8_t blockSize;
  uint8_t bitsPerSample;
  uint8_t channelCount;
  uint32_t sampleRate;
  uint32_t totalSamples;
  uint16_t cutoff;
  // loop fields
  uint32_t insertSamples;
  int32_t loopCount;
  uint32_t loopStartSample;
  uint32_t loopStartByte;
  uint32_t loopEndSample;
  uint32_t loopEndByte;
  std::array<VokEncChannel*, VOKENC_MAX_INPUTS> channels;
  std::array<int16_t, VOKENC_MAX_INPUTS> initialH1;
  std::array<int16_t, VOKENC_MAX_INPUTS> initialH2;
  // scrambling: the state runs through the stream from keyStart
  uint16_t keyStart;
  uint16_t keyState;
  uint16_t keyMul;
  uint16_t keyInc;
  // information blocks
  bool ainfRequest;
  std::array<uint8_t, VOKENC_AINF_ID_BYTES> ainfId;
  int16_t ainfVolume;
  std::array<int16_t, VOKENC_MAX_INPUTS> ainfPan;
  bool cinfRequest;
  const uint8_t* cinfText;
  uint32_t cinfLength;
  VokEncReconFunc reconFunc;
  void* reconObj;
};

namespace {

using qel::vok::Clamp16;

constexpr int32_t kBlockSamples = VOKENC_SAMPLES_PER_BLOCK;
constexpr int32_t kFrameBytes = VOKENC_FRAME_BYTES;
constexpr uint32_t kDefaultTotalSamples = 0x7FFF0000u;
constexpr uint32_t kDefaultRate = 44100;
constexpr uint16_t kCutoffHz = 500;
constexpr int16_t kDefaultPan = -128;
constexpr uint32_t kMaxCommentBytes = 40000;  // keeps the header offset within 16 bits
// Blocks encoded between two visits to the DQ buffers; bounds the stack staging.
constexpr int32_t kBatchBlocks = 32;
constexpr uint8_t kTag[6] = {'(', 'c', ')', 'Q', 'E', 'L'};

VokEncHandle g_handles[VOKENC_MAX_HANDLES];
VokEncChannel g_channels[VOKENC_MAX_CHANNEL_STATES];
VokReconState g_recons[VOKENC_MAX_RECON_STATES];
std::mutex g_poolMutex;  // counted start/end and pool changes only, never the server step
qel::StartCount g_starts{g_poolMutex};

void ClearPools() {
  for (auto& h : g_handles) h = VokEncHandle{};
  for (auto& c : g_channels) c = VokEncChannel{};
  for (auto& r : g_recons) r = VokReconState{};
}

VokEncHandle* Check(const VokEncHandle* h) {
  return qel::PoolRecord(h, g_handles, [](const VokEncHandle& r) { return r.inUse; });
}

void ReleaseChannels(VokEncHandle& h) {
  for (auto& ch : h.channels) {
    if (ch == nullptr) continue;
    if (ch->recon != nullptr) *ch->recon = VokReconState{};
    *ch = VokEncChannel{};
    ch = nullptr;
  }
}

void SetDefaults(VokEncHandle& h, int32_t numInputs, const DqHandle* inputs, DqHandle output) {
  h.numInputs = static_cast<uint8_t>(numInputs);
  for (int32_t i = 0; i < numInputs; ++i) h.inputs[static_cast<size_t>(i)] = inputs[i];
  h.output = output;
  h.samplesPerBlock = kBlockSamples;
  h.headerOffset = static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 0, 4, 4));
  h.encodingType = 3;
  h.blockSize = kFrameBytes;
  h.bitsPerSample = 4;
  h.channelCount = static_cast<uint8_t>(numInputs);
  h.sampleRate = kDefaultRate;
  h.totalSamples = kDefaultTotalSamples;
  h.samplesToEncode = kDefaultTotalSamples;
  h.cutoff = kCutoffHz;
  h.ainfPan.fill(kDefaultPan);
}

// ---- DQ helpers: every take is passed on at once, so the lanes stay in order.

// Appends n bytes to the output's data lane; the caller has checked the room.
void WriteBytes(DqHandle out, const uint8_t* src, int32_t n) {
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

void WriteZeros(DqHandle out, int32_t n) {
  while (n > 0) {
    DqChunk c{};
    DQ_TakeChunk(out, DQ_LANE_FREE, n, &c);
    if (c.data == nullptr || c.len <= 0) return;
    std::memset(c.data, 0, static_cast<size_t>(c.len));
    n -= c.len;
    DQ_PassChunk(out, DQ_LANE_DATA, &c);
  }
}

// Consumes n bytes of the input's data lane into dst; the caller has checked they are there.
void ReadBytes(DqHandle in, uint8_t* dst, int32_t n) {
  while (n > 0) {
    DqChunk c{};
    DQ_TakeChunk(in, DQ_LANE_DATA, n, &c);
    if (c.data == nullptr || c.len <= 0) return;
    std::memcpy(dst, c.data, static_cast<size_t>(c.len));
    dst += c.len;
    n -= c.len;
    DQ_PassChunk(in, DQ_LANE_FREE, &c);
  }
}

// Looks at the first sample of a data lane without consuming it.
bool PeekFirstSample(DqHandle in, int16_t* sample) {
  DqChunk c{};
  DQ_TakeChunk(in, DQ_LANE_DATA, 2, &c);
  bool ok = c.data != nullptr && c.len >= 2;
  if (ok) std::memcpy(sample, c.data, 2);
  DQ_ReturnChunk(in, DQ_LANE_DATA, &c);
  return ok;
}

// The channels encoded: the header's channel count, as far as there are inputs. (The
// encode run always creates two inputs and uses only the first for a mono file.)
uint32_t EncodedChannels(const VokEncHandle& h) { return std::min<uint32_t>(h.channelCount, h.numInputs); }

// ---- header

uint32_t LoopBlockBytes(const VokEncHandle& h) {
  return h.loopCount > 0 ? 4u + 20u * static_cast<uint32_t>(h.loopCount) : 0u;
}

uint32_t HistoryPairs(const VokEncHandle& h) { return std::clamp<uint32_t>(h.channelCount, 2, VOKENC_MAX_INPUTS); }

// Bytes before the padding: fields, histories, loop block, information blocks.
uint32_t HeaderContentBytes(const VokEncHandle& h) {
  uint32_t n = 0x18 + 4 * HistoryPairs(h) + LoopBlockBytes(h);
  bool noLoop = h.loopCount <= 0;
  if (h.ainfRequest) n += (noLoop ? 4 : 0) + 32;
  if (h.cinfRequest) n += (noLoop ? 4 : 0) + 8 + h.cinfLength;
  return n;
}

// The header ends exactly with the tag at header offset + 4. When requested blocks do
// not fit the offset that was set, the header grows (to an even size) and the offset
// field says so, so that a reader still finds the first frame.
uint32_t HeaderBytes(const VokEncHandle& h) {
  uint32_t content = HeaderContentBytes(h);
  uint32_t size = std::max(h.headerOffset + 4, content + 6);
  if (size != h.headerOffset + 4 && (size & 1) != 0) ++size;
  return size;
}

void BuildHeader(const VokEncHandle& h, uint8_t* p, uint32_t size) {
  using namespace qel;
  std::memset(p, 0, size);
  StoreBe16(p + 0x00, 0x8000);
  StoreBe16(p + 0x02, static_cast<uint16_t>(size - 4));
  p[0x04] = h.encodingType;
  p[0x05] = h.blockSize;
  p[0x06] = h.bitsPerSample;
  p[0x07] = h.channelCount;
  StoreBe32(p + 0x08, h.sampleRate);
  StoreBe32(p + 0x0C, h.totalSamples);
  StoreBe16(p + 0x10, h.cutoff);
  p[0x12] = 4;
  p[0x13] = h.keyStart != 0 ? 8 : 0;
  // 0x14: reserved word stays 0
  uint8_t* q = p + 0x18;
  for (uint32_t ch = 0; ch < HistoryPairs(h); ++ch) {
    StoreBe16(q, static_cast<uint16_t>(h.initialH1[ch]));
    StoreBe16(q + 2, static_cast<uint16_t>(h.initialH2[ch]));
    q += 4;
  }
  bool noLoop = h.loopCount <= 0;
  if (!noLoop) {
    StoreBe16(q, static_cast<uint16_t>(h.insertSamples));
    StoreBe16(q + 2, static_cast<uint16_t>(h.loopCount));
    q += 4;
    for (int32_t i = 0; i < h.loopCount; ++i) {
      StoreBe16(q, static_cast<uint16_t>(i));
      StoreBe16(q + 2, 1);  // loop type
      StoreBe32(q + 4, h.loopStartSample);
      StoreBe32(q + 8, h.loopStartByte);
      StoreBe32(q + 12, h.loopEndSample);
      StoreBe32(q + 16, h.loopEndByte);
      q += 20;
    }
  }
  if (h.ainfRequest) {
    if (noLoop) q += 4;
    std::memcpy(q, "AINF", 4);
    StoreBe32(q + 4, 24);
    std::memcpy(q + 8, h.ainfId.data(), VOKENC_AINF_ID_BYTES);
    StoreBe16(q + 24, static_cast<uint16_t>(h.ainfVolume));
    StoreBe16(q + 28, static_cast<uint16_t>(h.ainfPan[0]));
    StoreBe16(q + 30, static_cast<uint16_t>(h.ainfPan[1]));
    q += 32;
  }
  if (h.cinfRequest) {
    if (noLoop) q += 4;
    std::memcpy(q, "CINF", 4);
    StoreBe32(q + 4, h.cinfLength);
    if (h.cinfLength > 0) std::memcpy(q + 8, h.cinfText, h.cinfLength);
  }
  std::memcpy(p + size - 6, kTag, 6);
}

void HeaderStep(VokEncHandle& h) {
  std::array<int16_t, VOKENC_MAX_INPUTS> first{};
  for (uint32_t ch = 0; ch < EncodedChannels(h); ++ch) {
    if (!PeekFirstSample(h.inputs[ch], &first[ch])) return;
  }
  uint32_t size = HeaderBytes(h);
  // The header goes out in one contiguous piece; measure the room without keeping it.
  DqChunk room{};
  DQ_TakeChunk(h.output, DQ_LANE_FREE, INT32_MAX, &room);
  DQ_ReturnChunk(h.output, DQ_LANE_FREE, &room);
  if (room.data == nullptr || static_cast<uint32_t>(room.len) < size) return;

  for (uint32_t ch = 0; ch < EncodedChannels(h); ++ch) {
    h.initialH1[ch] = first[ch];
    h.initialH2[ch] = first[ch];
  }
  DqChunk c{};
  DQ_TakeChunk(h.output, DQ_LANE_FREE, static_cast<int32_t>(size), &c);
  if (c.data == nullptr || static_cast<uint32_t>(c.len) != size) {
    DQ_ReturnChunk(h.output, DQ_LANE_FREE, &c);
    return;
  }
  BuildHeader(h, c.data, size);
  DQ_PassChunk(h.output, DQ_LANE_DATA, &c);
  h.bytesWritten += size;

  int16_t c1 = 0;
  int16_t c2 = 0;
  VOKENC_CalcCoefficients(h.cutoff, static_cast<int32_t>(h.sampleRate), &c1, &c2);
  for (uint32_t ch = 0; ch < EncodedChannels(h); ++ch) {
    VokEncChannel& st = *h.channels[ch];
    st.c1 = st.recon->c1 = c1;
    st.c2 = st.recon->c2 = c2;
    st.h1 = st.h2 = st.recon->h1 = st.recon->h2 = first[ch];
  }
  h.state = VOKENC_STAT_ENCODE;
}

// ---- blocks

// What the analysis pass settles for a block: its scale and the code thresholds.
struct BlockPlan {
  int32_t largest;
  int32_t scale;
  double inverse;
  qel::vok::CodeThresholds th;
};

// Analysis pass: predicts from the input itself, products shifted separately.
BlockPlan PlanBlock(const VokEncChannel& st, const int16_t* x) {
  BlockPlan plan{};
  plan.largest = qel::vok::LargestAnalysisResidual(x, st.h1, st.h2, st.c1, st.c2);
  plan.scale = qel::vok::ScaleFromResidual(plan.largest);
  plan.inverse = qel::vok::InverseScaleFromResidual(plan.largest);
  plan.th = qel::vok::MakeCodeThresholds(plan.inverse);
  return plan;
}

// One quantisation step: predicts from the reconstruction, which the decoder repeats
// with the summed form of the products. Returns the code; q1, q2 move on.
inline int32_t QuantiseStep(const BlockPlan& plan, int32_t c1, int32_t c2, int32_t x, int32_t& q1, int32_t& q2,
                            int16_t& recon) {
  const int32_t r = x - ((q2 * c2) >> 12) - ((c1 * q1) >> 12);
  const int32_t k = qel::vok::CodeOfResidual(plan.th, r);  // -7..7: k * scale needs no clamp
  int32_t y = k * plan.scale + ((c1 * q1 + c2 * q2) >> 12);
  if (y > 32767 || y < -32768) [[unlikely]] y = Clamp16(y);
  recon = static_cast<int16_t>(y);
  q2 = q1;
  q1 = y;
  return k;
}

// Packs the codes into the frame's data bytes and keeps the block's state.
void FinishBlock(VokEncChannel& st, const BlockPlan& plan, const int8_t* code, int32_t q1, int32_t q2, uint8_t* data) {
  for (int32_t b = 0; b < kBlockSamples / 2; ++b) {
    data[b] = static_cast<uint8_t>(((code[2 * b] & 0xF) << 4) | (code[2 * b + 1] & 0xF));
  }
  st.recon->h1 = static_cast<int16_t>(q1);
  st.recon->h2 = static_cast<int16_t>(q2);
  st.largestResidual = plan.largest;
  st.scale = plan.scale;
  st.inverseScale = plan.inverse;
  st.h1 = st.recon->h1;
  st.h2 = st.recon->h2;
}

// Encodes 32 samples of one channel into the 16 data bytes of its frame and returns the
// scale; recon receives the decoder's output.
int32_t EncodeChannelBlock(VokEncChannel& st, const int16_t* x, uint8_t* data, int16_t* recon) {
  const int32_t c1 = st.c1;
  const int32_t c2 = st.c2;
  const BlockPlan plan = PlanBlock(st, x);
  std::array<int8_t, kBlockSamples> code;
  int32_t q1 = st.recon->h1;
  int32_t q2 = st.recon->h2;
  for (int32_t i = 0; i < kBlockSamples; ++i) {
    code[static_cast<size_t>(i)] = static_cast<int8_t>(QuantiseStep(plan, c1, c2, x[i], q1, q2, recon[i]));
  }
  FinishBlock(st, plan, code.data(), q1, q2, data);
  return plan.scale;
}

// The blocks of both channels of a stereo pair at once, exactly as two
// EncodeChannelBlock calls: each channel's quantisation is one long dependency chain, so
// running the two side by side keeps the core busy.
void EncodeChannelPair(VokEncChannel& s0, VokEncChannel& s1, const int16_t* x0, const int16_t* x1, uint8_t* data0,
                       uint8_t* data1, int16_t* recon0, int16_t* recon1, int32_t scale[2]) {
  const BlockPlan p0 = PlanBlock(s0, x0);
  const BlockPlan p1 = PlanBlock(s1, x1);
  const int32_t a1c = s0.c1;
  const int32_t a2c = s0.c2;
  const int32_t b1c = s1.c1;
  const int32_t b2c = s1.c2;
  std::array<int8_t, kBlockSamples> code0;
  std::array<int8_t, kBlockSamples> code1;
  int32_t a1 = s0.recon->h1;
  int32_t a2 = s0.recon->h2;
  int32_t b1 = s1.recon->h1;
  int32_t b2 = s1.recon->h2;
  for (int32_t i = 0; i < kBlockSamples; ++i) {
    const auto at = static_cast<size_t>(i);
    code0[at] = static_cast<int8_t>(QuantiseStep(p0, a1c, a2c, x0[i], a1, a2, recon0[i]));
    code1[at] = static_cast<int8_t>(QuantiseStep(p1, b1c, b2c, x1[i], b1, b2, recon1[i]));
  }
  FinishBlock(s0, p0, code0.data(), a1, a2, data0);
  FinishBlock(s1, p1, code1.data(), b1, b2, data1);
  scale[0] = p0.scale;
  scale[1] = p1.scale;
}

void WriteScaleWord(VokEncHandle& h, uint8_t* frame, int32_t scale) {
  bool silent = true;
  for (int32_t b = 2; b < kFrameBytes; ++b) silent = silent && frame[b] == 0;
  uint16_t word = silent ? 0 : static_cast<uint16_t>((scale - 1) ^ h.keyState);
  qel::StoreBe16(frame, word);
  // The state advances for every frame, silent ones included.
  h.keyState = wup_next_state(h.keyState, VokKey{h.keyStart, h.keyMul, h.keyInc});
}

// Samples consumed grow by whole blocks; near the top of the range they stop there.
uint32_t AddSamples(uint32_t consumed, uint32_t blocks) {
  uint64_t sum = uint64_t{consumed} + uint64_t{blocks} * kBlockSamples;
  return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

// Encodes as many whole blocks as input, output room and the batch allow. Returns the
// number of blocks.
int32_t EncodeBatch(VokEncHandle& h) {
  if (h.samplesConsumed >= h.samplesToEncode) return 0;
  const uint32_t remaining = h.samplesToEncode - h.samplesConsumed;
  const uint32_t blocksLeft = (remaining + kBlockSamples - 1) / kBlockSamples;
  const auto channels = static_cast<int32_t>(EncodedChannels(h));
  if (channels == 0) {  // nothing to read or write; just count the blocks
    h.samplesConsumed = AddSamples(h.samplesConsumed, blocksLeft);
    return static_cast<int32_t>(std::min<uint32_t>(blocksLeft, INT32_MAX));
  }
  const int32_t blockBytes = channels * kFrameBytes;
  uint32_t blocks = std::min<uint32_t>(blocksLeft, kBatchBlocks);
  blocks = std::min<uint32_t>(blocks, static_cast<uint32_t>(DQ_LaneBytes(h.output, DQ_LANE_FREE) / blockBytes));
  for (int32_t ch = 0; ch < channels && blocks > 0; ++ch) {
    auto available = static_cast<uint32_t>(std::max(0, DQ_LaneBytes(h.inputs[static_cast<size_t>(ch)], DQ_LANE_DATA) / 2));
    if (available < remaining) blocks = std::min(blocks, available / kBlockSamples);
  }
  if (blocks == 0) return 0;

  const uint32_t samples = std::min(blocks * kBlockSamples, remaining);
  alignas(16) int16_t x[VOKENC_MAX_INPUTS][kBatchBlocks * kBlockSamples];
  for (int32_t ch = 0; ch < channels; ++ch) {
    ReadBytes(h.inputs[static_cast<size_t>(ch)], reinterpret_cast<uint8_t*>(x[ch]), static_cast<int32_t>(samples * 2));
    // A short last block is padded with silence.
    std::fill(x[ch] + samples, x[ch] + blocks * kBlockSamples, int16_t{0});
  }
  uint8_t out[kBatchBlocks * VOKENC_MAX_INPUTS * kFrameBytes];
  int16_t recon[kBlockSamples];
  uint8_t* frame = out;
  for (uint32_t b = 0; b < blocks; ++b) {
    if (channels == 2) {
      int16_t recon1[kBlockSamples];
      int32_t scale[2];
      EncodeChannelPair(*h.channels[0], *h.channels[1], x[0] + b * kBlockSamples, x[1] + b * kBlockSamples, frame + 2,
                        frame + kFrameBytes + 2, recon, recon1, scale);
      WriteScaleWord(h, frame, scale[0]);
      WriteScaleWord(h, frame + kFrameBytes, scale[1]);
      if (h.reconFunc != nullptr) {
        h.reconFunc(h.reconObj, 0, recon, kBlockSamples);
        h.reconFunc(h.reconObj, 1, recon1, kBlockSamples);
      }
      frame += 2 * kFrameBytes;
      continue;
    }
    for (int32_t ch = 0; ch < channels; ++ch) {
      int32_t scale = EncodeChannelBlock(*h.channels[static_cast<size_t>(ch)], x[ch] + b * kBlockSamples, frame + 2, recon);
      WriteScaleWord(h, frame, scale);
      if (h.reconFunc != nullptr) h.reconFunc(h.reconObj, ch, recon, kBlockSamples);
      frame += kFrameBytes;
    }
  }
  WriteBytes(h.output, out, static_cast<int32_t>(blocks) * blockBytes);
  h.samplesConsumed = AddSamples(h.samplesConsumed, blocks);
  h.bytesWritten += blocks * static_cast<uint32_t>(blockBytes);
  return static_cast<int32_t>(blocks);
}

// Without a loop 18 bytes; with one, enough to make the stream a multiple of 2048.
uint32_t EndRecordBytes(const VokEncHandle& h) {
  if (h.loopCount <= 0) return 18;
  uint64_t written = h.bytesWritten;
  uint64_t padded = (18 + written + 2047) / 2048 * 2048;
  return static_cast<uint32_t>(padded - written);
}

void EncodeStep(VokEncHandle& h) {
  if (!h.endFlag) {
    while (h.samplesConsumed < h.samplesToEncode) {
      if (EncodeBatch(h) == 0) break;
    }
    if (h.samplesConsumed >= h.samplesToEncode) h.endFlag = true;
  }
  if (!h.endFlag) return;
  uint32_t size = EndRecordBytes(h);
  if (DQ_LaneBytes(h.output, DQ_LANE_FREE) < static_cast<int32_t>(size)) return;
  uint8_t head[4];
  qel::StoreBe16(head, qel::vok::kEndCode);
  qel::StoreBe16(head + 2, static_cast<uint16_t>(size - 4));
  WriteBytes(h.output, head, 4);
  WriteZeros(h.output, static_cast<int32_t>(size - 4));
  h.state = VOKENC_STAT_END;
}

}  // namespace

extern "C" {

void VOKENC_Init(void) { g_starts.Start(ClearPools); }

void VOKENC_Finish(void) { g_starts.Finish(ClearPools); }

VokEncHandle* VOKENC_Create(int32_t numInputs, const DqHandle* inputs, DqHandle output) {
  if (numInputs < 0 || numInputs > VOKENC_MAX_INPUTS || (numInputs > 0 && inputs == nullptr)) return nullptr;
  std::lock_guard<std::mutex> lock(g_poolMutex);
  auto freeHandle = std::find_if(std::begin(g_handles), std::end(g_handles), [](const auto& r) { return !r.inUse; });
  if (freeHandle == std::end(g_handles)) return nullptr;
  VokEncHandle& h = *freeHandle;
  h = VokEncHandle{};
  for (int32_t i = 0; i < numInputs; ++i) {
    auto ch = std::find_if(std::begin(g_channels), std::end(g_channels), [](const auto& r) { return !r.inUse; });
    auto rc = std::find_if(std::begin(g_recons), std::end(g_recons), [](const auto& r) { return !r.inUse; });
    if (ch == std::end(g_channels) || rc == std::end(g_recons)) {
      ReleaseChannels(h);
      return nullptr;
    }
    *ch = VokEncChannel{};
    *rc = VokReconState{};
    ch->inUse = true;
    rc->inUse = true;
    ch->samplesPerBlock = kBlockSamples;
    ch->recon = &*rc;
    h.channels[static_cast<size_t>(i)] = &*ch;
  }
  SetDefaults(h, numInputs, inputs, output);
  h.state = VOKENC_STAT_STOP;
  h.inUse = true;
  return &h;
}

void VOKENC_Destroy(VokEncHandle* handle) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  ReleaseChannels(*h);
  *h = VokEncHandle{};
}

void VOKENC_SetSampleRate(VokEncHandle* handle, uint32_t rate) {
  if (VokEncHandle* h = Check(handle)) h->sampleRate = rate;
}

void VOKENC_SetHeaderOffset(VokEncHandle* handle, uint32_t headerOffset) {
  if (VokEncHandle* h = Check(handle)) h->headerOffset = std::min<uint32_t>(headerOffset, 0xFFFF);
}

void VOKENC_SetNumChannels(VokEncHandle* handle, int32_t channels) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  h->channelCount = static_cast<uint8_t>(channels);
  if (channels > 2) h->headerOffset += 4 * static_cast<uint32_t>(std::min(channels, VOKENC_MAX_INPUTS) - 2);
}

void VOKENC_SetBitsPerSample(VokEncHandle* handle, int32_t bits) {
  if (VokEncHandle* h = Check(handle)) h->bitsPerSample = static_cast<uint8_t>(bits);
}

void VOKENC_SetTotalSamples(VokEncHandle* handle, uint32_t totalSamples) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  h->totalSamples = totalSamples;
  h->samplesToEncode = totalSamples;
}

void VOKENC_SetNumLoops(VokEncHandle* handle, int32_t loops) {
  // The header offset is 16 bits; far more entries than that could hold are cut.
  if (VokEncHandle* h = Check(handle)) h->loopCount = std::clamp(loops, 0, 1000);
}

void VOKENC_SetLoopInsertSamples(VokEncHandle* handle, uint32_t insertSamples) {
  if (VokEncHandle* h = Check(handle)) h->insertSamples = insertSamples;
}

void VOKENC_SetLoopStartSample(VokEncHandle* handle, uint32_t sample) {
  if (VokEncHandle* h = Check(handle)) h->loopStartSample = sample;
}

void VOKENC_SetLoopStartByte(VokEncHandle* handle, uint32_t byteOffset) {
  if (VokEncHandle* h = Check(handle)) h->loopStartByte = byteOffset;
}

void VOKENC_SetLoopEndSample(VokEncHandle* handle, uint32_t sample) {
  if (VokEncHandle* h = Check(handle)) h->loopEndSample = sample;
}

void VOKENC_SetLoopEndByte(VokEncHandle* handle, uint32_t byteOffset) {
  if (VokEncHandle* h = Check(handle)) h->loopEndByte = byteOffset;
}

void VOKENC_SetKeyString(VokEncHandle* handle, const char* keycode) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  VokKey key = keycode != nullptr ? WUP_MakeKey(keycode, static_cast<int32_t>(std::strlen(keycode))) : VokKey{0, 0, 0};
  // The header flags scrambling by a nonzero start state; a key without one would give
  // a stream that no reader unscrambles, so it counts as no key.
  if (key.start == 0) key = VokKey{0, 0, 0};
  h->keyStart = h->keyState = key.start;
  h->keyMul = key.mul;
  h->keyInc = key.inc;
}

void VOKENC_SetAinf(VokEncHandle* handle, int32_t request, const uint8_t* id, int16_t volume, int16_t pan0,
                    int16_t pan1) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  h->ainfRequest = request != 0;
  h->ainfId.fill(0);
  if (id != nullptr) std::memcpy(h->ainfId.data(), id, VOKENC_AINF_ID_BYTES);
  h->ainfVolume = volume;
  h->ainfPan[0] = pan0;
  h->ainfPan[1] = pan1;
}

void VOKENC_SetCinf(VokEncHandle* handle, int32_t request, const uint8_t* comment, uint32_t length) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  bool usable = request != 0 && length <= kMaxCommentBytes && (length == 0 || comment != nullptr);
  h->cinfRequest = usable;
  h->cinfText = usable ? comment : nullptr;
  h->cinfLength = usable ? length : 0;
}

void VOKENC_SetReconCallback(VokEncHandle* handle, VokEncReconFunc func, void* obj) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  h->reconFunc = func;
  h->reconObj = obj;
}

void VOKENC_Start(VokEncHandle* handle) {
  VokEncHandle* h = Check(handle);
  if (h == nullptr) return;
  if (h->insertSamples > 0) {
    // The silence must come before the audio, so it goes in before the first feed.
    for (uint32_t ch = 0; ch < EncodedChannels(*h); ++ch) {
      int32_t bytes = static_cast<int32_t>(std::min<uint32_t>(h->insertSamples, 0x7FFF) * 2);
      int32_t room = DQ_LaneBytes(h->inputs[ch], DQ_LANE_FREE);
      WriteZeros(h->inputs[ch], std::min(bytes, room));
    }
  }
  h->bytesWritten = 0;
  h->samplesConsumed = 0;
  h->endFlag = false;
  h->keyState = h->keyStart;  // every stream starts from the key's start state
  h->state = VOKENC_STAT_START;
}

namespace {
void StepHandle(VokEncHandle& h) {
  if (h.state == VOKENC_STAT_START) HeaderStep(h);
  if (h.state == VOKENC_STAT_ENCODE) EncodeStep(h);
}
}  // namespace

void VOKENC_ExecServer(void) {
  for (auto& h : g_handles) {
    if (h.inUse) StepHandle(h);
  }
}

void VOKENC_ExecHandle(VokEncHandle* handle) {
  if (VokEncHandle* h = Check(handle)) StepHandle(*h);
}

int32_t VOKENC_GetStatus(const VokEncHandle* handle) {
  const VokEncHandle* h = Check(handle);
  return h != nullptr ? int32_t{h->state} : int32_t{VOKENC_STAT_ERROR};
}

uint32_t VOKENC_GetEncodedSamples(const VokEncHandle* handle) {
  const VokEncHandle* h = Check(handle);
  return h != nullptr ? h->samplesConsumed : 0;
}

int32_t VOKENC_CalcHeaderOffset(int32_t hasLoop, int32_t extraBytes, int32_t reserve, int32_t align) {
  if (align <= 0) align = 1;
  const int32_t k = hasLoop ? 57 : 33;
  return align * ((extraBytes + reserve + align + k) / align) - reserve;
}

void VOKENC_CalcLoopLayout(int32_t channels, uint32_t loopStart, uint32_t loopEnd, VokLoopLayout* out) {
  if (out == nullptr) return;
  const uint64_t align = channels == 1 ? 64 : 32;
  const uint64_t insert = (align - loopStart % align) % align;
  const auto blockBytes = static_cast<uint64_t>(std::max(channels, 0)) * kFrameBytes;
  const uint64_t rel = ((loopStart + insert) / 32) * blockBytes;
  const auto base = static_cast<uint64_t>(VOKENC_CalcHeaderOffset(1, 0, 4, 4));
  const uint64_t pad = (2048 - ((base + 4 + rel) % 2048)) % 2048;
  const uint64_t headerOffset = base + pad;
  out->headerOffset = static_cast<uint32_t>(headerOffset);
  out->insertSamples = static_cast<uint32_t>(insert);
  out->loopStartByte = static_cast<uint32_t>(headerOffset + 4 + rel);
  out->loopEndByte = static_cast<uint32_t>(headerOffset + 4 + ((loopEnd + insert + 31) / 32) * blockBytes);
}

void VOKENC_CalcCoefficients(int32_t cutoff, int32_t rate, int16_t* c1, int16_t* c2) {
  // 2 * pi as the single-precision constant the format was defined with.
  const double twoPi = static_cast<double>(static_cast<float>(6.283185307179586));
  const double a = std::sqrt(2.0) - std::cos(static_cast<double>(cutoff) * twoPi / static_cast<double>(rate));
  const double b = std::sqrt(2.0) - 1.0;
  const double z = (a - std::sqrt((a + b) * (a - b))) / b;
  auto toS16 = [](double v) -> int16_t {
    // A rate of 0 (only from a damaged header) gives no number; use no prediction then.
    if (!std::isfinite(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
  };
  if (c1 != nullptr) *c1 = toS16(8192.0 * z);
  if (c2 != nullptr) *c2 = toS16(-4096.0 * z * z);
}

}  // extern "C"
