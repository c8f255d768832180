// The encoder's stream: header, frame counts, pattern clamping, allocation in and out
// of DC-compatible mode, scfsi scrambling, the pool and the work area.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/vem/vem_tables.h"
#include "codec/vem/vemdqe.h"
#include "codec/vok/wup.h"
#include "platform/endian.h"
#include "runtime/dqrbf.h"
#include "vem_harness.h"

namespace {

using vemtest::Encode;
using vemtest::EncodeOptions;
using vemtest::ParseStream;

std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude) {
  std::vector<int16_t> pcm(n);
  for (auto& s : pcm) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % amplitude);
  }
  return pcm;
}

// Speech-like: a few partials with a changing envelope, so scale factors move within
// a frame and every transmission pattern turns up.
std::vector<int16_t> Voice(size_t n) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 24000.0;
    double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t) * std::sin(2 * M_PI * 0.7 * t);
    double v = std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t) + 0.3 * std::sin(2 * M_PI * 1250 * t) +
               0.2 * std::sin(2 * M_PI * 4100 * t);
    pcm[i] = static_cast<int16_t>(std::lround(9000.0 * env * v));
  }
  return pcm;
}

TEST(VemEncoder, HeaderAndFrameCountsByLength) {
  struct Row {
    size_t samples;
    size_t frames;
  } rows[] = {{0, 1}, {500, 1}, {576, 1}, {577, 2}, {1000, 2}, {1152, 2}, {2304, 3}};
  for (const Row& row : rows) {
    std::vector<uint8_t> s = Encode(Noise(row.samples, 7, 3000));
    ASSERT_GE(s.size(), 36u);
    EXPECT_EQ(qel::LoadBe16(&s[0]), 0x8000);
    EXPECT_EQ(qel::LoadBe16(&s[2]), 32);
    EXPECT_EQ(s[4], 0x11);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(s[7], 1);
    EXPECT_EQ(qel::LoadBe32(&s[8]), 24000u);
    EXPECT_EQ(qel::LoadBe32(&s[12]), row.samples) << "the total as set, not as coded";
    EXPECT_EQ(qel::LoadBe16(&s[16]), 0);
    EXPECT_EQ(s[0x12], 6);
    EXPECT_EQ(s[0x13], 0);
    for (int i = 0x14; i < 0x1E; ++i) EXPECT_EQ(s[i], 0) << i;
    EXPECT_EQ(std::string(s.begin() + 0x1E, s.begin() + 0x24), "(c)QEL");
    EXPECT_EQ(ParseStream(s).size(), row.frames) << row.samples << " samples";
  }
}

TEST(VemEncoder, PatternIsClampedPerSubband) {
  std::vector<int32_t> bap(32, 1);
  bap[2] = 20;   // subbands 0-3: at most 15
  bap[5] = 9;    // 4-10: at most 7
  bap[20] = -1;  // never below 0
  bap[25] = 4;   // 11-29: at most 3
  bap[30] = 5;   // 30 and 31 are never coded
  bap[31] = 9;
  EncodeOptions options;
  options.bap = bap;
  options.dcMode = true;  // allocation = pattern in every frame
  std::vector<uint8_t> s = Encode(Noise(1152, 3, 8000), options);
  EXPECT_EQ(s[4], 0x10);
  auto frames = ParseStream(s);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].alloc[2], 15);
  EXPECT_EQ(frames[0].alloc[5], 7);
  EXPECT_EQ(frames[0].alloc[20], 0);
  EXPECT_EQ(frames[0].alloc[25], 3);
  EXPECT_EQ(frames[0].alloc[0], 1);
}

