// Ticks the renderer had to play silence because its inputs ran dry, on a capture device
// and without a device: the same script of feeding and pausing gives the same counts.
// Input comes one tick at a time, so the renderer is only a few ticks ahead.
#include <gtest/gtest.h>

#include <vector>

#include "support/message_log.h"
#include "zebro_fixture.h"

namespace {

using zebrotest::Joint;

constexpr int32_t kRate = 48000;
constexpr int32_t kTick = kRate / 60;
constexpr int32_t kStartFrames = 4800;  // above the start threshold

struct Phase {
  int ticks;
  int32_t framesPerTick;
  bool paused;
};

struct Row {
  const char* what;
  std::vector<Phase> phases;  // then the drain, and ticks until played out
  int64_t starveTicks;
};

// A tick counts when its server call finds the renderer playing, neither paused nor
// drained, and silence played since the last call. 4800 frames are ahead when the input
// stops: they last the stopping tick and 4 more, so of 12 ticks without input the last 7
// play silence.
const Row kRows[] = {
    {"steady input, drained end", {{30, kTick, false}}, 0},
    // Input comes back with six ticks at once: played one tick per tick from then on.
    {"input gap", {{25, kTick, false}, {12, 0, false}, {1, 6 * kTick, false}, {10, kTick, false}}, 7},
    // The last silent tick is noticed in the tick that drains: the end's, not counted.
    {"input ends before the drain", {{25, kTick, false}, {12, 0, false}}, 6},
    {"paused over the gap", {{25, kTick, false}, {12, 0, true}, {10, kTick, false}}, 0},
    // Dry from the gap's sixth tick; the tick that pauses and the paused ones count nothing.
    {"paused once dry", {{25, kTick, false}, {8, 0, false}, {4, 0, true}, {10, kTick, false}}, 2},
    {"paused with input", {{25, kTick, false}, {6, kTick, true}, {10, kTick, false}}, 0},
};

struct ScriptRun {
  int64_t fed = 0;
  std::vector<int64_t> played;  // the played count after each tick
  std::vector<bool> paused;     // whether that tick was paused
  int drainTicks = -1;          // ticks from the drain to the played-out state
  int64_t playedAtEnd = -1;
  int64_t starveTicks = -1;
};

// The row's script on a capture device (device) or without one (null).
ScriptRun RunScript(const Row& row, zebrotest::MemoryDevice* device) {
  ScriptRun run;
  ZEBRO_Init(device != nullptr ? device->get() : nullptr);
  Joint a, b;
  ZebroHandle h = nullptr;
  EXPECT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h), 0);
  DqHandle joints[2] = {a.handle(), b.handle()};
  EXPECT_EQ(ZEBRO_SetInputs(h, 2, joints, zebrotest::kThreshold), 0);
  EXPECT_EQ(ZEBRO_SetSfreq(h, kRate), 0);
  EXPECT_EQ(ZEBRO_SetSendLevel(h, 0, 0, 0.0), 0);
  EXPECT_EQ(ZEBRO_SetSendLevel(h, 1, 1, 0.0), 0);
  auto feed = [&](int32_t frames) {
    a.Feed(std::vector<int16_t>(static_cast<size_t>(frames), 100));
    b.Feed(std::vector<int16_t>(static_cast<size_t>(frames), -100));
    run.fed += frames;
  };
  auto tick = [&](bool paused) {
    EXPECT_EQ(ZEBRO_ExecServer(h), 0);
    // Counted by the server: what the device played before it.
    run.played.push_back(ZEBRO_GetPlayedFrames(h));
    run.paused.push_back(paused);
    if (device != nullptr) {
      EXPECT_EQ(qel::PlatSoundAdvanceTick(device->get()), qel::kPlatSoundOk);
    }
  };
  feed(kStartFrames);
  EXPECT_EQ(ZEBRO_Start(h), 0);
  tick(false);
  EXPECT_EQ(ZEBRO_GetStat(h), ZEBRO_STAT_PLAY);
  for (const Phase& phase : row.phases) {
    for (int t = 0; t < phase.ticks; ++t) {
      ZEBRO_Pause(h, phase.paused ? 1 : 0);
      feed(phase.framesPerTick);
      tick(phase.paused);
    }
  }
  ZEBRO_Pause(h, 0);
  ZEBRO_SetDrain(h);
  for (int t = 1; t <= 20 && run.drainTicks < 0; ++t) {
    tick(false);
    if (ZEBRO_GetStat(h) == ZEBRO_STAT_PLAYED) run.drainTicks = t;
  }
  run.playedAtEnd = ZEBRO_GetPlayedFrames(h);
  run.starveTicks = ZEBRO_GetStarveTicks(h);
  ZEBRO_Destroy(h);
  ZEBRO_Finish();
  return run;
}

// Both renderers count the starved ticks alike. Without a device the renderer counts what
// a device would have played, tick by tick (it stops counting one tick sooner at a pause,
// where a device buffer stops only in the server), so it also plays out in the same tick.
TEST(ZebroStarve, CountsOnlyTicksThatRanDryWhilePlayingWithAndWithoutDevice) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  zebrotest::MemoryDevice device(kRate);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const ScriptRun withDevice = RunScript(row, &device);
    const ScriptRun without = RunScript(row, nullptr);
    for (const ScriptRun* run : {&withDevice, &without}) {
      SCOPED_TRACE(run == &withDevice ? "capture device" : "no device");
      EXPECT_EQ(run->starveTicks, row.starveTicks);
      EXPECT_GT(run->drainTicks, 0) << "never played out";
      EXPECT_EQ(run->playedAtEnd, run->fed);
      for (size_t t = 1; t < run->played.size(); ++t) {
        ASSERT_LE(run->played[t] - run->played[t - 1], kTick) << "tick " << t;
      }
    }
    ASSERT_EQ(without.played.size(), withDevice.played.size());
    for (size_t t = 0; t < without.played.size(); ++t) {
      if (!without.paused[t]) {
        ASSERT_EQ(without.played[t], withDevice.played[t]) << "tick " << t;
      }
    }
    EXPECT_EQ(without.drainTicks, withDevice.drainTicks);
  }
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
