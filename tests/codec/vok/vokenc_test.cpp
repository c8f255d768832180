#include "codec/vok/vokenc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec/vok/vok_quant.h"
#include "codec/vok/vok_reference.h"

// Parameter sets name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using voktest::EncodeParams;
using voktest::Pcm;

// A chord with a loud square burst, a silent stretch and some noise: exercises small and
// full scales, clamping and silent frames.
std::vector<int16_t> TestSignal(size_t n, uint32_t seed, double rate = 44100.0) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-300, 300);
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double v = 6000 * std::sin(2 * M_PI * 261.6 * t) + 5000 * std::sin(2 * M_PI * 329.6 * t) +
               4000 * std::sin(2 * M_PI * (392.0 + seed) * t) + noise(rng);
    size_t phase = i % 4000;
    if (phase >= 1000 && phase < 1300) v = ((i / 7) % 2) ? 32767 : -32768;  // full-scale square
    if (phase >= 2000 && phase < 2200) v = 0;
    x[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return x;
}

Pcm Signal(int channels, size_t n) {
  Pcm pcm;
  for (int ch = 0; ch < channels; ++ch) pcm.push_back(TestSignal(n, 17u + ch));
  return pcm;
}

// The input as the encoder sees it: the inserted silence first.
Pcm WithInsert(const Pcm& pcm, uint32_t insert) {
  Pcm out;
  for (const auto& ch : pcm) {
    std::vector<int16_t> v(insert, 0);
    v.insert(v.end(), ch.begin(), ch.end());
    out.push_back(v);
  }
  return out;
}

TEST(VokEncCoefficients, MatchTheTableForThe500HzCutoff) {
  struct Row {
    int32_t rate;
    int16_t c1, c2;
  } rows[] = {{8000, 4507, -1240},  {11025, 5287, -1706}, {16000, 6048, -2232}, {22050, 6569, -2634},
              {24000, 6687, -2729}, {32000, 7034, -3020}, {44100, 7334, -3283}, {48000, 7400, -3342}};
  for (const Row& r : rows) {
    int16_t c1 = 0, c2 = 0;
    VOKENC_CalcCoefficients(500, r.rate, &c1, &c2);
    EXPECT_EQ(c1, r.c1) << r.rate;
    EXPECT_EQ(c2, r.c2) << r.rate;
  }
  int16_t c1 = 1, c2 = 1;
  VOKENC_CalcCoefficients(500, 0, &c1, &c2);  // damaged header: no number, no crash
  EXPECT_EQ(c1, 0);
  EXPECT_EQ(c2, 0);
}

TEST(VokEncLayout, HeaderOffsetAndLoopLayout) {
  EXPECT_EQ(VOKENC_CalcHeaderOffset(0, 0, 4, 4), 36);
  EXPECT_EQ(VOKENC_CalcHeaderOffset(1, 0, 4, 4), 60);
  EXPECT_EQ(VOKENC_CalcHeaderOffset(0, 36, 4, 4), 72);  // room for an AINF block

  struct Row {
    int32_t channels;
    uint32_t start, end;
    uint32_t headerOffset, insert, startByte, endByte;
  } rows[] = {
      {2, 0, 4410, 2044, 0, 2048, 2048 + 138 * 36},
      {1, 70, 1000, 2044 - 72, 58, 2048, 2048 - 72 + 32 * 18},  // 128 samples = 4 frames before
      {2, 1000, 50000, 2044 - 1152 % 2048, 24, 2048, 2048 - 1152 + 1563 * 36},
      {1, 64 * 200, 64 * 300, 2044 - (400 * 18) % 2048 + 2048, 0, 2048 + 2048 * 4, 0},
  };
  for (const Row& r : rows) {
    VokLoopLayout l{};
    VOKENC_CalcLoopLayout(r.channels, r.start, r.end, &l);
    EXPECT_EQ(l.insertSamples, r.insert) << r.start;
    EXPECT_EQ(l.loopStartByte % 2048, 0u) << r.start;
    EXPECT_EQ(l.headerOffset % 4, 0u) << r.start;
    EXPECT_EQ(l.loopStartByte, l.headerOffset + 4 + (r.start + r.insert) / 32 * r.channels * 18) << r.start;
    EXPECT_EQ(l.loopEndByte, l.headerOffset + 4 + (r.end + r.insert + 31) / 32 * r.channels * 18) << r.start;
    if (r.start < 2000) {
      EXPECT_EQ(l.headerOffset, r.headerOffset) << r.start;
      EXPECT_EQ(l.loopStartByte, r.startByte) << r.start;
    }
    if (r.start == 0) {
      EXPECT_EQ(l.loopEndByte, r.endByte);
    }
  }
}

