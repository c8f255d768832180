// The decoder on damaged and unusual streams: resynchronisation, waiting for output
// room, degenerate headers, scfsi descrambling and the synthesis clamping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "codec/vem/vem_format.h"
#include "codec/vem/vemdqd.h"
#include "codec/vem/vemdqd_internal.h"
#include "codec/vok/wup.h"
#include "runtime/dqrbf.h"
#include "vem_harness.h"

namespace {

using vemtest::Decode;
using vemtest::DecodeOptions;
using vemtest::Encode;
using vemtest::FrameInfo;
using vemtest::ParseStream;

std::vector<int16_t> Chirp(size_t n) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 24000.0;
    pcm[i] = static_cast<int16_t>(std::lround(7000.0 * std::sin(2 * M_PI * (150.0 + 900.0 * t) * t) *
                                              (0.6 + 0.4 * std::sin(2 * M_PI * 2.0 * t))));
  }
  return pcm;
}

using Bytes = std::vector<uint8_t>;

Bytes Slice(const Bytes& s, size_t from, size_t to) {
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to));
}

// Header, the frames in the given order (each possibly altered), the end record.
Bytes Assemble(const Bytes& stream, const std::vector<FrameInfo>& frames, const std::vector<Bytes>& inserts) {
  Bytes out = Slice(stream, 0, 36);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i < inserts.size()) out.insert(out.end(), inserts[i].begin(), inserts[i].end());
    Bytes f = Slice(stream, frames[i].offset, frames[i].offset + frames[i].length);
    out.insert(out.end(), f.begin(), f.end());
  }
  out.insert(out.end(), stream.end() - 17, stream.end());
  return out;
}

TEST(VemDecoder, StereoFrameBetweenMonoFramesIsSkipped) {
  Bytes stream = Encode(Chirp(5000));
  auto frames = ParseStream(stream);
  ASSERT_GE(frames.size(), 4u);
  // Reference: the stream without frame 1.
  std::vector<FrameInfo> without = frames;
  without.erase(without.begin() + 1);
  std::vector<int16_t> reference = Decode(Assemble(stream, without, {})).pcm;

  for (uint8_t modeBits : {0x00, 0x40, 0x80}) {  // stereo, joint stereo, dual channel
    Bytes damaged = stream;
    damaged[frames[1].offset + 3] = static_cast<uint8_t>((damaged[frames[1].offset + 3] & 0x3F) | modeBits);
    std::vector<int16_t> decoded = Decode(damaged).pcm;
    EXPECT_EQ(decoded, reference) << int(modeBits);
  }
  // Layer I and a mode extension are refused in the same way.
  Bytes layer = stream;
  layer[frames[1].offset + 1] = 0xF7;
  EXPECT_EQ(Decode(layer).pcm, reference);
  Bytes ext = stream;
  ext[frames[1].offset + 3] |= 0x10;
  EXPECT_EQ(Decode(ext).pcm, reference);
}

TEST(VemDecoder, GarbageBetweenFramesIsSkipped) {
  Bytes stream = Encode(Chirp(6000));
  auto frames = ParseStream(stream);
  ASSERT_GE(frames.size(), 4u);
  std::vector<int16_t> reference = Decode(stream).pcm;
  std::vector<Bytes> inserts(frames.size());
  inserts[1] = {0x12, 0x34, 0x00, 0x7E};                   // plain junk
  inserts[2] = {0x01, 0x80, 0x02, 0x00, 0x0C, 0x55, 0xFF};  // no end mark; a stray 0xFF just before a frame
  inserts[3] = {0xFF, 0xF0, 0x00, 0x00, 0x00};              // a sync with a bad header
  EXPECT_EQ(Decode(Assemble(stream, frames, inserts)).pcm, reference);
}

// The player's input joint is a small ring with a 36-byte mirror, refilled a little at
// a time: the bit reader swaps chunks across the ring's end without losing a bit.
TEST(VemDecoder, SmallInputRingFedBitByBit) {
  Bytes stream = Encode(Chirp(20000));
  std::vector<int16_t> reference = Decode(stream).pcm;
  ASSERT_EQ(reference.size(), 20000u);
  for (int32_t feed : {150, 333}) {
    DecodeOptions small;
    small.inRing = 1024;
    small.inExtra = 36;
    small.feedPerStep = feed;
    vemtest::DecodeResult r = Decode(stream, small);
    EXPECT_EQ(r.pcm, reference) << feed;
    EXPECT_EQ(r.decBytes, Decode(stream).decBytes) << feed;
  }
}

