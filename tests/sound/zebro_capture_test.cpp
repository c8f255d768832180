// The renderer end to end on the capture device: what it plays is written to a WAV file,
// which must hold exactly the input; and what is heard when the input stops for a while.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "audiofile/brok.h"
#include "audiofile/brokcapture.h"
#include "support/message_log.h"
#include "support/test_system.h"
#include "zebro_fixture.h"

namespace {

namespace fs = std::filesystem;
using zebrotest::Joint;

constexpr double kSilenceDb = -96.3296;
constexpr int32_t kRate = 48000;
constexpr int64_t kBufferFrames = 24000;

class TempDir {
 public:
  TempDir() { path_ = qeltest::MakeScratchFolder("zebro_capture."); }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Feeds one channel of the signal in odd-sized pieces as room allows.
struct Feeder {
  Joint& joint;
  const std::vector<int16_t>& signal;
  size_t fed = 0;

  void TopUp(std::mt19937& rng) {
    std::uniform_int_distribution<int> half(0, 700);
    for (;;) {
      const int32_t piece = std::min<int32_t>(2 * half(rng) + 1, static_cast<int32_t>(signal.size() - fed));
      if (piece == 0 || piece > joint.RoomSamples()) return;
      joint.Feed(signal.data() + fed, piece);
      fed += static_cast<size_t>(piece);
    }
  }
  bool done() const { return fed == signal.size(); }
};

// Two inputs sent to front left and front right at 0 dB on stereo speakers, input at the
// capture's own rate: nothing is resampled or scaled, so the capture holds the input
// samples themselves. The caller turns the stereo speakers off again.
ZebroHandle StereoRenderer(Joint& left, Joint& right) {
  ZebroHandle h = nullptr;
  EXPECT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h), 0);
  DqHandle joints[2] = {left.handle(), right.handle()};
  EXPECT_EQ(ZEBRO_SetInputs(h, 2, joints, zebrotest::kThreshold), 0);
  EXPECT_EQ(ZEBRO_SetSfreq(h, kRate), 0);
  EXPECT_EQ(ZEBRO_SetVolume(h, 0.0), 0);
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(ZEBRO_SetSendLevel(h, 0, c, c == 0 ? 0.0 : kSilenceDb), 0);
    EXPECT_EQ(ZEBRO_SetSendLevel(h, 1, c, c == 1 ? 0.0 : kSilenceDb), 0);
  }
  vokt_SetSpeakerStereo(1);
  return h;
}

// A test signal that is never 0 and has no two neighbours alike.
int16_t LeftSample(size_t n) { return static_cast<int16_t>(1 + (n * 7919) % 32000); }
int16_t RightSample(size_t n) { return static_cast<int16_t>(-1 - static_cast<int64_t>((n * 104729) % 32000)); }

