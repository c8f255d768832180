// The stall watch: a file device that stops delivering reads in the middle of a file
// leaves the handle starved with its clock stopped; within 120 ticks of the engine's
// clock it ends in the error state, naming the file. It never fires while the handle is
// paused or its device stands, over the synchronous test device or the real file device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/byno.h"
#include "runtime/hob.h"
#include "runtime/qeltick.h"
#include "vunp_rig.h"

namespace {

using enginetest::TempDir;
using vunptest::Device;
using vunptest::VunpRig;

// A file device over the test device (kind 0) or the file device (kind 1) that, once
// `limit` reads were asked, accepts the next and never reports it done, until released.
template <int kind>
struct StallDevice {
  static inline std::atomic<int> reads{0};
  static inline std::atomic<int> limit{0};
  static inline std::atomic<bool> released{false};
  static inline std::atomic<void*> stuck{nullptr};

  static const char* Name() { return kind == 0 ? "STALLSYNC" : "STALLFILE"; }
  static const NufoDevIf* Base() { return kind == 0 ? enginetest::SyncFileDevice::Get() : BYNO_GetDevIf(); }
  static const NufoDevIf* Get() {
    static NufoDevIf table = [] {
      NufoDevIf t = *Base();
      t.reqRead = [](void* h, int32_t sectors, void* buf) {
        const int32_t accepted = Base()->reqRead(h, sectors, buf);
        if (accepted > 0 && ++reads > limit) stuck = h;
        return accepted;
      };
      t.getStat = [](void* h) {
        if (!released && h != nullptr && h == stuck.load()) return int32_t{NUFO_STAT_TRANSFERRING};
        return Base()->getStat(h);
      };
      return t;
    }();
    return &table;
  }
  // Reads stop after `after` reads; the returned name reads through the device.
  static std::string Arm(const std::string& path, int after) {
    static const bool added = [] {
      nuFoAddDev(Name(), &StallDevice::Get, nullptr);
      return true;
    }();
    (void)added;
    reads = 0;
    limit = after;
    released = false;
    stuck = nullptr;
    return std::string(Name()) + ":" + path;
  }
};

// Lets the stuck read finish when the row is over, so the handle can be destroyed.
template <int kind>
struct Release {
  ~Release() { StallDevice<kind>::released = true; }
};

int64_t Played(vunp_obj* h) {
  int64_t count = 0;
  int32_t scale = 0;
  VUNP_GetTime(h, &count, &scale);
  return count;
}

// The engine's tick with the device standing: the servers run, the capture device mixes
// nothing, so the renderer's play cursor stays where it is.
void TickWithoutDevice() {
  QELTICK_Advance(1);
  HOB_ExecAll();
}

enum class Pause { kNone, kUser, kDevice };

template <int kind>
void RunStall(Pause pause) {
  TempDir dir;
  // Five seconds of two tracks through a 64 KiB main buffer: many reads.
  const auto vun = vunptest::MakeVun({1, 2}, vunptest::kRate, {60000, 60000, 60000, 60000});
  const std::string path = dir / "stall.vun";
  enginetest::WriteBytes(path, vun.bytes);
  const std::string name = StallDevice<kind>::Arm(path, 4);
  VunpRig rig(kind == 0 ? Device::kSync : Device::kFile, 65536);
  Release<kind> release;
  vunp_obj* h = rig.handle();
  rig.Play(name);
  // A tick, then the reads that are not stuck collected (the file device takes its own
  // time, which a tick of this rig does not).
  auto tick = [&](bool device = true) {
    if (device) {
      rig.engine().Tick();
    } else {
      TickWithoutDevice();
    }
    vokstmf_obj* reader = qel::vunp::ReaderForTest(h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StallDevice<kind>::stuck.load() == nullptr &&
           (vokstmf_IsInFlight(reader) != 0 || vokstmf_IsOpening(reader) != 0) &&
           std::chrono::steady_clock::now() < deadline) {
      vokt_exec_fssvr(nullptr);
      std::this_thread::yield();
    }
  };
  ASSERT_TRUE([&] {
    for (int i = 0; i < 600 && VUNP_GetStat(h) != VUNP_STAT_PLAY; ++i) tick();
    return VUNP_GetStat(h) == VUNP_STAT_PLAY;
  }());
  // Play until the sound has stopped for 10 ticks: the reads have stopped and the
  // buffers ran dry.
  int64_t last = Played(h);
  int still = 0;
  for (int i = 0; i < 3000 && still < 10 && VUNP_GetStat(h) == VUNP_STAT_PLAY; ++i) {
    tick();
    const int64_t now = Played(h);
    still = now == last ? still + 1 : 0;
    last = now;
  }
  ASSERT_EQ(still, 10) << "the sound never stopped";
  EXPECT_NE(StallDevice<kind>::stuck.load(), nullptr);
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 240000);
  int waited = still;
  if (pause != Pause::kNone) {
    // Paused, or with the device standing, the handle waits as long as it is left so.
    if (pause == Pause::kUser) VUNP_Pause(h, 1);
    for (int i = 0; i < 600; ++i) tick(pause != Pause::kDevice);
    EXPECT_EQ(VUNP_GetStat(h), VUNP_STAT_PLAY);
    EXPECT_TRUE(rig.engine().messages().empty());
    if (pause == Pause::kUser) VUNP_Pause(h, 0);
    waited = 0;  // the count starts again
  }
  int ticks = 0;
  for (; ticks < 1000 && VUNP_GetStat(h) == VUNP_STAT_PLAY; ++ticks) {
    EXPECT_EQ(Played(h), last);
    tick();
  }
  EXPECT_EQ(VUNP_GetStat(h), VUNP_STAT_ERROR);
  // 120 ticks of the engine's clock, the ones that showed the stall counted too (one
  // more here: the watch looks at the position before the device's share of a tick,
  // this test after it).
  EXPECT_GE(waited + ticks, 120) << "waited " << waited << " then " << ticks;
  EXPECT_LE(waited + ticks, 121) << "waited " << waited << " then " << ticks;
  EXPECT_EQ(rig.engine().messages(), std::vector<std::string>{"E9081006 VUNP_ExecVsync: playback stalled " + name});
}

TEST(VunpStall, ReadsThatStopEndTheHandleWithinTheBound) {
  RunStall<0>(Pause::kNone);
  RunStall<1>(Pause::kNone);
}

TEST(VunpStall, NeverWhilePaused) {
  RunStall<0>(Pause::kUser);
  RunStall<1>(Pause::kUser);
}

TEST(VunpStall, NeverWhileTheDeviceStands) {
  RunStall<0>(Pause::kDevice);
  RunStall<1>(Pause::kDevice);
}

}  // namespace