TEST(VokEncQuantiser, ThresholdsEqualTheDoubleDefinitionForEveryScale) {
  // Every possible largest residual; magnitudes around each threshold and on a grid.
  for (int32_t big = 0; big <= 32768; ++big) {
    double v = qel::vok::InverseScaleFromResidual(big);
    auto th = qel::vok::MakeCodeThresholds(v);
    auto check = [&](int32_t a) {
      for (int32_t r : {a, -a}) {
        int32_t t = voktest::Clamp16(static_cast<int32_t>(std::trunc(voktest::Clamp16(r) * v)));
        int32_t code = t >= 0 ? (t + 2340) / 4681 : (t - 2340) / 4681;
        int32_t got = qel::vok::CodeOfResidual(th, r);
        if (got != std::clamp(code, -8, 7)) {
          ADD_FAILURE() << "R=" << big << " r=" << r;
          return false;
        }
      }
      return true;
    };
    for (int32_t t : th.minMagnitude)
      for (int32_t a = std::max(0, t - 2); a <= t + 2; ++a)
        if (!check(a)) return;
    for (int32_t a = big % 101; a <= 70000; a += 997)
      if (!check(a)) return;
  }
}

TEST(VokEncQuantiser, VectorAnalysisEqualsThePlainLoop) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> any(-32768, 32767);
  int16_t c1s[] = {4507, 7334, 7400, 8192, 0};
  int16_t c2s[] = {-1240, -3283, -3342, -4096, 0};
  for (int round = 0; round < 20000; ++round) {
    int16_t x[32];
    bool extreme = round % 3 == 0;
    for (auto& v : x) v = static_cast<int16_t>(extreme ? ((rng() & 1) ? 32767 : -32768) : any(rng));
    int32_t h1 = any(rng), h2 = any(rng);
    int k = round % 5;
    ASSERT_EQ(qel::vok::LargestAnalysisResidual(x, h1, h2, c1s[k], c2s[k]),
              qel::vok::LargestAnalysisResidualPlain(x, h1, h2, c1s[k], c2s[k]))
        << round;
  }
}

TEST(VokEncHeader, PlainHeaderIs40BytesOfFieldsAndTag) {
  Pcm pcm = {{1234, 5, 6}, {-2, 7, 8}};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.rate = 22050});
  ASSERT_GE(e.stream.size(), 40u);
  const uint8_t expected[40] = {0x80, 0x00, 0x00, 36,   3,    18,   4,    2,    0,   0,   0x56, 0x22, 0,    0,
                                0,    3,    0x01, 0xF4, 4,    0,    0,    0,    0,   0,   0x04, 0xD2, 0x04, 0xD2,
                                0xFF, 0xFE, 0xFF, 0xFE, 0,    0,    '(',  'c',  ')', 'Q', 'E',  'L'};
  EXPECT_EQ(std::vector<uint8_t>(e.stream.begin(), e.stream.begin() + 40),
            std::vector<uint8_t>(expected, expected + 40));
  // one stereo block and the 18-byte end record
  ASSERT_EQ(e.stream.size(), 40u + 36u + 18u);
  const uint8_t end[18] = {0x80, 0x01, 0x00, 0x0E};
  EXPECT_EQ(std::vector<uint8_t>(e.stream.end() - 18, e.stream.end()), std::vector<uint8_t>(end, end + 18));

  Pcm mono = {{-5, 1}};
  auto m = voktest::EncodeWithVokenc(mono, EncodeParams{});
  EXPECT_EQ(m.stream[7], 1);
  EXPECT_EQ(qel::LoadBe16(&m.stream[0x18]), 0xFFFB);
  EXPECT_EQ(qel::LoadBe16(&m.stream[0x1C]), 0);  // channel 1 history of a mono stream
  EXPECT_EQ(m.stream.size(), 40u + 18u + 18u);
}

