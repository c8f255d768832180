// The output adaptor: its table, the unit conversions (pan law, volume, transpose), and
// whole plays through the capture device.
#include "sound/vokout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "sound/vokout_testing.h"
#include "sound/zebro_fixture.h"
#include "support/message_log.h"

namespace {

using zebrotest::Joint;
using zebrotest::ProbeOf;

class VokoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vokout_Init();
    DqHandle joints[2] = {a_.handle(), b_.handle()};
    out_ = vokout_Create(joints, 2);
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override { vokout_Finish(); }

  ZebroHandle renderer() { return qel::vokout::RendererForTest(out_); }

  qeltest::MessageLog log_;
  zebrotest::RingLibrary rings_;
  Joint a_, b_;
  vokout_obj* out_ = nullptr;
};

// Linear level k pan steps away from a speaker: cos(k pi / 30), silence from 15 steps.
double Level(int k) { return k >= 15 ? 0.0 : std::cos(k * std::numbers::pi / 30.0); }

TEST_F(VokoutTest, PanLawSendsThroughTheRenderer) {
  struct Case {
    int32_t ch;
    int32_t pan;
    int left, right, centre;  // pan steps from each speaker
  };
  const Case cases[] = {
      {0, -15, 0, 15, 15}, {1, 0, 15, 15, 0},  {0, 15, 15, 0, 15},  {1, 10, 15, 5, 10},
      {0, -7, 8, 15, 7},   {1, 20, 15, 5, 15}, {0, 40, 15, 15, 15}, {1, -128, 15, 15, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ch " << c.ch << " pan " << c.pan);
    vokout_SetOutPan(out_, c.ch, c.pan);
    EXPECT_EQ(qel::vokout::StoredPanForTest(out_, c.ch), c.pan);
    const auto send = ProbeOf(renderer()).send[c.ch];
    EXPECT_NEAR(send[0], Level(c.left), 1e-6);
    EXPECT_NEAR(send[1], Level(c.right), 1e-6);
    EXPECT_NEAR(send[2], Level(c.centre), 1e-6);
    EXPECT_EQ(send[3], 0.0f);
    EXPECT_EQ(send[4], 0.0f);
    EXPECT_EQ(send[5], 0.0f);
  }
  // Ten steps away is half the amplitude (-6.0206 dB).
  vokout_SetOutPan(out_, 0, 10);
  EXPECT_NEAR(ProbeOf(renderer()).send[0][2], 0.5, 1e-6);
  EXPECT_TRUE(log_.texts().empty());

  // A channel beyond the renderer's inputs is refused by the renderer and not stored.
  vokout_SetOutPan(out_, 32, 0);
  vokout_SetOutPan(out_, -1, 0);
  EXPECT_EQ(log_.texts(), (std::vector<std::string>{"The number of inputs is out of range.",
                                                    "The number of inputs is out of range."}));
}

// The pan law's levels come from a table, not from the math library, so every system mixes
// the same factors: the table is the formula (exactly so with glibc, whose results it
// holds), and each level reaches the renderer as the same float.
TEST_F(VokoutTest, PanLawLevelsAreTheSameOnEverySystem) {
  const float kSends[15] = {0x1p+0f,        0x1.fd31fap-1f, 0x1.f4cfc4p-1f, 0x1.e6f0e2p-1f, 0x1.d3bc3ap-1f,
                            0x1.bb67aep-1f, 0x1.9e377ap-1f, 0x1.7c7d7ap-1f, 0x1.56984ap-1f, 0x1.2cf23p-1f,
                            0x1p-1f,        0x1.a07f92p-2f, 0x1.3c6ef4p-2f, 0x1.a9cd9ap-3f, 0x1.ac260ap-4f};
  for (int32_t k = 0; k < 15; ++k) {
    SCOPED_TRACE(testing::Message() << k << " steps");
    const double formula = 20.0 * std::log10(std::cos(k * std::numbers::pi / 30.0));
#ifdef __GLIBC__
    EXPECT_EQ(qel::vokout::PanLevelDbForTest(k), formula);
#endif
    EXPECT_NEAR(qel::vokout::PanLevelDbForTest(k), formula, 1e-13);
    vokout_SetOutPan(out_, 0, k - 15);  // k steps from the front left speaker
    EXPECT_EQ(ProbeOf(renderer()).send[0][0], kSends[k]);
  }
  EXPECT_EQ(qel::vokout::PanLevelDbForTest(15), -96.3296);
  EXPECT_EQ(qel::vokout::PanLevelDbForTest(40), -96.3296);
}

TEST_F(VokoutTest, VolumeInTenthsOfDb) {
  const struct {
    int32_t vol;
    float db;
  } cases[] = {{0, 0.0f}, {-65, -6.5f}, {-1, -0.1f}, {-960, -96.0f}, {30, 0.0f}, {-1200, -100.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vol);
    vokout_SetOutVol(out_, c.vol);
    EXPECT_NEAR(ProbeOf(renderer()).volumeDb, c.db, 1e-4);
  }
}

// The shift is read back so that setting the pair again gives the same shift: whole
// semitones toward zero and the cents beyond them, with the sign of the shift.
TEST_F(VokoutTest, TransposeReadsBackWhatSetsItAgain) {
  const struct {
    int32_t semitones, cents;
    int32_t readSemitones, readCents;
  } cases[] = {
      {0, 0, 0, 0},     {1, 0, 1, 0},       {7, 0, 7, 0},     {11, 0, 11, 0},     {12, 0, 12, 0},
      {-5, 0, -5, 0},   {-1, -50, -1, -50}, {0, -30, 0, -30}, {1, 150, 2, 50},    {2, -50, 1, 50},
      {-13, 0, -13, 0}, {0, 1, 0, 1},       {24, 99, 24, 99}, {-24, -99, -24, -99}, {0, 1250, 12, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.semitones << " semitones " << c.cents << " cents");
    vokout_SetTranspose(out_, c.semitones, c.cents);
    const float pitch = ZEBRO_GetPitch(renderer());
    EXPECT_NEAR(pitch, c.semitones / 12.0 + c.cents / 1200.0, 1e-6);
    int32_t semitones = -999, cents = -999;
    vokout_GetTranspose(out_, &semitones, &cents);
    EXPECT_EQ(semitones, c.readSemitones);
    EXPECT_EQ(cents, c.readCents);
    // Re-applied (as every stream start does), the shift stays where it was.
    vokout_SetTranspose(out_, semitones, cents);
    EXPECT_EQ(ZEBRO_GetPitch(renderer()), pitch);
  }
  // The frequency follows: an octave up doubles the rate.
  vokout_SetSfreq(out_, 44100);
  vokout_SetTranspose(out_, 12, 0);
  EXPECT_EQ(ProbeOf(renderer()).frequency, 88200);
  EXPECT_TRUE(log_.texts().empty());
}

TEST_F(VokoutTest, TableOf32AndBadArguments) {
  DqHandle joints[1] = {a_.handle()};
  std::vector<vokout_obj*> made;
  for (int i = 1; i < VOKOUT_OBJ_NUM; ++i) {
    made.push_back(vokout_Create(joints, 1));
    ASSERT_NE(made.back(), nullptr) << i;
  }
  EXPECT_EQ(vokout_Create(joints, 1), nullptr);
  EXPECT_TRUE(log_.texts().empty());
  // The freed slot is the one taken next.
  vokout_Destroy(made[5]);
  EXPECT_EQ(vokout_Create(joints, 1), made[5]);

  vokout_Destroy(made[7]);
  EXPECT_EQ(vokout_Create(joints, 0), nullptr);
  EXPECT_EQ(vokout_Create(joints, 33), nullptr);
  EXPECT_EQ(vokout_Create(nullptr, 1), nullptr);
  EXPECT_EQ(log_.texts(), (std::vector<std::string>{"The number of inputs is out of range.",
                                                    "The number of inputs is out of range.",
                                                    "NULL pointer is passed."}));
  // A refused create leaves its slot free.
  EXPECT_EQ(vokout_Create(joints, 1), made[7]);

  // Handles that are not live adaptors are reported and never used.
  log_.clear();
  vokout_Destroy(made[9]);
  int dummy = 0;
  vokout_Start(made[9]);
  EXPECT_EQ(vokout_GetStat(nullptr), 0);
  EXPECT_EQ(vokout_GetNumData(reinterpret_cast<vokout_obj*>(&dummy)), 0);
  EXPECT_EQ(log_.texts(), (std::vector<std::string>{"Invalid handle is passed.", "NULL pointer is passed.",
                                                    "Invalid handle is passed."}));
}

TEST_F(VokoutTest, NumDataIsChannelZerosBytesHalved) {
  EXPECT_EQ(vokout_GetNumData(out_), 0);
  a_.Feed(std::vector<int16_t>(1000, 5));
  b_.Feed(std::vector<int16_t>(3, 5));
  EXPECT_EQ(vokout_GetNumData(out_), 1000);
  DqChunk odd{};
  DQ_TakeChunk(a_.handle(), DQ_LANE_FREE, 7, &odd);
  DQ_PassChunk(a_.handle(), DQ_LANE_DATA, &odd);
  EXPECT_EQ(vokout_GetNumData(out_), 1003);
}

// The renderer's starved ticks: here, without a device, 4800 frames last six ticks after
// the start, and the three ticks after them find nothing to play.
TEST_F(VokoutTest, StarveTicksAreTheRenderers) {
  vokout_SetSfreq(out_, 48000);
  a_.Feed(std::vector<int16_t>(4800, 1));
  b_.Feed(std::vector<int16_t>(4800, 1));
  vokout_Start(out_);
  for (int t = 0; t < 10; ++t) vokout_ExecServer();
  EXPECT_EQ(vokout_GetStarveTicks(out_), 3);
  EXPECT_EQ(ZEBRO_GetStarveTicks(renderer()), 3);
  EXPECT_EQ(vokout_GetStarveTicks(nullptr), 0);
  EXPECT_EQ(log_.texts(), std::vector<std::string>{"NULL pointer is passed."});
}

TEST(VokoutStart, CountedStartsAndTheDevicesReference) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  zebrotest::MemoryDevice device;
  vokout_SetDevice(device.get());
  EXPECT_EQ(vokout_GetDevice(), device.get());
  EXPECT_EQ(qel::PlatSoundAddRef(device.get()), 3);  // the creator's, the adaptor's, this one
  qel::PlatSoundRelease(device.get());

  Joint joint;
  DqHandle joints[1] = {joint.handle()};
  vokout_Init();
  vokout_Init();
  vokout_obj* out = vokout_Create(joints, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(ProbeOf(qel::vokout::RendererForTest(out)).buffer, nullptr);  // a renderer on the device
  vokout_Finish();
  joint.Feed(std::vector<int16_t>(10, 1));
  EXPECT_EQ(vokout_GetNumData(out), 10);  // one start left: still alive
  EXPECT_TRUE(log.texts().empty());
  vokout_Finish();  // the last: every renderer goes
  EXPECT_EQ(vokout_GetNumData(out), 0);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Invalid handle is passed."});
  vokout_Finish();  // a stray finish changes nothing

  vokout_SetDevice(nullptr);
  EXPECT_EQ(vokout_GetDevice(), nullptr);
  EXPECT_EQ(qel::PlatSoundAddRef(device.get()), 2);
  qel::PlatSoundRelease(device.get());
}

// ---- whole plays through the capture device ----

constexpr int32_t kRate = 48000;
constexpr size_t kFrames = 30000;  // more than one renderer buffer (24000 frames)

std::vector<int16_t> Signal(int64_t step, int sign) {
  std::vector<int16_t> s(kFrames);
  for (size_t n = 0; n < kFrames; ++n) {  // never 0, no two neighbours alike
    s[n] = static_cast<int16_t>(sign * (1 + static_cast<int64_t>(n * step) % 32767));
  }
  return s;
}

struct Played {
  std::vector<int16_t> left, right;  // from the first sounding frame on
  bool sawPlaying = false;
  int64_t frames = -1;
  int32_t rate = -1;
};

// Plays the channels (one joint each) with the given pans on stereo speakers, feeding as
// room allows, and returns what the device heard.
Played PlayThroughCapture(const std::vector<std::vector<int16_t>>& channels, const std::vector<int32_t>& pans) {
  Played result;
  zebrotest::MemoryDevice device(kRate);
  vokout_SetDevice(device.get());
  vokout_Init();
  vokt_SetSpeakerStereo(1);
  std::vector<std::unique_ptr<Joint>> joints;
  std::vector<DqHandle> handles;
  for (size_t c = 0; c < channels.size(); ++c) {
    joints.push_back(std::make_unique<Joint>());
    handles.push_back(joints.back()->handle());
  }
  const int32_t count = static_cast<int32_t>(channels.size());
  vokout_obj* out = vokout_Create(handles.data(), count);
  EXPECT_NE(out, nullptr);
  vokout_SetSfreq(out, kRate);
  vokout_SetNumChan(out, count);
  vokout_SetOutVol(out, 0);
  for (int32_t c = 0; c < count; ++c) vokout_SetOutPan(out, c, pans[c]);
  vokout_Start(out);

  size_t fed = 0;
  bool drain = false;
  for (int tick = 0; tick < 2000; ++tick) {
    const size_t piece = std::min<size_t>({kFrames - fed, 1111, static_cast<size_t>(joints[0]->RoomSamples())});
    for (int32_t c = 0; c < count; ++c) joints[c]->Feed(channels[c].data() + fed, static_cast<int32_t>(piece));
    fed += piece;
    if (fed == kFrames && !drain) {
      vokout_SetDrain(out);
      drain = true;
    }
    vokout_ExecServer();
    EXPECT_EQ(qel::PlatSoundAdvanceTick(device.get()), qel::kPlatSoundOk);
    const int32_t stat = vokout_GetStat(out);
    result.sawPlaying |= stat == 2;
    if (drain && stat != 2) break;
  }
  vokout_GetTime(out, &result.frames, &result.rate);
  vokout_Destroy(out);
  vokt_SetSpeakerStereo(0);
  vokout_Finish();
  vokout_SetDevice(nullptr);

  const std::vector<int16_t>& heard = device.frames();
  size_t start = 0;
  while (start + 1 < heard.size() && heard[start] == 0 && heard[start + 1] == 0) start += 2;
  for (size_t i = start; i + 1 < heard.size(); i += 2) {
    result.left.push_back(heard[i]);
    result.right.push_back(heard[i + 1]);
  }
  return result;
}

void ExpectHeard(const Played& p, const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  EXPECT_TRUE(p.sawPlaying);
  EXPECT_EQ(p.frames, static_cast<int64_t>(kFrames));
  EXPECT_EQ(p.rate, kRate);
  ASSERT_GE(p.left.size(), kFrames);
  size_t firstWrong = kFrames;
  for (size_t n = 0; n < kFrames && firstWrong == kFrames; ++n) {
    if (p.left[n] != left[n] || p.right[n] != right[n]) firstWrong = n;
  }
  EXPECT_EQ(firstWrong, kFrames) << "first wrong frame";
  size_t tail = 0;
  for (size_t n = kFrames; n < p.left.size(); ++n) tail += p.left[n] != 0 || p.right[n] != 0;
  EXPECT_EQ(tail, 0u) << "sound after the end";
}

TEST(VokoutCapture, StereoPannedHardLeftAndRightIsHeardExactly) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  const std::vector<int16_t> left = Signal(7919, 1), right = Signal(104729, -1);
  const Played p = PlayThroughCapture({left, right}, {-15, 15});
  ExpectHeard(p, left, right);
  EXPECT_TRUE(log.texts().empty());
}

// Centre goes to the centre speaker; folded down to stereo it reaches each side at -3 dB,
// the renderer's factor 724 / 1024 (0.70794576 * 1024, integer part).
TEST(VokoutCapture, MonoInTheCentreIsHeardAtMinus3DbOnBothSides) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  const std::vector<int16_t> mono = Signal(7919, -1);
  std::vector<int16_t> expected(kFrames);
  for (size_t n = 0; n < kFrames; ++n) expected[n] = static_cast<int16_t>((mono[n] * 724) >> 10);
  const Played p = PlayThroughCapture({mono}, {0});
  ExpectHeard(p, expected, expected);
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
