// The renderer's handles, settings, messages and its clock without a device.
#include "sound/zebro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "zebro_fixture.h"

namespace {

using zebrotest::Joint;
using zebrotest::kThreshold;
using zebrotest::ProbeOf;

// Message expected from a call made while no start of the renderer is in force. The last test
// expects it twice around the NULL text, all three logged by a single ZEBRO_GetStat call.
constexpr const char* kBeforeInit = "The function has been executed before initialization (or after finalization).";

// Member order matters here: the log exists before anything that could report to it, and the ring
// library starts before the joints and ends after them, because members are destroyed in reverse.
// TearDown runs before that, so the renderer is gone while the joints it was given still exist.
class ZebroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEBRO_Init(nullptr);
    ASSERT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h_), 0);
    DqHandle joints[2] = {a_.handle(), b_.handle()};
    ASSERT_EQ(ZEBRO_SetInputs(h_, 2, joints, kThreshold), 0);
  }
  void TearDown() override {
    // Null when a test has already ended the renderer itself, as the last one does.
    if (h_ != nullptr) ZEBRO_Destroy(h_);
    ZEBRO_Finish();
  }
  // ASSERT_EQ in a helper leaves only the helper, so after a failed call the test body still runs
  // on.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(ZEBRO_ExecServer(h_), 0);
  }

  qeltest::MessageLog log_;
  zebrotest::RingLibrary rings_;
  Joint a_, b_;
  ZebroHandle h_ = nullptr;
};

// The floor lies between -96.3296 dB, which gives exactly 0 and leaves the output unused, and -96
// dB, which still gives about 1.6e-5 and marks it used. Above 0 dB the level stays at 1.0, and NaN
// counts as silence.
TEST_F(ZebroTest, SendLevelsFromDb) {
  struct Case {
    double db;
    float level;  // < 0: expect 10^(dB/20) within float precision
    int used;
  };
  const Case cases[] = {
      {-100.0, 0.0f, 0},     {-96.3296, 0.0f, 0}, {-96.0, -1.0f, 1}, {-6.0206, -1.0f, 1},
      {20.0 * std::log10(0.5), 0.5f, 1}, {0.0, 1.0f, 1}, {3.0, 1.0f, 1}, {NAN, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    ZebroHandle h = nullptr;
    // A new renderer for each case: used marks left by an earlier case would otherwise hide a
    // wrong result.
    ASSERT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h), 0);
    ASSERT_EQ(ZEBRO_SetSendLevel(h, 7, 4, c.db), 0);
    const qel::zebro::Probe p = ProbeOf(h);
    if (c.level >= 0.0f) {
      EXPECT_EQ(p.send[7][4], c.level);
    } else {
      EXPECT_NEAR(p.send[7][4], std::pow(10.0, c.db / 20.0), 1e-7);
    }
    EXPECT_EQ(p.outputUsed[4], c.used);
    EXPECT_EQ(p.outputUsed[0] + p.outputUsed[1] + p.outputUsed[2] + p.outputUsed[3] + p.outputUsed[5], 0);
    ZEBRO_Destroy(h);
  }
  EXPECT_TRUE(log_.texts().empty());
}

// The frequency is rate * 2^octaves, cut to a whole number and held within 100 to 200000 Hz. One
// semitone above 44100 is 46722.3, giving 46722; 150 Hz an octave down would be 75, giving 100. At
// -8.78 octaves the result is about 100.3, so it reaches 100 without the clamp. NaN ends at the
// lower limit.
TEST_F(ZebroTest, FrequencyFromPitchAndRateIsClamped) {
  struct Case {
    int32_t rate;
    float octaves;
    int32_t hz;
  };
  const Case cases[] = {
      {44100, 1.0f, 88200},   {44100, 0.0f, 44100},       {44100, -1.0f, 22050},  {44100, 1.0f / 12, 46722},
      {100000, 1.0f, 200000}, {48000, 2.1f, 200000},      {44100, 3.0f, 200000},  {150, -1.0f, 100},
      {44100, -9.0f, 100},    {44100, -8.78f, 100},       {44100, NAN, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.octaves << " octaves");
    ASSERT_EQ(ZEBRO_SetPitch(h_, c.octaves), 0);
    // The rate is set after the pitch, so this call has to work the stored pitch into the
    // frequency. ZEBRO_GetSfreq still returns the plain rate, without pitch or clamp.
    ASSERT_EQ(ZEBRO_SetSfreq(h_, c.rate), 0);
    EXPECT_EQ(ProbeOf(h_).frequency, c.hz);
    EXPECT_EQ(ZEBRO_GetSfreq(h_), c.rate);
  }
  ASSERT_EQ(ZEBRO_SetPitch(h_, 0.25f), 0);
  EXPECT_EQ(ZEBRO_GetPitch(h_), 0.25f);
}

