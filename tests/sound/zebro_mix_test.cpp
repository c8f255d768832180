// What the renderer writes into its six-channel device buffer: the integer mix, its
// clamping, the speaker modes' fold-down, and the levels of the adaptor's pan law. The
// capture device's clock stands still here, so the buffer is read back as written.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdio>
#include <random>
#include <vector>

#include "support/message_log.h"
#include "zebro_fixture.h"

namespace {

using zebrotest::BufferFrames;
using zebrotest::Joint;
using zebrotest::ProbeOf;
using Frames = std::vector<std::array<int16_t, 6>>;

constexpr double kSilenceDb = -96.3296;
constexpr float kFold = 0.70794576f;  // -3 dB

class ZebroMixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEBRO_Init(device_.get());
    ASSERT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h_), 0);
    DqHandle joints[3] = {joints_[0].handle(), joints_[1].handle(), joints_[2].handle()};
    ASSERT_EQ(ZEBRO_SetInputs(h_, 3, joints, zebrotest::kThreshold), 0);
    ASSERT_EQ(ZEBRO_SetSfreq(h_, 48000), 0);
  }
  void TearDown() override {
    ZEBRO_SetSpeakerMode(ZEBRO_SPEAKER_6CH);
    ZEBRO_Destroy(h_);
    ZEBRO_Finish();
    EXPECT_TRUE(log_.texts().empty());
  }

  void SetSends(int input, const std::array<double, 6>& db) {
    for (int c = 0; c < 6; ++c) ASSERT_EQ(ZEBRO_SetSendLevel(h_, input, c, db[c]), 0);
  }

  // Starts from empty with the given samples on inputs 0, 1, ...; the start mixes them all
  // into the buffer from its beginning.
  Frames Render(const std::vector<std::vector<int16_t>>& inputs) {
    ZEBRO_Stop(h_);
    for (Joint& j : joints_) DQ_Clear(j.handle());
    for (size_t i = 0; i < inputs.size(); ++i) joints_[i].Feed(inputs[i]);
    ZEBRO_Start(h_);
    ZEBRO_SetDrain(h_);  // start with what is there
    ZEBRO_ExecServer(h_);
    EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY);
    return BufferFrames(h_, static_cast<int32_t>(inputs[0].size()));
  }

  qeltest::MessageLog log_;
  zebrotest::RingLibrary rings_;
  zebrotest::MemoryDevice device_;
  Joint joints_[3];
  ZebroHandle h_ = nullptr;
};

TEST_F(ZebroMixTest, TwoInputsSumAndClampAtFullScale) {
  SetSends(0, {0.0, kSilenceDb, kSilenceDb, kSilenceDb, kSilenceDb, kSilenceDb});
  SetSends(1, {0.0, kSilenceDb, kSilenceDb, kSilenceDb, kSilenceDb, kSilenceDb});
  struct Case {
    int16_t a, b, out;
  };
  const Case cases[] = {
      {32767, 32767, 32767},    {-32768, -32768, -32768}, {32767, -32768, -1},     {16384, 16383, 32767},
      {16384, 16384, 32767},    {-16384, -16384, -32768}, {-16385, -16384, -32768}, {-16384, -16383, -32767},
      {1000, -1001, -1},        {1, 0, 1},                {-1, 0, -1},             {0, 0, 0},
  };
  std::vector<int16_t> a, b;
  for (const Case& c : cases) {
    a.push_back(c.a);
    b.push_back(c.b);
  }
  ASSERT_EQ(ZEBRO_MuteInput(h_, 2, 1), 0);
  const Frames out = Render({a, b});
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << cases[i].a << " + " << cases[i].b);
    EXPECT_EQ(out[i][0], cases[i].out);
    for (int c = 1; c < 6; ++c) EXPECT_EQ(out[i][c], 0) << "channel " << c;
  }
}