TEST(VokEncHeader, LoopedStereoFromSampleZeroStartsFramesAt2048) {
  Pcm pcm = Signal(2, 5000);
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.loop = true, .loopStart = 0, .loopEnd = 5000});
  const auto& s = e.stream;
  EXPECT_EQ(qel::LoadBe16(&s[2]), 2044);
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), 5000u);
  // loop block: insert 0, count 1, index 0, type 1, start 0 @ 2048, end 5000 @ ...
  EXPECT_EQ(qel::LoadBe16(&s[0x20]), 0);
  EXPECT_EQ(qel::LoadBe16(&s[0x22]), 1);
  EXPECT_EQ(qel::LoadBe16(&s[0x24]), 0);
  EXPECT_EQ(qel::LoadBe16(&s[0x26]), 1);
  EXPECT_EQ(qel::LoadBe32(&s[0x28]), 0u);
  EXPECT_EQ(qel::LoadBe32(&s[0x2C]), 2048u);
  EXPECT_EQ(qel::LoadBe32(&s[0x30]), 5000u);
  EXPECT_EQ(qel::LoadBe32(&s[0x34]), 2048u + 157u * 36u);
  for (size_t i = 0x38; i < 2042; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_EQ(std::string(s.begin() + 2042, s.begin() + 2048), "(c)QEL");
  EXPECT_LT(s[2048], 0x80);  // a frame
  EXPECT_EQ(s.size() % 2048, 0u);
  EXPECT_EQ(qel::LoadBe16(&s[2048 + 157 * 36]), 0x8001);
  EXPECT_GE(s.size() - (2048 + 157 * 36), 18u);
}

// A looped stream ends on a 2048-byte boundary with an end record of at least 18 bytes.
// Mono from sample 0: frames of 18 bytes start at 2048, so the block count puts the end of
// the frames exactly on a boundary, just short of one, or just past one.
TEST(VokEncHeader, LoopedEndRecordIsAtLeast18BytesAndFillsTo2048) {
  const struct {
    uint32_t blocks;
    uint32_t endRecordBytes;
  } rows[] = {
      {1024, 2048},      // frames end on a boundary: a whole sector more
      {113, 14 + 2048},  // 14 bytes short of one: too few, so the next boundary
      {568, 16 + 2048},  // 16 bytes short
      {1023, 18},        // 18 bytes short: exactly enough
      {114, 2044},       // 4 bytes past one
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.blocks);
    const uint32_t samples = row.blocks * 32;
    auto e = voktest::EncodeWithVokenc(Signal(1, samples), EncodeParams{.loop = true, .loopStart = 0, .loopEnd = samples});
    const auto& s = e.stream;
    const size_t framesEnd = 2048 + size_t{row.blocks} * 18;
    ASSERT_EQ(qel::LoadBe32(&s[0x2C]), 2048u);
    ASSERT_EQ(s.size(), framesEnd + row.endRecordBytes);
    EXPECT_EQ(s.size() % 2048, 0u);
    EXPECT_EQ(qel::LoadBe16(&s[framesEnd]), 0x8001);
    EXPECT_EQ(qel::LoadBe16(&s[framesEnd + 2]), row.endRecordBytes - 4);
    EXPECT_TRUE(std::all_of(s.begin() + framesEnd + 4, s.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(VokEncHeader, MonoLoopAt70Inserts58SilentSamples) {
  Pcm pcm = Signal(1, 3000);
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.loop = true, .loopStart = 70, .loopEnd = 2500});
  const auto& s = e.stream;
  EXPECT_EQ(e.layout.insertSamples, 58u);
  EXPECT_EQ(qel::LoadBe16(&s[0x20]), 58);
  EXPECT_EQ(qel::LoadBe32(&s[0x28]), 128u);
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), 3058u);
  EXPECT_EQ(qel::LoadBe32(&s[0x2C]), 2048u);
  EXPECT_EQ(qel::LoadBe16(&s[0x18]), 0);  // the first sample the encoder sees is the silence
  uint32_t first = qel::LoadBe16(&s[2]) + 4u;
  EXPECT_EQ(first + 4 * 18, 2048u);  // four frames of 32 before the loop start
  EXPECT_EQ(s.size() % 2048, 0u);
  // the reconstruction starts with the inserted silence
  for (int i = 0; i < 58; ++i) ASSERT_EQ(e.recon[0][i], 0);
}