// The range is -100 to 0 dB, and NaN falls to the bottom. Rounding goes to the nearest hundredth:
// -0.004 dB is -0.4 hundredths and becomes 0, while -0.006 dB is -0.6 and becomes -1.
TEST_F(ZebroTest, VolumeInHundredthsOfDbIsClamped) {
  struct Case {
    double db;
    int32_t hundredths;
  };
  const Case cases[] = {{3.0, 0},        {0.0, 0},           {-0.004, 0},       {-0.006, -1},     {-6.0, -600},
                        {-99.99, -9999}, {-100.0, -10000},   {-120.0, -10000},  {NAN, -10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    ASSERT_EQ(ZEBRO_SetVolume(h_, c.db), 0);
    EXPECT_EQ(std::lround(ProbeOf(h_).volumeDb * 100.0), c.hundredths);
  }
}

// Frames played after `ticks` server calls while input keeps coming: one 1/60 s tick per
// call, the fraction of a rate not divisible by 60 carried to the next tick.
TEST_F(ZebroTest, WithoutDeviceOneTickOfFramesPerServerCall) {
  struct Case {
    int32_t rate;
    int ticks;
    int64_t frames;
  };
  // 22050 / 60 is 367.5, so the first tick plays 367 frames and the second 368, together 735;
  // after 60 ticks the sum is exactly 22050.
  const Case cases[] = {{44100, 1, 735}, {44100, 4, 2940},    {48000, 3, 2400},
                        {22050, 1, 367}, {22050, 2, 735},     {22050, 60, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.ticks << " ticks");
    // Stopping and emptying both joints keeps the last case's input out of this one; the played
    // count must begin again at 0 after the start.
    ZEBRO_Stop(h_);
    DQ_Clear(a_.handle());
    DQ_Clear(b_.handle());
    ASSERT_EQ(ZEBRO_SetSfreq(h_, c.rate), 0);
    a_.FillWith(100);
    b_.FillWith(-100);
    ASSERT_EQ(ZEBRO_Start(h_), 0);
    Tick();  // starts
    ASSERT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY);
    EXPECT_EQ(ZEBRO_GetPlayedFrames(h_), 0);
    for (int t = 0; t < c.ticks; ++t) {
      // Topping up before every call keeps the inputs from running dry, which would hold the count
      // below the nominal rate.
      a_.FillWith(100);
      b_.FillWith(-100);
      Tick();
    }
    EXPECT_EQ(ZEBRO_GetPlayedFrames(h_), c.frames);
  }
}

TEST_F(ZebroTest, WithoutDevicePausedTicksCountNothingAndDrainedInputEndsInState3) {
  ASSERT_EQ(ZEBRO_SetSfreq(h_, 44100), 0);
  a_.FillWith(1);
  b_.FillWith(2);
  ASSERT_EQ(ZEBRO_Start(h_), 0);
  Tick();
  ASSERT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY);
  EXPECT_EQ(a_.DataBytes(), 0);  // 8192 frames taken at once: less than one buffer
  for (int t = 1; t <= 5; ++t) {
    Tick();
    EXPECT_EQ(ZEBRO_GetPlayedFrames(h_), 735 * t);
  }
  ZEBRO_Pause(h_, 1);
  Tick(3);
  EXPECT_EQ(ZEBRO_GetPlayedFrames(h_), 735 * 5);
  ZEBRO_Pause(h_, 0);
  // Draining tells the renderer that no more input comes, so it can reach the played-out state.
  // After 11 counted ticks 8085 frames are played, still short of 8192; the twelfth would make
  // 8820 and is cut to 8192.
  ZEBRO_SetDrain(h_);
  // 8192 frames written: played out once 735 * t reaches it, at t = 12.
  for (int t = 6; t < 12; ++t) {
    Tick();
    ASSERT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY) << "tick " << t;
  }
  Tick();
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAYED);
  EXPECT_EQ(ZEBRO_GetPlayedFrames(h_), 8192);  // never more than was written
  ZEBRO_Stop(h_);
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_STOP);
}