TEST(VemDecoder, DegenerateStreamsEndWithoutOutput) {
  Bytes good = Encode(Chirp(3000));
  Bytes endAfterHeader(36 + 17);
  std::copy(good.begin(), good.begin() + 36, endAfterHeader.begin());
  std::copy(good.end() - 17, good.end(), endAfterHeader.begin() + 36);
  Bytes badSignature = good;
  badSignature[1] = 0x01;
  Bytes shortOffset = good;
  shortOffset[3] = 20;  // below 22: header values stay unset
  Bytes onlyGarbage = Slice(good, 0, 36);
  onlyGarbage.resize(400, 0x11);
  struct Row {
    const char* name;
    const Bytes* stream;
  } rows[] = {{"end record after header", &endAfterHeader},
              {"bad signature", &badSignature},
              {"header offset 20", &shortOffset},
              {"no frame at all", &onlyGarbage}};
  for (const Row& row : rows) {
    vemtest::DecodeResult r = Decode(*row.stream);
    EXPECT_EQ(r.state, VEMDQD_STAT_END) << row.name;
    EXPECT_TRUE(r.pcm.empty()) << row.name;
    EXPECT_EQ(r.numSmpl, 0) << row.name;
    EXPECT_EQ(r.callbackBytes, 0) << row.name;
  }
}

TEST(VemDecoder, StreamCutShortEnds) {
  Bytes stream = Encode(Chirp(6000));
  auto frames = ParseStream(stream);
  for (size_t cut : {frames[2].offset + 5, frames[2].offset + frames[2].length / 2, stream.size() - 17}) {
    vemtest::DecodeResult r = Decode(Slice(stream, 0, cut));
    EXPECT_EQ(r.state, VEMDQD_STAT_END) << cut;
    EXPECT_LE(r.pcm.size(), 6000u);
  }
}

class VemDecoderHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    DQRBF_Init();
    VEMDQD_Init();
    in_ = DQRBF_Create(inMem_.data(), 16384, 4096);
  }
  void TearDown() override {
    DQ_Destroy(in_);
    VEMDQD_Finish();
    DQRBF_Finish();
  }
  void Feed(const Bytes& bytes) {
    DqChunk c{nullptr, 0};
    DQ_TakeChunk(in_, DQ_LANE_FREE, static_cast<int32_t>(bytes.size()), &c);
    ASSERT_EQ(c.len, static_cast<int32_t>(bytes.size()));
    std::memcpy(c.data, bytes.data(), bytes.size());
    DQ_PassChunk(in_, DQ_LANE_DATA, &c);
  }
  Bytes inMem_ = Bytes(20480);
  DqHandle in_ = nullptr;
};

TEST_F(VemDecoderHandle, WaitsWithoutConsumingWhileTheOutputHasNoRoomForAGranule) {
  Bytes stream = Encode(Chirp(4000));
  Feed(stream);
  Bytes outMem(190 + 64);
  DqHandle out = DQRBF_Create(outMem.data(), 190, 64);  // 95 samples of room
  Bytes work(VEMDQD_WORK_SIZE);
  VemDqdHandle h = VEMDQD_Create(in_, 1, &out, work.data(), VEMDQD_WORK_SIZE);
  ASSERT_NE(h, nullptr);
  VEMDQD_Start(h);
  VEMDQD_ExecServer(h);  // header and first side information
  ASSERT_EQ(VEMDQD_GetStat(h), VEMDQD_STAT_DECODE);
  int32_t consumed = VEMDQD_GetDecBytes(h);
  int32_t laneBytes = DQ_LaneBytes(in_, DQ_LANE_DATA);
  EXPECT_GT(consumed, 36);
  for (int i = 0; i < 20; ++i) VEMDQD_ExecServer(h);
  EXPECT_EQ(VEMDQD_GetStat(h), VEMDQD_STAT_DECODE);
  EXPECT_EQ(VEMDQD_GetDecBytes(h), consumed);
  EXPECT_EQ(DQ_LaneBytes(in_, DQ_LANE_DATA), laneBytes);
  EXPECT_EQ(DQ_LaneBytes(out, DQ_LANE_FREE), 190);
  EXPECT_EQ(VEMDQD_GetNumSmpl(h), 0);
  VEMDQD_Destroy(h);
  EXPECT_EQ(VEMDQD_GetStat(h), -1);
  DQ_Destroy(out);
}

TEST_F(VemDecoderHandle, RefusesAWorkAreaTooSmall) {
  Bytes outMem(4096);
  DqHandle out = DQRBF_Create(outMem.data(), 4096, 0);
  Bytes work(VEMDQD_WORK_SIZE);
  EXPECT_EQ(VEMDQD_Create(in_, 1, &out, work.data(), 2048), nullptr);
  EXPECT_EQ(VEMDQD_Create(in_, 1, &out, nullptr, VEMDQD_WORK_SIZE), nullptr);
  for (int shift = 0; shift < 8; ++shift)
    EXPECT_NE(VEMDQD_Create(in_, 1, &out, work.data() + shift, VEMDQD_WORK_SIZE - 8), nullptr) << shift;
  EXPECT_EQ(VEMDQD_GetStat(nullptr), -1);
  DQ_Destroy(out);
}

TEST(VemScfsiKey, XorValuesPerSubband) {
  struct Row {
    uint16_t word;
    int subband;
    uint32_t xorValue;
  } rows[] = {{0x0003, 1, 3}, {0x0001, 1, 1}, {0x000C, 2, 3}, {0x4000, 8, 1}, {0x8000, 8, 2},
              {0x8000, 9, 3}, {0x8000, 17, 3}, {0x8000, 29, 3}, {0x7FFF, 9, 0}, {0x7FFF, 29, 0},
              {0xFFFF, 1, 3}, {0x8000, 1, 0}};
  for (const Row& row : rows)
    EXPECT_EQ(qel::vem::ScfsiXor(row.word, row.subband), row.xorValue) << row.word << " " << row.subband;
}