struct StreamCase {
  int channels;
  bool loop;
  const char* key;
  size_t samples;
  int32_t feedBytes;
};

class VokEncStream : public ::testing::TestWithParam<StreamCase> {};

// Frames equal the plain definition; the encoder's reconstruction is what a decoder
// written from the frame description outputs; the sound survives.
TEST_P(VokEncStream, FramesMatchTheDefinitionAndDecodeToTheReconstruction) {
  const StreamCase& c = GetParam();
  Pcm pcm = Signal(c.channels, c.samples);
  EncodeParams p{.rate = 32000, .loop = c.loop, .loopStart = 100, .loopEnd = static_cast<uint32_t>(c.samples - 50),
                 .key = c.key, .feedBytes = c.feedBytes, .drainBytes = 100};
  auto e = voktest::EncodeWithVokenc(pcm, p);
  const auto& s = e.stream;
  uint32_t insert = e.layout.insertSamples;
  Pcm seen = WithInsert(pcm, insert);
  VokKey key = WUP_MakeKey(c.key, static_cast<int32_t>(std::strlen(c.key)));

  uint32_t dataStart = qel::LoadBe16(&s[2]) + 4u;
  EXPECT_EQ(s[0x13], key.start ? 8 : 0);
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), c.samples + insert);
  size_t blocks = (c.samples + insert + 31) / 32;
  size_t dataBytes = blocks * c.channels * 18;
  auto ref = voktest::RefEncodeFrames(seen, 32000, key);
  ASSERT_EQ(ref.size(), dataBytes);
  ASSERT_GE(s.size(), dataStart + dataBytes + 18);
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), s.begin() + dataStart));
  if (c.loop) {
    EXPECT_EQ(s.size() % 2048, 0u);
    EXPECT_EQ(qel::LoadBe32(&s[0x2C]) % 2048, 0u);
  } else {
    EXPECT_EQ(s.size(), dataStart + dataBytes + 18);
  }

  Pcm decoded = voktest::RefDecode(s, key);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(c.channels));
  for (int ch = 0; ch < c.channels; ++ch) {
    ASSERT_EQ(decoded[ch].size(), blocks * 32);
    EXPECT_EQ(decoded[ch], e.recon[ch]) << ch;
    // Quality: error energy at least 20 dB below the signal on the chord part.
    double sig = 0, err = 0;
    for (size_t i = insert; i < insert + 900 && i < c.samples; ++i) {
      sig += double(seen[ch][i]) * seen[ch][i];
      err += std::pow(double(seen[ch][i]) - decoded[ch][i], 2);
    }
    EXPECT_GT(10 * std::log10(sig / std::max(err, 1.0)), 20.0) << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VokEncStream,
                         ::testing::Values(StreamCase{1, false, "", 12345, 4096}, StreamCase{2, false, "", 12345, 4096},
                                           StreamCase{1, true, "", 9001, 4096}, StreamCase{2, true, "", 9001, 4096},
                                           StreamCase{1, false, "secret key", 8000, 4096},
                                           StreamCase{2, true, "secret key", 20000, 4096},
                                           StreamCase{2, false, "abc", 7777, 6},  // tiny feeds
                                           StreamCase{1, true, "abc", 4000, 130}),
                         [](const ::testing::TestParamInfo<StreamCase>& p) {
                           const auto& c = p.param;
                           return std::string(c.channels == 1 ? "Mono" : "Stereo") + (c.loop ? "Loop" : "") +
                                  (c.key[0] != '\0' ? "Key" : "") + "_" + std::to_string(p.index);
                         });