// Input is taken only as far as one buffer ahead of what was played, as a device buffer
// would take it.
TEST_F(ZebroTest, WithoutDeviceInputDrainsAtTheNominalRate) {
  ASSERT_EQ(ZEBRO_SetSfreq(h_, 48000), 0);
  ASSERT_EQ(ZEBRO_Start(h_), 0);
  int64_t fed = 0;
  for (int t = 0; t < 120; ++t) {
    // The room is read before filling, since FillWith adds exactly that many samples; the sum is
    // thus all that ever went into this joint.
    fed += a_.RoomSamples();
    a_.FillWith(5);
    b_.FillWith(5);
    Tick();
    const qel::zebro::Probe p = ProbeOf(h_);
    // Written minus played is what lies ahead in the buffer, and it may never exceed the buffer's
    // size.
    ASSERT_LE(p.writtenBytes - p.playedBytes, p.bufferBytes) << "tick " << t;
  }
  // What was fed minus what still waits in the joint is what the renderer took; a sample has 2
  // bytes. The first of the 120 calls only starts playback, so 119 of them play 800 frames each.
  const int64_t taken = fed - a_.DataBytes() / 2;
  EXPECT_EQ(taken, 24000 + 119 * 800);  // one buffer plus what 119 ticks played
}

TEST_F(ZebroTest, PausedRendererNeverStartsWithoutDevice) {
  ZEBRO_Pause(h_, 1);
  ASSERT_EQ(ZEBRO_Start(h_), 0);
  a_.FillWith(3);
  b_.FillWith(3);
  // With full joints and the drain set, nothing but the pause can hold the start back.
  ZEBRO_SetDrain(h_);
  Tick(100);
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_WAIT);
  EXPECT_EQ(ZEBRO_GetPlayedFrames(h_), 0);
  EXPECT_EQ(a_.DataBytes(), zebrotest::kRingBytes);  // nothing taken
}

// A muted input neither holds the start back nor loses its data (a mono track's unused
// second joint stays empty).
TEST_F(ZebroTest, MutedInputIsSkipped) {
  ASSERT_EQ(ZEBRO_MuteInput(h_, 1, 1), 0);
  a_.FillWith(9);
  std::vector<int16_t> few(10, 4);
  // 10 samples are 20 bytes, far below the threshold, so this input would block the start if it
  // were not muted.
  b_.Feed(few);
  ASSERT_EQ(ZEBRO_Start(h_), 0);
  Tick();
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY);
  EXPECT_EQ(a_.DataBytes(), 0);
  EXPECT_EQ(b_.DataBytes(), 20);
}

TEST_F(ZebroTest, StartWaitsForTheThresholdOnEveryInput) {
  a_.FillWith(1);
  // 4111 samples are 8222 bytes, one sample short of the 8224 byte threshold. The single sample
  // fed later meets it exactly, which must be enough.
  b_.Feed(std::vector<int16_t>(kThreshold / 2 - 1, 1));
  ASSERT_EQ(ZEBRO_Start(h_), 0);
  Tick(3);
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_WAIT);
  b_.Feed(std::vector<int16_t>(1, 1));
  Tick();
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY);
}

// Inputs whose data runs over the ring's end hold the threshold in two pieces: they start
// all the same (a full ring could never give it in one, and would wait for ever).
TEST_F(ZebroTest, StartCountsInputThatWrapsTheRing) {
  for (Joint* j : {&a_, &b_}) {
    j->FillWith(0);
    DqChunk old{};
    // Taking 15384 of the 16384 bytes and handing them back as free room moves the start of the
    // data forward; the refill then has to continue at the ring's beginning.
    DQ_TakeChunk(j->handle(), DQ_LANE_DATA, zebrotest::kRingBytes - 1000, &old);
    DQ_PassChunk(j->handle(), DQ_LANE_FREE, &old);
    j->FillWith(1);  // the data now starts 1000 bytes before the ring's end
  }
  ASSERT_EQ(ZEBRO_Start(h_), 0);
  Tick();
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_PLAY);
}

