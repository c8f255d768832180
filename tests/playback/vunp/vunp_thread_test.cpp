// The interleaved player on the framework's own threads (vsync, file system, idle) while
// the application thread calls into it: it plays to the end, stops and restarts without
// waiting for ever, under the engine lock's order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "playback/engine_rig.h"
#include "playback/vokpc.h"
#include "playback/vunp.h"
#include "support/message_log.h"
#include "vunp_fixture.h"

namespace {

// Polls until the handle reaches the state or the time is up, calling the queries the
// player calls from its timer meanwhile.
bool WaitFor(vunp_obj* h, int32_t state, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (VUNP_GetStat(h) == state) return true;
    int64_t count = 0;
    int32_t scale = 0;
    VUNP_GetTime(h, &count, &scale);
    vunp_GetAmplitude(h, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return VUNP_GetStat(h) == state;
}

TEST(VunpThreads, PlaysStopsAndRestartsOnTheFrameworkThreads) {
  enginetest::TempDir dir;
  const auto vun = vunptest::MakeVun({1, 2}, 48000, {4800, 4800});
  const std::string path = dir / "threads.vun";
  enginetest::WriteBytes(path, vun.bytes);

  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(nullptr);  // the renderer plays at the nominal rate without a device
  VOKPC_SetupFramework(0, nullptr);
  VUNP_Init();
  std::vector<uint8_t> work(static_cast<size_t>(VUNP_GetWorkSize(2, 2, 65536)));
  vunp_obj* h = VUNP_Create(2, 2, work.data(), static_cast<int32_t>(work.size()));
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> meters(static_cast<size_t>(vunp_AmpWorkSize(2, 2)));
  vunp_SetAmpWork(h, meters.data(), static_cast<int32_t>(meters.size()));

  VUNP_StartFname(h, path.c_str(), nullptr);
  EXPECT_TRUE(WaitFor(h, VUNP_STAT_PLAY, std::chrono::seconds(10)));
  VUNP_Stop(h);
  EXPECT_EQ(VUNP_GetStat(h), VUNP_STAT_STOP);
  VUNP_StartFname(h, path.c_str(), nullptr);
  EXPECT_TRUE(WaitFor(h, VUNP_STAT_END, std::chrono::seconds(20)));
  int64_t count = 0;
  int32_t scale = 0;
  VUNP_GetTime(h, &count, &scale);
  EXPECT_EQ(count, 9600);
  EXPECT_EQ(scale, 48000);

  // Destroyed while the threads run on.
  VUNP_StartFname(h, path.c_str(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  VUNP_Destroy(h);
  VOKPC_Shutdown();
  VUNP_Finish();
}

// On the framework's threads, with the file device, a file of phrases shorter than a tick
// plays to its end at its own pace: no stall is seen where there is none.
TEST(VunpThreads, ShortPhrasesPlayToTheEndWithoutAMessage) {
  enginetest::TempDir dir;
  const auto vun = vunptest::MakeVun({1, 2}, 48000, std::vector<uint32_t>(120, 400));
  const std::string path = dir / "short.vun";
  enginetest::WriteBytes(path, vun.bytes);
  qeltest::MessageLog log;

  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(nullptr);
  VOKPC_SetupFramework(0, nullptr);
  VUNP_Init();
  std::vector<uint8_t> work(static_cast<size_t>(VUNP_GetWorkSize(2, 2, 65536)));
  std::vector<uint8_t> phrases(64 + 16 * 128);
  vunp_obj* h = VUNP_Create(2, 2, work.data(), static_cast<int32_t>(work.size()));
  ASSERT_NE(h, nullptr);
  VUNP_SetPhraseWork(h, phrases.data(), static_cast<int32_t>(phrases.size()));
  VUNP_StartFname(h, path.c_str(), nullptr);
  EXPECT_TRUE(WaitFor(h, VUNP_STAT_END, std::chrono::seconds(30)));
  int64_t count = 0;
  int32_t scale = 0;
  VUNP_GetTime(h, &count, &scale);
  EXPECT_EQ(count, 120 * 400);
  VUNP_Destroy(h);
  VOKPC_Shutdown();
  VUNP_Finish();
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
}

}  // namespace