// Reference of the mix from the stored send levels, written from the formulas: per
// speaker mode the level of every input to every channel, the factor level * 1024
// truncated, the sum clamped at +-2^25 and shifted down by 10.
Frames ReferenceMix(const qel::zebro::Probe& p, int mode, const std::vector<std::vector<int16_t>>& in) {
  auto level = [&](int i, int c) -> float {
    const auto& s = p.send[i];
    const float left = s[0] + kFold * s[2] + kFold * s[4];
    const float right = s[1] + kFold * s[2] + kFold * s[5];
    if (mode == ZEBRO_SPEAKER_STEREO) return c == 0 ? std::min(left, 1.0f) : c == 1 ? std::min(right, 1.0f) : 0.0f;
    if (mode == ZEBRO_SPEAKER_MONO) return c == 2 ? std::min((left + right) / 2, 1.0f) : 0.0f;
    return p.outputUsed[c] ? s[c] : 0.0f;
  };
  Frames out(in[0].size());
  for (size_t f = 0; f < in[0].size(); ++f) {
    for (int c = 0; c < 6; ++c) {
      int32_t sum = 0;
      for (size_t i = 0; i < in.size(); ++i) sum += in[i][f] * static_cast<int32_t>(level(i, c) * 1024.0f);
      out[f][c] = sum >= (1 << 25) ? 32767 : sum < -(1 << 25) ? -32768 : static_cast<int16_t>(sum >> 10);
    }
  }
  return out;
}

TEST_F(ZebroMixTest, SpeakerModesFoldDownAsTheIntegerFormulaGives) {
  const unsigned seed = 20261215;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // 1000 frames: more than one mixing block, with a short last one.
  std::vector<std::vector<int16_t>> in(3, std::vector<int16_t>(1000));
  for (auto& input : in) {
    for (int16_t& s : input) s = static_cast<int16_t>(sample(rng));
  }
  // Front left with centre and back, a bit of everything, and a sum above 1.0 when folded.
  SetSends(0, {0.0, kSilenceDb, -3.0, kSilenceDb, -6.0, kSilenceDb});
  SetSends(1, {-100.0, -1.5, -100.0, 0.0, -100.0, -9.0});
  SetSends(2, {-4.0, -4.0, -4.0, kSilenceDb, -4.0, -4.0});
  const qel::zebro::Probe p = ProbeOf(h_);
  struct Mode {
    const char* name;
    int mode;
  };
  for (const Mode m : {Mode{"six channels", ZEBRO_SPEAKER_6CH}, Mode{"mono", ZEBRO_SPEAKER_MONO},
                       Mode{"stereo", ZEBRO_SPEAKER_STEREO}}) {
    SCOPED_TRACE(m.name);
    ZEBRO_SetSpeakerMode(m.mode);
    const Frames out = Render(in);
    const Frames expected = ReferenceMix(p, m.mode, in);
    int mismatches = 0;
    for (size_t f = 0; f < out.size() && mismatches < 5; ++f) {
      if (out[f] != expected[f]) {
        ++mismatches;
        ADD_FAILURE() << "frame " << f;
      }
    }
  }
}

// The adaptor's pan law, applied through the renderer's send levels: L(k) = 20 log10(cos(k
// pi / 30)) dB to front left (k = |p + 15|), front right (|p - 15|) and centre (|p|),
// capped at k = 15, silence elsewhere. A full-scale input shows each level's factor.
TEST_F(ZebroMixTest, PanLawLevelsForEveryPan) {
  auto level = [](int k) { return std::cos(std::min(k, 15) * std::numbers::pi / 30.0); };
  auto lawDb = [&](int k) { return 20.0 * std::log10(level(k)); };
  auto expectedOut = [&](int k) {
    const auto factor = static_cast<int32_t>(std::floor(level(k) * 1024.0));
    return static_cast<int16_t>((32767 * factor) >> 10);
  };
  ASSERT_EQ(ZEBRO_MuteInput(h_, 1, 1), 0);
  ASSERT_EQ(ZEBRO_MuteInput(h_, 2, 1), 0);
  for (int pan = -15; pan <= 15; ++pan) {
    SCOPED_TRACE(testing::Message() << "pan " << pan);
    SetSends(0, {lawDb(std::abs(pan + 15)), lawDb(std::abs(pan - 15)), lawDb(std::abs(pan)), kSilenceDb,
                 kSilenceDb, kSilenceDb});
    const Frames out = Render({std::vector<int16_t>(4, 32767)});
    EXPECT_EQ(out[3][0], expectedOut(std::abs(pan + 15)));
    EXPECT_EQ(out[3][1], expectedOut(std::abs(pan - 15)));
    EXPECT_EQ(out[3][2], expectedOut(std::abs(pan)));
    EXPECT_EQ(out[3][3], 0);
    EXPECT_EQ(out[3][4], 0);
    EXPECT_EQ(out[3][5], 0);
  }
}