TEST(VemEncoder, SilenceKeepsItsAllocationOnlyInDcMode) {
  std::vector<int16_t> silence(3000, 0);
  EncodeOptions dc;
  dc.dcMode = true;
  auto dcFrames = ParseStream(Encode(silence, dc));
  ASSERT_FALSE(dcFrames.empty());
  const int kDefault[30] = {6, 6, 6, 6, 4, 4, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (const auto& f : dcFrames) {
    for (int sb = 0; sb < 30; ++sb) {
      EXPECT_EQ(f.alloc[sb], kDefault[sb]) << sb;
      EXPECT_EQ(f.firstScaleIndex[sb], 62) << sb;
      EXPECT_EQ(f.scfsi[sb], 2) << "one scale factor for equal parts";
    }
  }
  for (const auto& f : ParseStream(Encode(silence))) {
    for (int sb = 0; sb < 30; ++sb) EXPECT_EQ(f.alloc[sb], 0) << sb;
    EXPECT_EQ(f.length, 14u) << "header and allocation only";
  }
}

// Off DC mode a quiet high subband loses allocation while a quiet low one keeps it:
// below 2304 Hz only true silence counts as quiet.
TEST(VemEncoder, QuietHighSubbandsLoseAllocation) {
  std::vector<int16_t> pcm(4608);
  for (size_t i = 0; i < pcm.size(); ++i) {
    double t = static_cast<double>(i) / 24000.0;
    // A few LSB at 562 Hz (subband 1) and at 3937 Hz (subband 10, above 2304 Hz).
    pcm[i] = static_cast<int16_t>(std::lround(3.0 * std::sin(2 * M_PI * 562 * t) + 3.0 * std::sin(2 * M_PI * 3937 * t)));
  }
  auto frames = ParseStream(Encode(pcm));
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[1].alloc[1], 6) << "low subband keeps the pattern";
  EXPECT_GE(frames[1].alloc[10], 1) << "high subband still coded";
  EXPECT_LT(frames[1].alloc[10], 3) << "but lowered below the pattern";
  EXPECT_EQ(frames[1].alloc[28], 0) << "nothing there: not coded";
  EncodeOptions dc;
  dc.dcMode = true;
  EXPECT_EQ(ParseStream(Encode(pcm, dc))[1].alloc[10], 3);
}

std::string KeyWithLowBits(int bits) {
  for (int i = 0; i < 100000; ++i) {
    std::string text = "key" + std::to_string(i);
    VokKey k = WUP_MakeKey(text.c_str(), static_cast<int32_t>(text.size()));
    if ((k.start & 3) == bits) return text;
  }
  return {};
}

// The scfsi of subband 0 goes plain and picks a key word; the later subbands' scfsi
// are XORed with that word's bit pairs. A key whose S ends in binary 11 thus inverts
// subband 1 wherever subband 0 has scfsi 1.
TEST(VemEncoder, KeycodeScramblesTheScfsiOnly) {
  std::vector<int16_t> source = Voice(24000);
  std::vector<uint8_t> plain = Encode(source);
  EncodeOptions keyed;
  keyed.key = KeyWithLowBits(3);
  ASSERT_FALSE(keyed.key.empty());
  std::vector<uint8_t> scrambled = Encode(source, keyed);
  EXPECT_EQ(plain[0x13], 0);
  EXPECT_EQ(scrambled[0x13], 8);

  VokKey k = WUP_MakeKey(keyed.key.c_str(), static_cast<int32_t>(keyed.key.size()));
  const uint16_t words[4] = {0, k.start, k.mul, k.inc};
  auto p = ParseStream(plain);
  auto s = ParseStream(scrambled, words);
  ASSERT_EQ(p.size(), s.size());
  ASSERT_EQ(plain.size(), scrambled.size()) << "only bits change, never lengths";
  int invertedFrames = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    uint16_t w = p[i].alloc[0] != 0 ? words[p[i].scfsi[0]] : words[0];
    for (int sb = 0; sb < 30; ++sb) {
      ASSERT_EQ(p[i].alloc[sb], s[i].alloc[sb]);
      if (p[i].alloc[sb] == 0) continue;
      int expected = p[i].scfsi[sb];
      if (sb > 0) expected ^= (static_cast<int16_t>(w) >> std::min(2 * (sb - 1), 30)) & 3;
      EXPECT_EQ(s[i].scfsi[sb], expected) << "frame " << i << " subband " << sb;
    }
    if (p[i].alloc[0] != 0 && p[i].alloc[1] != 0 && p[i].scfsi[0] == 1) {
      EXPECT_EQ(s[i].scfsi[1], p[i].scfsi[1] ^ 3);
      ++invertedFrames;
    }
  }
  EXPECT_GT(invertedFrames, 0) << "the signal must give subband 0 scfsi 1 somewhere";
  // Everything but the scfsi bits is unchanged.
  std::vector<uint8_t> masked = scrambled;
  for (size_t i = 0; i < s.size(); ++i)
    for (int sb = 0; sb < 30; ++sb)
      if (s[i].alloc[sb] != 0)
        for (size_t b = s[i].scfsiBitPos[sb]; b < s[i].scfsiBitPos[sb] + 2; ++b) {
          uint8_t mask = static_cast<uint8_t>(0x80 >> (b % 8));
          masked[b / 8] = static_cast<uint8_t>((masked[b / 8] & ~mask) | (plain[b / 8] & mask));
        }
  masked[0x13] = 0;
  EXPECT_EQ(masked, plain);
}