TEST(VokEncScramble, SilenceStaysZeroAndTheKeyAdvancesEveryFrame) {
  // loud, silent, loud: the silent blocks must stay all zero, and the frames after them
  // must use the state advanced over them as well
  std::vector<int16_t> x = TestSignal(32 * 12, 3);
  std::fill(x.begin() + 32 * 4, x.begin() + 32 * 8, int16_t{0});
  x[32 * 4 - 1] = x[32 * 4 - 2] = 0;  // let the predictor settle to zero before the gap
  Pcm pcm = {x, std::vector<int16_t>(x.size(), 0)};
  auto plain = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  auto scrambled = voktest::EncodeWithVokenc(pcm, EncodeParams{.key = "keycode"});
  ASSERT_EQ(plain.stream.size(), scrambled.stream.size());
  VokKey key = WUP_MakeKey("keycode", 7);
  uint16_t s = key.start;
  int zeroFrames = 0;
  for (size_t f = 0; f < 24; ++f) {
    size_t pos = 40 + 18 * f;
    bool zero = true;
    for (int b = 2; b < 18; ++b) zero = zero && plain.stream[pos + b] == 0;
    EXPECT_TRUE(std::equal(plain.stream.begin() + pos + 2, plain.stream.begin() + pos + 18,
                           scrambled.stream.begin() + pos + 2));  // codes are stored plain
    uint16_t wp = qel::LoadBe16(&plain.stream[pos]);
    uint16_t ws = qel::LoadBe16(&scrambled.stream[pos]);
    if (zero) {
      ++zeroFrames;
      EXPECT_EQ(wp, 0) << f;
      EXPECT_EQ(ws, 0) << f;
    } else {
      EXPECT_EQ(ws, wp ^ s) << f;
      EXPECT_EQ(ws & 0x8000, 0) << f;
    }
    s = wup_next_state(s, key);
  }
  EXPECT_GE(zeroFrames, 12);  // channel 1 throughout, between channel 0's frames

  // all-silent input: every frame is 18 zero bytes, scrambled or not
  Pcm silent = {std::vector<int16_t>(32 * 5, 0), std::vector<int16_t>(32 * 5, 0)};
  auto z = voktest::EncodeWithVokenc(silent, EncodeParams{.key = "keycode"});
  EXPECT_EQ(z.stream[0x13], 8);
  for (size_t i = 40; i < 40 + 10 * 18; ++i) ASSERT_EQ(z.stream[i], 0) << i;
}

TEST(VokEncCodes, FullPositiveScaleGivesSevenNeverEight) {
  // A jump from silence to full scale: the largest residual is 32767, its code is 7.
  std::vector<int16_t> x(32 * 4, 32767);
  x[0] = 0;
  for (size_t i = 64; i < x.size(); ++i) x[i] = (i % 2) ? 32767 : -32768;
  auto e = voktest::EncodeWithVokenc(Pcm{x}, EncodeParams{});
  EXPECT_EQ(e.stream[40 + 2] >> 4, 0);  // the first sample equals its history
  EXPECT_EQ(e.stream[40 + 2] & 0xF, 7);
  bool sawMinus7 = false;
  for (size_t f = 0; f < 4; ++f) {
    for (int b = 2; b < 18; ++b) {
      uint8_t byte = e.stream[40 + 18 * f + b];
      EXPECT_NE(byte >> 4, 8);
      EXPECT_NE(byte & 0xF, 8);
      sawMinus7 = sawMinus7 || (byte >> 4) == 9 || (byte & 0xF) == 9;
    }
  }
  EXPECT_TRUE(sawMinus7);
}

TEST(VokEncBlocks, ShortLastBlockIsPaddedAndTotalIsUnpadded) {
  Pcm pcm = Signal(2, 32 * 3 + 5);
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  EXPECT_EQ(qel::LoadBe32(&e.stream[0x0C]), 101u);
  EXPECT_EQ(e.stream.size(), 40u + 4 * 36 + 18);
  auto ref = voktest::RefEncodeFrames(pcm, 44100);
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), e.stream.begin() + 40));
}