// Rewrites every stored scfsi of a plain stream as the encoder would under key words
// all equal to word, and marks the stream scrambled.
Bytes ScrambleWithWord(const Bytes& plain, uint16_t word) {
  Bytes out = plain;
  out[0x13] = 8;
  for (const FrameInfo& f : ParseStream(plain)) {
    for (int sb = 1; sb < 30; ++sb) {
      if (f.alloc[sb] == 0) continue;
      uint32_t x = qel::vem::ScfsiXor(word, sb);
      for (int b = 0; b < 2; ++b) {
        size_t bit = f.scfsiBitPos[sb] + static_cast<size_t>(b);
        if ((x >> (1 - b)) & 1) out[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
  return out;
}

// A key word with bit 15 set flips the scfsi of every coded subband from 9 to 29.
TEST(VemDecoder, KeyWordWithBit15FlipsTheHighSubbands) {
  std::vector<int32_t> bap(32, 3);  // code every subband so that 9..29 carry scfsi
  vemtest::EncodeOptions options;
  options.bap = bap;
  options.dcMode = true;
  Bytes plain = Encode(Chirp(5000), options);
  std::vector<int16_t> reference = Decode(plain).pcm;
  Bytes scrambled = ScrambleWithWord(plain, 0x8000);
  ASSERT_NE(scrambled, plain);
  DecodeOptions key;
  key.key = std::vector<uint16_t>{0x8000, 0x8000, 0x8000, 0x8000};
  EXPECT_EQ(Decode(scrambled, key).pcm, reference);
  // With only the low bits (bit 15 clear) the high subbands stay wrong.
  DecodeOptions lowBits;
  lowBits.key = std::vector<uint16_t>{0x0000, 0x0000, 0x0000, 0x0000};
  EXPECT_NE(Decode(scrambled, lowBits).pcm, reference);
}

// Flags 16 and above select the built-in key; no key needs to be set.
TEST(VemDecoder, HighFlagsUseTheBuiltInKey) {
  std::vector<int16_t> source = Chirp(5000);
  std::vector<int16_t> reference = Decode(Encode(source)).pcm;
  vemtest::EncodeOptions builtIn;
  builtIn.key = WUP_GetDefaultKeyText();
  Bytes stream = Encode(source, builtIn);
  ASSERT_EQ(stream[0x13], 8);
  stream[0x13] = 16;
  EXPECT_EQ(Decode(stream).pcm, reference);
  stream[0x13] = 127;
  EXPECT_EQ(Decode(stream).pcm, reference);
}

// A windowed sum (window scaled by 2^31) becomes the top 16 bits of its integer part;
// 2^31 and above saturate at 32767, below -2^31 at -32768.
TEST(VemSynthesis, SumToSampleClamping) {
  const float kTwo31 = 2147483648.0f;
  struct Row {
    float sum;
    int16_t sample;
  } rows[] = {{kTwo31, 32767},
              {kTwo31 * 4.0f, 32767},
              {std::numeric_limits<float>::infinity(), 32767},
              {std::nextafter(kTwo31, 0.0f), 32767},
              {-kTwo31, -32768},
              {-kTwo31 * 4.0f, -32768},
              {std::nextafter(-kTwo31, 0.0f), -32768},
              {0.0f, 0},
              {65535.9f, 0},
              {65536.0f, 1},
              {-0.5f, 0},
              {-1.0f, -1},
              {-65536.0f, -1},
              {-65537.0f, -2}};
  for (const Row& row : rows) EXPECT_EQ(qel::vem::PcmFromWindowedSum(row.sum), row.sample) << row.sum;
}

// Full-scale square waves overshoot in the filter bank: the output saturates instead
// of wrapping around.
TEST(VemSynthesis, LoudInputSaturates) {
  std::vector<int16_t> square(6000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 == 0 ? 32767 : -32768;
  std::vector<int32_t> bap = {15, 15, 15, 15, 7, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3,
                              3,  3,  3,  3,  3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0};
  vemtest::EncodeOptions options;
  options.bap = bap;
  std::vector<int16_t> decoded = Decode(Encode(square, options)).pcm;
  ASSERT_EQ(decoded.size(), square.size());
  int maxHits = 0;
  int minHits = 0;
  for (size_t i = 41; i < decoded.size(); ++i) {
    size_t j = i - 1;  // the codec's delay
    maxHits += decoded[i] == 32767;
    minHits += decoded[i] == -32768;
    if (j % 40 < 3 || j % 40 > 37) continue;  // at an edge the sign is open
    // The overshoot next to each edge must saturate, not wrap to the other sign.
    EXPECT_EQ(decoded[i] > 0, square[j] > 0) << i << ": " << decoded[i];
  }
  EXPECT_GT(maxHits, 0);
  EXPECT_GT(minHits, 0);
}

}  // namespace