TEST_F(ZebroMixTest, CentreInStereoModeReachesBothSidesAt3dB) {
  ASSERT_EQ(ZEBRO_MuteInput(h_, 1, 1), 0);
  ASSERT_EQ(ZEBRO_MuteInput(h_, 2, 1), 0);
  SetSends(0, {kSilenceDb, kSilenceDb, 0.0, kSilenceDb, kSilenceDb, kSilenceDb});  // pan 0: centre only
  vokt_SetSpeakerStereo(1);
  Frames out = Render({std::vector<int16_t>(4, 32767)});
  for (const auto& frame : out) {
    EXPECT_EQ(frame[0], 23167);
    EXPECT_EQ(frame[1], 23167);
    for (int c = 2; c < 6; ++c) EXPECT_EQ(frame[c], 0);
  }
  EXPECT_NEAR(20.0 * std::log10(23167.0 / 32767.0), -3.0, 0.02);
  vokt_SetSpeakerStereo(0);
  out = Render({std::vector<int16_t>(4, 32767)});
  EXPECT_EQ(out[0][0], 0);
  EXPECT_EQ(out[0][2], 32767);
}

TEST_F(ZebroMixTest, FrequencyAndVolumeReachTheBuffer) {
  qel::PlatSoundBuffer* buffer = ProbeOf(h_).buffer;
  ASSERT_EQ(ZEBRO_SetSfreq(h_, 44100), 0);
  ASSERT_EQ(ZEBRO_SetPitch(h_, 1.0f), 0);
  ASSERT_EQ(ZEBRO_SetVolume(h_, -120.0), 0);
  int32_t value = 0;
  ASSERT_EQ(qel::PlatSoundBufferGetVolume(buffer, &value), qel::kPlatSoundOk);
  EXPECT_EQ(value, -10000);
  ASSERT_EQ(ZEBRO_SetVolume(h_, 3.0), 0);
  ASSERT_EQ(qel::PlatSoundBufferGetVolume(buffer, &value), qel::kPlatSoundOk);
  EXPECT_EQ(value, 0);
  Render({std::vector<int16_t>(10, 1)});  // the start gives the new frequency
  ASSERT_EQ(qel::PlatSoundBufferGetFrequency(buffer, &value), qel::kPlatSoundOk);
  EXPECT_EQ(value, 88200);
  EXPECT_EQ(ProbeOf(h_).frequencyChanged, 0);
  ASSERT_EQ(ZEBRO_SetPitch(h_, 9.0f), 0);
  ZEBRO_ExecServer(h_);  // playing: the change goes to the buffer
  ASSERT_EQ(qel::PlatSoundBufferGetFrequency(buffer, &value), qel::kPlatSoundOk);
  EXPECT_EQ(value, 200000);
}

TEST_F(ZebroMixTest, PausedRendererNeverStartsOnADevice) {
  ZEBRO_Pause(h_, 1);
  ZEBRO_Start(h_);
  for (Joint& j : joints_) j.FillWith(1000);
  ZEBRO_SetDrain(h_);
  for (int i = 0; i < 100; ++i) ZEBRO_ExecServer(h_);
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_WAIT);
  uint32_t status = 0;
  ASSERT_EQ(qel::PlatSoundBufferGetStatus(ProbeOf(h_).buffer, &status), qel::kPlatSoundOk);
  EXPECT_EQ(status & qel::kPlatSoundStatusPlaying, 0u);
  EXPECT_EQ(joints_[0].DataBytes(), zebrotest::kRingBytes);
}

}  // namespace