struct Rings {
  uint8_t mem[3][4096 + 64] = {};
  DqHandle in[2];
  DqHandle out;
  explicit Rings(int32_t outRing = 4096) {
    DQRBF_Init();
    VOKENC_Init();
    in[0] = DQRBF_Create(mem[0], 4096, 64);
    in[1] = DQRBF_Create(mem[1], 4096, 64);
    out = DQRBF_Create(mem[2], outRing, 64);
  }
  ~Rings() {
    for (DqHandle d : {in[0], in[1], out}) DQ_Destroy(d);
    VOKENC_Finish();
    DQRBF_Finish();
  }
  void Feed(int ch, std::vector<int16_t> s) {
    DqChunk c{};
    DQ_TakeChunk(in[ch], DQ_LANE_FREE, static_cast<int32_t>(s.size() * 2), &c);
    std::memcpy(c.data, s.data(), c.len);
    DQ_PassChunk(in[ch], DQ_LANE_DATA, &c);
  }
};

TEST(VokEncServer, WaitsForEveryChannelAndForOutputRoom) {
  Rings r(32);  // too small for the 40-byte header
  VokEncHandle* h = VOKENC_Create(2, r.in, r.out);
  ASSERT_NE(h, nullptr);
  VOKENC_SetTotalSamples(h, 64);
  EXPECT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_STOP);
  VOKENC_Start(h);
  r.Feed(0, std::vector<int16_t>(64, 100));
  VOKENC_ExecServer();
  EXPECT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_START);  // channel 1 has no sample yet
  r.Feed(1, std::vector<int16_t>(10, 100));
  VOKENC_ExecServer();
  EXPECT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_START);  // no room for the header
  EXPECT_EQ(DQ_LaneBytes(r.in[0], DQ_LANE_DATA), 128);  // nothing consumed by looking
  VOKENC_Destroy(h);

  Rings big;
  h = VOKENC_Create(2, big.in, big.out);
  VOKENC_SetTotalSamples(h, 64);
  VOKENC_Start(h);
  big.Feed(0, std::vector<int16_t>(64, 100));
  big.Feed(1, std::vector<int16_t>(10, 100));
  VOKENC_ExecServer();
  EXPECT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_ENCODE);
  EXPECT_EQ(DQ_LaneBytes(big.out, DQ_LANE_DATA), 40);  // channel 1 lacks a block
  EXPECT_EQ(VOKENC_GetEncodedSamples(h), 0u);
  big.Feed(1, std::vector<int16_t>(60, 100));
  big.Feed(0, std::vector<int16_t>(50, 100));  // beyond the total: ignored
  VOKENC_ExecServer();
  EXPECT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_END);
  EXPECT_EQ(VOKENC_GetEncodedSamples(h), 64u);
  EXPECT_EQ(DQ_LaneBytes(big.out, DQ_LANE_DATA), 40 + 72 + 18);
  EXPECT_EQ(DQ_LaneBytes(big.in[0], DQ_LANE_DATA), 100);
  VOKENC_Destroy(h);
  EXPECT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_ERROR);  // a destroyed handle is not in use
}