// Pan full left and full right, 0 dB, stereo speakers, input at the capture's own rate:
// nothing is resampled or scaled, so the file holds the input samples themselves. The
// signal is five and a half buffers long, so the writing wraps at the buffer's end five
// times, each time at a different point of a piece.
TEST(ZebroCapture, WavHoldsExactlyTheInputAcrossBufferWraps) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string wav = (dir.path() / "out.wav").string();

  const unsigned seed = 1215;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const size_t frames = static_cast<size_t>(kBufferFrames * 11 / 2 + 777);
  std::vector<int16_t> left(frames), right(frames);
  for (size_t n = 0; n < frames; ++n) {
    left[n] = LeftSample(n);
    right[n] = RightSample(n);
  }

  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kCapture;
  config.outputRate = kRate;
  ASSERT_TRUE(qel::BrokOpenCaptureSink(wav.c_str(), kRate, &config.sink));
  qel::PlatSoundDevice* device = nullptr;
  ASSERT_EQ(qel::PlatSoundCreate(&config, &device), qel::kPlatSoundOk);
  ZEBRO_Init(device);
  Joint jl, jr;
  ZebroHandle h = StereoRenderer(jl, jr);
  ASSERT_EQ(ZEBRO_Start(h), 0);

  Feeder fl{jl, left}, fr{jr, right};
  bool drainSet = false;
  int ticks = 0;
  for (; ticks < 1000 && ZEBRO_GetStat(h) != ZEBRO_STAT_PLAYED; ++ticks) {
    fl.TopUp(rng);
    fr.TopUp(rng);
    if (fl.done() && fr.done() && !drainSet) {
      ZEBRO_SetDrain(h);
      drainSet = true;
    }
    ASSERT_EQ(ZEBRO_ExecServer(h), 0);
    // Every tick so far played 800 frames, counted across the cursor's wraps.
    ASSERT_EQ(ZEBRO_GetPlayedFrames(h), std::min<int64_t>(ticks * kRate / 60, frames)) << "tick " << ticks;
    ASSERT_EQ(qel::PlatSoundAdvanceTick(device), qel::kPlatSoundOk);
  }
  EXPECT_EQ(ZEBRO_GetStat(h), ZEBRO_STAT_PLAYED);
  EXPECT_EQ(ZEBRO_GetPlayedFrames(h), static_cast<int64_t>(frames));
  ZEBRO_Destroy(h);
  vokt_SetSpeakerStereo(0);
  ZEBRO_Finish();
  EXPECT_EQ(qel::PlatSoundFinishCapture(device), qel::kPlatSoundOk);
  qel::PlatSoundRelease(device);

  BrokHandle in = BROK_OpenRead(wav.c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(BROK_GetSampleRate(in), kRate);
  EXPECT_EQ(BROK_GetNumChannels(in), 2);
  const int32_t total = BROK_GetNumSamples(in);
  EXPECT_EQ(total, ticks * kRate / 60);
  std::vector<int16_t> outL(static_cast<size_t>(total)), outR(static_cast<size_t>(total));
  for (int32_t i = 0; i < total; ++i) BROK_ReadFrame(in, &outL[i], &outR[i]);
  BROK_Close(in);

  size_t start = 0;
  while (start < outL.size() && outL[start] == 0 && outR[start] == 0) ++start;
  std::printf("sound starts at frame %zu of %d\n", start, total);
  ASSERT_GE(outL.size(), start + frames);
  size_t firstWrong = frames;
  for (size_t n = 0; n < frames; ++n) {
    if (outL[start + n] != left[n] || outR[start + n] != right[n]) {
      firstWrong = n;
      break;
    }
  }
  EXPECT_EQ(firstWrong, frames) << "input frame " << firstWrong << " at buffer offset "
                                << (firstWrong % kBufferFrames);
  size_t tailNoise = 0;
  for (size_t n = start + frames; n < outL.size(); ++n) tailNoise += (outL[n] != 0 || outR[n] != 0);
  EXPECT_EQ(tailNoise, 0u) << "sound after the input's end";
  EXPECT_TRUE(log.texts().empty());
}