// Scale factor indices of every frame, part and subband, from a plain analysis filter
// written from its definition (the 512-tap window over a shift register, then the
// 64-point cosine matrix) and the rule "the largest index whose scale factor still
// covers the part's peak". A part whose peak lies within rounding of a scale factor is
// marked -1: its index could go either way.
std::vector<std::array<std::array<int, 3>, 32>> ReferenceScaleIndices(const std::vector<int16_t>& pcm, size_t frames) {
  using qel::vem::kAnalysisWindow;
  using qel::vem::kScaleFactors;
  auto indexFor = [](double peak) {
    for (int i = 62; i >= 0; --i)
      if (kScaleFactors[i] >= peak) return i;
    return 0;
  };
  std::vector<double> x(512, 0.0);
  std::vector<std::array<std::array<int, 3>, 32>> out(frames);
  for (size_t f = 0; f < frames; ++f) {
    double peak[32][3] = {};
    for (int g = 0; g < 36; ++g) {
      std::copy_backward(x.begin(), x.end() - 32, x.end());
      for (int j = 0; j < 32; ++j) {
        size_t at = f * 1152 + static_cast<size_t>(g) * 32 + static_cast<size_t>(j);
        x[static_cast<size_t>(31 - j)] = at < pcm.size() ? pcm[at] / 32768.0 : 0.0;
      }
      double y[64] = {};
      for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 8; ++k) y[i] += kAnalysisWindow[i + 64 * k] * x[static_cast<size_t>(i + 64 * k)];
      for (int sb = 0; sb < 32; ++sb) {
        double v = 0.0;
        for (int i = 0; i < 64; ++i) v += std::cos((2 * sb + 1) * (i - 16) * M_PI / 64) * y[i];
        peak[sb][g / 12] = std::max(peak[sb][g / 12], std::fabs(v));
      }
    }
    for (int sb = 0; sb < 32; ++sb)
      for (int part = 0; part < 3; ++part) {
        double p = peak[sb][part];
        int index = indexFor(p);
        out[f][sb][part] = indexFor(p * (1 + 1e-9)) == index && indexFor(p * (1 - 1e-9)) == index ? index : -1;
      }
  }
  return out;
}

// Parts 1 and 3 louder than part 2 by one or two indices each: the frame sends one scale
// factor for all three parts, the larger one of parts 1 and 3 (the smaller index), so
// neither loud part is clipped.
TEST(VemEncoder, LoudOuterPartsSendTheSmallerOfTheirIndices) {
  std::vector<int16_t> source = Voice(48000);
  auto frames = ParseStream(Encode(source));
  auto reference = ReferenceScaleIndices(source, frames.size());
  int checked = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int sb = 0; sb < 30; ++sb) {
      const auto& scf = reference[f][sb];
      if (frames[f].alloc[sb] == 0 || scf[0] < 0 || scf[1] < 0 || scf[2] < 0) continue;
      const int up = scf[1] - scf[0];
      const int down = scf[1] - scf[2];
      if (up < 1 || up > 2 || down < 1 || down > 2) continue;
      SCOPED_TRACE(testing::Message() << "frame " << f << " subband " << sb << " indices " << scf[0] << " " << scf[1]
                                      << " " << scf[2]);
      EXPECT_EQ(frames[f].scfsi[sb], 2);
      EXPECT_EQ(frames[f].firstScaleIndex[sb], std::min(scf[0], scf[2]));
      ++checked;
    }
  }
  std::printf("checked %d frames and subbands\n", checked);
  EXPECT_GE(checked, 10) << "the signal must give the pattern often";
}

// The end step waits for room for all of its frames and the end record, so how fast
// the caller drains the output never changes the stream.
TEST(VemEncoder, StreamDoesNotDependOnHowTheOutputIsDrained) {
  std::vector<int16_t> source = Voice(7000);
  std::vector<uint8_t> reference = Encode(source);
  EncodeOptions slow;
  slow.drainPerStep = 100;
  EXPECT_EQ(Encode(source, slow), reference);
}