TEST_F(ZebroTest, FaultsReportTheirTextsAndChangeNothing) {
  ZebroHandle gone = nullptr;
  ASSERT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &gone), 0);
  ASSERT_EQ(ZEBRO_Destroy(gone), 0);
  // Its address is neither null nor a handle from ZEBRO_Create, so the call must be refused as
  // invalid.
  int foreign = 0;
  DqHandle joints[1] = {a_.handle()};
  struct Case {
    const char* what;
    int32_t result;
    const char* text;
  };
  // The calls run while this array is being initialised. A braced list is evaluated from left to
  // right, so the n-th logged text belongs to the n-th row, and every row must log exactly one.
  const Case cases[] = {
      {"null start", ZEBRO_Start(nullptr), "NULL pointer is passed."},
      {"null stat", ZEBRO_GetStat(nullptr), "NULL pointer is passed."},
      {"destroyed", ZEBRO_Stop(gone), "Invalid handle is passed."},
      {"foreign", ZEBRO_SetDrain(reinterpret_cast<ZebroHandle>(&foreign)), "Invalid handle is passed."},
      {"create null out", ZEBRO_Create(ZEBRO_BUFTYPE_6CH, nullptr), "NULL pointer is passed."},
      {"create type 2", ZEBRO_Create(2, &gone), "Illegal parameter is passed."},
      {"inputs 0", ZEBRO_SetInputs(h_, 0, joints, 1), "The number of inputs is out of range."},
      {"inputs 33", ZEBRO_SetInputs(h_, 33, joints, 1), "The number of inputs is out of range."},
      {"num inputs 0", ZEBRO_SetNumInputs(h_, 0), "Illegal parameter is passed."},
      {"num inputs 33", ZEBRO_SetNumInputs(h_, 33), "Illegal parameter is passed."},
      {"send input 32", ZEBRO_SetSendLevel(h_, 32, 0, 0.0), "The number of inputs is out of range."},
      {"send input -1", ZEBRO_SetSendLevel(h_, -1, 0, 0.0), "The number of inputs is out of range."},
      {"send output 6", ZEBRO_SetSendLevel(h_, 0, 6, 0.0), "The number of channels is out of range."},
      {"mute 32", ZEBRO_MuteInput(h_, 32, 1), "The number of inputs is out of range."},
      {"rate 0", ZEBRO_SetSfreq(h_, 0), "Illegal parameter is passed."},
  };
  const std::vector<std::string> texts = log_.texts();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, -1) << cases[i].what;
    EXPECT_EQ(texts[i], cases[i].text) << cases[i].what;
  }
  EXPECT_EQ(ZEBRO_GetPlayedFrames(nullptr), -1);
  // The refused calls must leave no trace: output 0 is still unused although rejected send levels
  // named it at 0 dB, and the rate is still the 48000 that a new renderer has.
  const qel::zebro::Probe p = ProbeOf(h_);
  EXPECT_EQ(p.outputUsed[0], 0);
  EXPECT_EQ(p.frequency, 48000);
  EXPECT_EQ(ZEBRO_GetSfreq(h_), 48000);
}

TEST_F(ZebroTest, CountedStartsAndCallsOutsideThem) {
  ZEBRO_Init(nullptr);  // a second user
  ZEBRO_Finish();
  EXPECT_EQ(ZEBRO_GetStat(h_), ZEBRO_STAT_STOP);  // still started
  EXPECT_TRUE(log_.texts().empty());

  // Starts are counted: SetUp made one and the second user another, so this end brings the count
  // to zero. The handle is dead from here on and is cleared so that TearDown does not destroy it
  // again.
  ZEBRO_Finish();  // the last end destroys the renderer left alive
  h_ = nullptr;
  ZebroHandle h = nullptr;
  log_.clear();
  EXPECT_EQ(ZEBRO_GetStat(h), -1);
  std::vector<std::string> expected = {kBeforeInit, "NULL pointer is passed.", kBeforeInit};
  EXPECT_EQ(log_.texts(), expected);
  ZEBRO_Init(nullptr);  // for TearDown
}

}  // namespace