// The input stops for 15 ticks mid-sound, long after the buffer first wrapped, so what
// the buffer held a lap before is sound too. One tick of input per tick keeps the renderer
// only a few ticks ahead, so the gap runs it dry. Heard: the sound up to the gap, then
// silence only, then the rest from the tick its input came back, to the end; the played
// count follows what was heard, tick by tick, and the end is noticed in the next tick.
TEST(ZebroCapture, InputGapIsHeardAsSilenceAndTheRestFollowsAtOnce) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  zebrotest::MemoryDevice device(kRate);
  ZEBRO_Init(device.get());
  Joint jl, jr;
  ZebroHandle h = StereoRenderer(jl, jr);
  ASSERT_EQ(ZEBRO_Start(h), 0);

  constexpr int32_t kTick = kRate / 60;
  constexpr int32_t kStartFrames = 4800;  // above the start threshold
  constexpr int kGapFrom = 45;
  constexpr int kResumeAt = kGapFrom + 15;
  constexpr size_t kFrames = 60000;
  constexpr size_t kBeforeGap = kStartFrames + (kGapFrom - 1) * kTick;
  static_assert(kBeforeGap > kBufferFrames && kBeforeGap < kFrames);
  size_t fed = 0;
  auto feed = [&](size_t n) {
    n = std::min({n, kFrames - fed, static_cast<size_t>(jl.RoomSamples())});
    std::vector<int16_t> l(n), r(n);
    for (size_t i = 0; i < n; ++i) {
      l[i] = LeftSample(fed + i);
      r[i] = RightSample(fed + i);
    }
    jl.Feed(l);
    jr.Feed(r);
    fed += n;
  };
  auto heardSoFar = [&] {
    const std::vector<int16_t>& out = device.frames();
    int64_t n = 0;
    for (size_t i = 0; i < out.size(); i += 2) n += (out[i] != 0 || out[i + 1] != 0);
    return n;
  };

  int playedOutAt = -1;
  bool drainSet = false;
  for (int tick = 0; tick < 200 && playedOutAt < 0; ++tick) {
    if (tick == 0) {
      feed(kStartFrames);
    } else if (tick < kGapFrom) {
      feed(kTick);
    } else if (tick >= kResumeAt) {
      feed(kFrames);  // as much as the joints take
    }
    if (fed == kFrames && !drainSet) {
      ZEBRO_SetDrain(h);
      drainSet = true;
    }
    ASSERT_EQ(ZEBRO_ExecServer(h), 0);
    if (ZEBRO_GetStat(h) == ZEBRO_STAT_PLAYED) playedOutAt = tick;
    ASSERT_EQ(qel::PlatSoundAdvanceTick(device.get()), qel::kPlatSoundOk);
    ASSERT_EQ(ZEBRO_GetPlayedFrames(h), heardSoFar()) << "tick " << tick;
  }
  ASSERT_GE(playedOutAt, 0);
  EXPECT_EQ(ZEBRO_GetPlayedFrames(h), static_cast<int64_t>(kFrames));
  const int64_t starveTicks = ZEBRO_GetStarveTicks(h);
  const int64_t starveFrames = zebrotest::ProbeOf(h).starveBytes / 12;
  ZEBRO_Destroy(h);
  vokt_SetSpeakerStereo(0);
  ZEBRO_Finish();

  const std::vector<int16_t>& out = device.frames();
  const size_t total = out.size() / 2;
  auto silent = [&](size_t i) { return out[2 * i] == 0 && out[2 * i + 1] == 0; };
  auto sameAs = [&](size_t i, size_t n) { return out[2 * i] == LeftSample(n) && out[2 * i + 1] == RightSample(n); };
  EXPECT_FALSE(silent(0)) << "the start plays in its own tick";
  size_t firstWrong = kBeforeGap;
  for (size_t n = 0; n < kBeforeGap && firstWrong == kBeforeGap; ++n) {
    if (!sameAs(n, n)) firstWrong = n;
  }
  ASSERT_EQ(firstWrong, kBeforeGap) << "before the gap";
  size_t resumed = kBeforeGap;
  while (resumed < total && silent(resumed)) ++resumed;
  std::printf("silence from frame %zu to %zu; input back at frame %d\n", kBeforeGap, resumed, kResumeAt * kTick);
  // Before the renderer clears what it played, the gap replays the buffer's last lap.
  EXPECT_GE(resumed, static_cast<size_t>(kResumeAt * kTick)) << "sound in the gap";
  EXPECT_LE(resumed, static_cast<size_t>((kResumeAt + 1) * kTick)) << "the rest comes late";
  const size_t rest = kFrames - kBeforeGap;
  ASSERT_GE(total, resumed + rest);
  firstWrong = rest;
  for (size_t n = 0; n < rest && firstWrong == rest; ++n) {
    if (!sameAs(resumed + n, kBeforeGap + n)) firstWrong = n;
  }
  EXPECT_EQ(firstWrong, rest) << "after the gap";
  size_t tailNoise = 0;
  for (size_t i = resumed + rest; i < total; ++i) tailNoise += !silent(i);
  EXPECT_EQ(tailNoise, 0u) << "sound after the end";
  // Played out in the tick after the one that played the last frame.
  EXPECT_EQ(playedOutAt, static_cast<int>((resumed + rest - 1) / kTick) + 1);
  // Starved: every tick that played any of the gap's silence.
  const int64_t gapTicks = static_cast<int64_t>((resumed - 1) / kTick - kBeforeGap / kTick + 1);
  EXPECT_EQ(starveTicks, gapTicks);
  EXPECT_EQ(starveFrames, static_cast<int64_t>(resumed - kBeforeGap));
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