class VemEncoderPool : public ::testing::Test {
 protected:
  void SetUp() override {
    DQRBF_Init();
    VEMDQE_Init();
    out_ = DQRBF_Create(outMem_.data(), 16384, 4096);
    in_ = DQRBF_Create(inMem_.data(), 16384, 4096);
  }
  void TearDown() override {
    DQ_Destroy(out_);
    DQ_Destroy(in_);
    VEMDQE_Finish();
    DQRBF_Finish();
  }
  std::vector<uint8_t> outMem_ = std::vector<uint8_t>(20480);
  std::vector<uint8_t> inMem_ = std::vector<uint8_t>(20480);
  DqHandle out_ = nullptr;
  DqHandle in_ = nullptr;
};

TEST_F(VemEncoderPool, HoldsThirtyTwoHandles) {
  std::vector<std::vector<uint8_t>> works(33, std::vector<uint8_t>(VEMDQE_WORK_SIZE));
  std::vector<VemDqeHandle> handles;
  for (int i = 0; i < 32; ++i) {
    handles.push_back(VEMDQE_Create(1, &in_, out_, works[i].data(), VEMDQE_WORK_SIZE));
    ASSERT_NE(handles.back(), nullptr) << i;
  }
  EXPECT_EQ(VEMDQE_Create(1, &in_, out_, works[32].data(), VEMDQE_WORK_SIZE), nullptr);
  VEMDQE_Destroy(handles[5]);
  EXPECT_EQ(VEMDQE_GetStat(handles[5]), -1);
  EXPECT_NE(VEMDQE_Create(1, &in_, out_, works[32].data(), VEMDQE_WORK_SIZE), nullptr);
  uint8_t foreign[64] = {1};
  EXPECT_EQ(VEMDQE_GetStat(reinterpret_cast<VemDqeHandle>(foreign)), -1);
  EXPECT_EQ(VEMDQE_GetStat(nullptr), -1);
}

TEST_F(VemEncoderPool, RefusesAWorkAreaTooSmall) {
  std::vector<uint8_t> work(VEMDQE_WORK_SIZE);
  EXPECT_EQ(VEMDQE_Create(1, &in_, out_, work.data(), 1024), nullptr);
  EXPECT_EQ(VEMDQE_Create(1, &in_, out_, nullptr, VEMDQE_WORK_SIZE), nullptr);
  // Any alignment of the standard size is enough.
  for (int shift = 0; shift < 8; ++shift) {
    VemDqeHandle h = VEMDQE_Create(1, &in_, out_, work.data() + shift, VEMDQE_WORK_SIZE - 8);
    EXPECT_NE(h, nullptr) << shift;
    VEMDQE_Destroy(h);
  }
}

// A second stream on the same handle starts from a clean filter: it is byte for byte
// the stream a fresh handle writes.
TEST_F(VemEncoderPool, RestartCodesTheSameStreamAgain) {
  std::vector<int16_t> pcm = Voice(3000);
  std::vector<uint8_t> work(VEMDQE_WORK_SIZE);
  VemDqeHandle h = VEMDQE_Create(1, &in_, out_, work.data(), VEMDQE_WORK_SIZE);
  ASSERT_NE(h, nullptr);
  VEMDQE_SetNumSmpl(h, static_cast<uint32_t>(pcm.size()));
  std::vector<uint8_t> streams[2];
  for (auto& stream : streams) {
    VEMDQE_Start(h);
    size_t pos = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    for (int guard = 0; guard < 1000; ++guard) {
      while (pos < pcm.size() * 2) {
        DqChunk c{nullptr, 0};
        DQ_TakeChunk(in_, DQ_LANE_FREE, static_cast<int32_t>(pcm.size() * 2 - pos), &c);
        if (c.len <= 0) break;
        std::memcpy(c.data, bytes + pos, c.len);
        DQ_PassChunk(in_, DQ_LANE_DATA, &c);
        pos += c.len;
      }
      VEMDQE_ExecServer();
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(out_, DQ_LANE_DATA, 1 << 20, &c);
      stream.insert(stream.end(), c.data, c.data + c.len);
      DQ_PassChunk(out_, DQ_LANE_FREE, &c);
      if (VEMDQE_GetStat(h) == VEMDQE_STAT_END && DQ_LaneBytes(out_, DQ_LANE_DATA) == 0) break;
    }
  }
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(streams[0], Encode(pcm));
  VEMDQE_Destroy(h);
}

}  // namespace