TEST(VokEncHeader, InformationBlocksOnRequest) {
  Rings r;
  VokEncHandle* h = VOKENC_Create(1, r.in, r.out);
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t note[5] = {'h', 'e', 'l', 'l', 'o'};
  VOKENC_SetHeaderOffset(h, static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 36 + 4 + 8 + 5, 4, 4)));
  VOKENC_SetAinf(h, 1, id, -30, 5, -5);
  VOKENC_SetCinf(h, 1, note, 5);
  VOKENC_SetTotalSamples(h, 1);
  VOKENC_Start(h);
  r.Feed(0, {7});
  VOKENC_ExecServer();
  ASSERT_EQ(VOKENC_GetStatus(h), VOKENC_STAT_END);
  std::vector<uint8_t> s(DQ_LaneBytes(r.out, DQ_LANE_DATA));
  DqChunk c{};
  DQ_TakeChunk(r.out, DQ_LANE_DATA, static_cast<int32_t>(s.size()), &c);
  std::memcpy(s.data(), c.data, c.len);
  uint32_t headerBytes = qel::LoadBe16(&s[2]) + 4u;
  EXPECT_EQ(headerBytes, 92u);
  EXPECT_EQ(qel::LoadBe32(&s[0x20]), 0u);  // four zero bytes where a loop block would be
  EXPECT_EQ(std::string(s.begin() + 0x24, s.begin() + 0x28), "AINF");
  EXPECT_EQ(qel::LoadBe32(&s[0x28]), 24u);
  EXPECT_TRUE(std::equal(id, id + 16, s.begin() + 0x2C));
  EXPECT_EQ(static_cast<int16_t>(qel::LoadBe16(&s[0x3C])), -30);
  EXPECT_EQ(qel::LoadBe16(&s[0x3E]), 0);
  EXPECT_EQ(static_cast<int16_t>(qel::LoadBe16(&s[0x40])), 5);
  EXPECT_EQ(static_cast<int16_t>(qel::LoadBe16(&s[0x42])), -5);
  EXPECT_EQ(qel::LoadBe32(&s[0x44]), 0u);
  EXPECT_EQ(std::string(s.begin() + 0x48, s.begin() + 0x4C), "CINF");
  EXPECT_EQ(qel::LoadBe32(&s[0x4C]), 5u);
  EXPECT_EQ(std::string(s.begin() + 0x50, s.begin() + 0x55), "hello");
  EXPECT_EQ(std::string(s.begin() + headerBytes - 6, s.begin() + headerBytes), "(c)QEL");
  EXPECT_EQ(s.size(), headerBytes + 18 + 18);
  DQ_ReturnChunk(r.out, DQ_LANE_DATA, &c);
  VOKENC_Destroy(h);

  // Blocks that do not fit the offset set: the header grows and says so.
  h = VOKENC_Create(1, r.in, r.out);
  DQ_Clear(r.out);
  VOKENC_SetAinf(h, 1, nullptr, 0, -128, -128);
  VOKENC_SetTotalSamples(h, 1);
  VOKENC_Start(h);
  r.Feed(0, {7});
  VOKENC_ExecServer();
  DQ_TakeChunk(r.out, DQ_LANE_DATA, 200, &c);
  EXPECT_EQ(qel::LoadBe16(c.data + 2), 0x44 + 6 - 4);
  EXPECT_EQ(std::string(c.data + 0x44, c.data + 0x4A), "(c)QEL");
  VOKENC_Destroy(h);
}

TEST(VokEncPool, CreateFailsWhenAPoolIsExhausted) {
  Rings r;
  const DqHandle three[3] = {r.in[0], r.in[1], r.in[0]};
  std::vector<VokEncHandle*> handles;
  for (int i = 0; i < VOKENC_MAX_HANDLES; ++i) {  // 32 stereo encoders take all 64 channels
    handles.push_back(VOKENC_Create(2, r.in, r.out));
    ASSERT_NE(handles.back(), nullptr) << i;
  }
  EXPECT_EQ(VOKENC_Create(0, nullptr, r.out), nullptr);  // the 33rd
  VOKENC_Destroy(handles[3]);
  EXPECT_EQ(VOKENC_Create(3, three, r.out), nullptr);  // two channel states free, three wanted
  VokEncHandle* again = VOKENC_Create(2, r.in, r.out);  // the failed create gave everything back
  EXPECT_EQ(again, handles[3]);
  handles[3] = again;
  for (VokEncHandle* h : handles) VOKENC_Destroy(h);
  int foreign = 0;
  EXPECT_EQ(VOKENC_GetStatus(reinterpret_cast<VokEncHandle*>(&foreign)), VOKENC_STAT_ERROR);
  EXPECT_EQ(VOKENC_GetStatus(nullptr), VOKENC_STAT_ERROR);
}

}  // namespace
