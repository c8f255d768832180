// The renderer as the player drives it, on the null device whose clock runs in real time:
// a decoder thread fills the inputs, the engine thread runs the server once per tick, and
// the window thread polls the played count and changes the volume meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "support/message_log.h"
#include "zebro_fixture.h"

namespace {

using namespace std::chrono_literals;
using zebrotest::Joint;

// Plays two joints to the end while three threads work at once, and checks that exactly the fed
// samples are counted as played and that the count never falls. The decoder raises fed when both
// inputs are complete; only then does the main loop ask for the drain, which lets the renderer
// reach PLAYED. Raising stop then ends the helper threads, and both are joined before the renderer
// is destroyed because the window thread polls it until then.
TEST(ZebroThreads, DecoderEngineAndWindowThreadsPlayEverythingOnce) {
  qeltest::MessageLog log;
  zebrotest::RingLibrary rings;
  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kNull;
  config.outputRate = 48000;
  qel::PlatSoundDevice* device = nullptr;
  ASSERT_EQ(qel::PlatSoundCreate(&config, &device), qel::kPlatSoundOk);
  ZEBRO_Init(device);
  qel::PlatSoundRelease(device);  // the renderer holds its own reference

  Joint joints[2];
  ZebroHandle h = nullptr;
  ASSERT_EQ(ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h), 0);
  DqHandle handles[2] = {joints[0].handle(), joints[1].handle()};
  ASSERT_EQ(ZEBRO_SetInputs(h, 2, handles, zebrotest::kThreshold), 0);
  ASSERT_EQ(ZEBRO_SetSfreq(h, 44100), 0);
  ASSERT_EQ(ZEBRO_SetSendLevel(h, 0, 0, 0.0), 0);
  ASSERT_EQ(ZEBRO_SetSendLevel(h, 1, 1, 0.0), 0);
  ASSERT_EQ(ZEBRO_Start(h), 0);

  // 33075 samples, about four times what a joint holds, so the decoder has to wait for the server
  // to make room.
  constexpr int32_t kTotal = 44100 * 3 / 4;  // samples per input
  std::atomic<bool> fed{false};
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    const unsigned seed = 77;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> half(0, 400);
    std::vector<int16_t> piece(801, 1000);
    int32_t done[2] = {0, 0};
    while ((done[0] < kTotal || done[1] < kTotal) && !stop) {
      bool moved = false;
      for (int j = 0; j < 2; ++j) {
        // Odd sizes from 1 to 801 samples, cut to what remains; a piece goes in whole or waits for
        // room.
        const int32_t n = std::min(2 * half(rng) + 1, kTotal - done[j]);
        if (n == 0 || n > joints[j].RoomSamples()) continue;
        joints[j].Feed(piece.data(), n);
        done[j] += n;
        moved = true;
      }
      if (!moved) std::this_thread::sleep_for(1ms);
    }
    fed = true;
  });
  std::atomic<int64_t> lastSeen{0};
  std::atomic<bool> backwards{false};
  std::thread window([&] {
    for (int i = 0; !stop; ++i) {
      const int64_t played = ZEBRO_GetPlayedFrames(h);
      if (played < lastSeen) backwards = true;
      lastSeen = played;
      ZEBRO_SetVolume(h, -(i % 20));
      std::this_thread::sleep_for(2ms);
    }
  });

  bool drainSet = false;
  // The sound lasts only 0.75 s; the limit turns a hang into a failed check.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ZEBRO_GetStat(h) != ZEBRO_STAT_PLAYED && std::chrono::steady_clock::now() < deadline) {
    if (fed && !drainSet) {
      ZEBRO_SetDrain(h);
      drainSet = true;
    }
    ZEBRO_ExecServer(h);
    // 16666 microseconds, so at most about 60 calls a second; the null device's clock does not
    // wait for them.
    std::this_thread::sleep_for(std::chrono::microseconds(1000000 / 60));
  }
  stop = true;
  decoder.join();
  window.join();

  EXPECT_EQ(ZEBRO_GetStat(h), ZEBRO_STAT_PLAYED);
  EXPECT_EQ(ZEBRO_GetPlayedFrames(h), kTotal);
  EXPECT_FALSE(backwards) << "the played count went back";
  EXPECT_EQ(joints[0].DataBytes(), 0);
  ZEBRO_Destroy(h);
  ZEBRO_Finish();
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
