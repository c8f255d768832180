// Eight handles playing at once with the framework's threads running the servers, driven
// from the application's thread at random: nothing hangs, and every handle comes to rest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "codec/vok/vokdqd.h"
#include "runtime/dqrbf.h"
#include "engine_rig.h"
#include "codec/vem/vem_harness.h"

namespace {

using namespace enginetest;

// Real time the handles are driven at random.
constexpr auto kRandomPhase = std::chrono::seconds(30);
constexpr int kHandles = 8;

// Only this thread starts, stops and changes the handles, so `handles` and `endless` need no lock
// here. The random phase checks little itself; the verdict is each handle's state in the last
// loop.
TEST(VoktThreads, EightHandlesDrivenAtRandomWhileTheServersRun) {
  TempDir dir;
  struct File {
    std::string path;
    bool looped;
    bool vem;
  };
  std::vector<File> files = {
      {dir / "mono.vok", false, false},  {dir / "stereo.vok", false, false}, {dir / "loop.vok", true, false},
      {dir / "short.vok", true, false},  {dir / "tone.wav", false, false},   {dir / "speech.vem", false, true},
  };
  MakeVok(dir, files[0].path, 1, 30000, 22050, 0, 0);
  MakeVok(dir, files[1].path, 2, 60000, 44100, 0, 0);
  MakeVok(dir, files[2].path, 2, 80000, 44100, 10000, 70000);
  MakeVok(dir, files[3].path, 1, 6000, 22050, 1, 0);
  WriteTone(files[4].path, 2, 50000, 32000);
  {
    std::vector<int16_t> pcm(24000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), 24000);
    WriteBytes(files[5].path, vemtest::Encode(pcm));
  }

  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kNull;
  config.outputRate = 48000;
  qel::PlatSoundDevice* device = nullptr;
  ASSERT_EQ(qel::PlatSoundCreate(&config, &device), qel::kPlatSoundOk);
  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(device);
  VOKT_Init();
  ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
  VOKPC_SetupThread(nullptr);

  // The handles work inside these buffers, so no vector may be resized while a handle lives. They
  // go out of scope only after vokt_DestroyAll.
  std::vector<std::vector<uint8_t>> works(kHandles, std::vector<uint8_t>(kPlayerWork));
  std::vector<std::vector<uint8_t>> amps(kHandles, std::vector<uint8_t>(static_cast<size_t>(vokt_AmpWorkSize(2))));
  std::vector<std::vector<uint8_t>> vems(kHandles, std::vector<uint8_t>(VEMDQD_WORK_SIZE));
  vokt_obj* handles[kHandles] = {};
  // Must follow every start: a repeating source left marked false would not be stopped at the end,
  // and its handle would run into the deadline and fail.
  bool endless[kHandles] = {};  // a looped file or a seamless repetition
  for (int i = 0; i < kHandles; ++i) {
    handles[i] = vokt_Create(2, works[i].data(), kPlayerWork);
    ASSERT_NE(handles[i], nullptr);
    vokt_ConnectVem(handles[i], vems[i].data(), VEMDQD_WORK_SIZE);
    // Only even handles get amplitude work, so the vokt_GetAmplitude call below meets handles with
    // it and without it.
    if (i % 2 == 0) vokt_SetAmpWork(handles[i], amps[i].data(), static_cast<int32_t>(amps[i].size()));
    const File& file = files[static_cast<size_t>(i) % files.size()];
    endless[i] = file.looped;
    vokt_StartFname(handles[i], file.path.c_str());
  }

  // Printed so that a failing run's sequence of calls can be repeated by putting the seed in here;
  // the interleaving with the servers still differs from run to run.
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const auto until = std::chrono::steady_clock::now() + kRandomPhase;
  int64_t operations = 0;
  while (std::chrono::steady_clock::now() < until) {
    const int i = static_cast<int>(rng() % kHandles);
    vokt_obj* h = handles[i];
    // Two cases in ten start a file and two run the server; each of the others has one in ten.
    switch (rng() % 10) {
      case 0:
      case 1: {
        const File& file = files[rng() % files.size()];
        endless[i] = file.looped;
        vokt_StartFname(h, file.path.c_str());
        break;
      }
      case 2:
        vokt_Pause(h, static_cast<int32_t>(rng() % 2));
        break;
      case 3:
        // Transposes by -12 to 12 and -100 to 99. The cast comes before the subtraction because
        // rng() is unsigned and would wrap below zero.
        vokt_SetTranspose(h, static_cast<int32_t>(rng() % 25) - 12, static_cast<int32_t>(rng() % 200) - 100);
        break;
      case 4:
        vokt_Stop(h);
        break;
      case 5:
        vokt_SetOutVol(h, -static_cast<int32_t>(rng() % 300));
        vokt_SetOutPan(h, static_cast<int32_t>(rng() % 2), static_cast<int32_t>(rng() % 31) - 15);
        break;
      case 6: {
        int32_t count = 0, scale = 1;
        vokt_GetTime(h, &count, &scale);
        EXPECT_GT(scale, 0);
        vokt_GetAmplitude(h, 0);
        vokt_GetNumSmpl(h);
        break;
      }
      case 7:
        // mono.vok has no loop of its own, but this call repeats it, so the file's `looped` flag
        // does not apply.
        endless[i] = true;
        vokt_StartFnameLp(h, files[0].path.c_str());
        break;
      default:
        // Runs a server pass on this thread too, so it can coincide with one on the framework's
        // threads.
        VOKM_ExecServer();
        break;
    }
    ++operations;
    // 0 to 7 ms, so some calls follow each other with no pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
  }
  std::printf("%lld operations\n", static_cast<long long>(operations));

  // Everything comes to rest: endless sources are stopped, the others play to their end.
  for (int i = 0; i < kHandles; ++i) {
    // Case 2 may have left the handle paused, and a paused one would never play to its end.
    vokt_Pause(handles[i], 0);
    if (endless[i]) vokt_Stop(handles[i]);
  }
  // One deadline for all eight handles, not 60 seconds each. Once it has passed, the remaining
  // handles get a single look at their state.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < kHandles; ++i) {
    int32_t state = vokt_GetStat(handles[i]);
    // An error state is not rest: the loop waits it out until the deadline and the check below
    // fails.
    while (state != VOKT_STAT_END && state != VOKT_STAT_STOP && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      state = vokt_GetStat(handles[i]);
    }
    int32_t count = 0, scale = 1;
    vokt_GetTime(handles[i], &count, &scale);
    EXPECT_TRUE(state == VOKT_STAT_END || state == VOKT_STAT_STOP)
        << "handle " << i << " state " << state << " samples " << vokt_GetNumSmpl(handles[i]) << " rate "
        << vokt_GetSfreq(handles[i]) << " played " << count;
  }
  // The framework goes down before the handles it serves, and the device is released last.
  VOKPC_Shutdown();
  vokt_DestroyAll();
  VOKT_Finish();
  qel::PlatSoundRelease(device);
}

}  // namespace

namespace {

// A decoder that another thread runs on its own (a decode job, the seam analysis, the
// player's waveform reading) is not stepped by the engine's tick: two threads would step
// it at once. The engine's own handles play on meanwhile.
TEST(VoktThreads, TheTickLeavesADecoderItDoesNotOwnAlone) {
  TempDir dir;
  const std::string vok = dir / "tone.vok";
  MakeVok(dir, vok, 1, 30000, 22050, 0, 0);
  const Bytes stream = ReadBytes(vok);
  Rig rig(22050);
  vokt_obj* h = rig.Create();
  vokt_StartFname(h, vok.c_str());

  // Each buffer holds the ring plus the 64 extra bytes given to DQRBF_Create.
  std::vector<uint8_t> inMemory(65536 + 64), outMemory[2] = {std::vector<uint8_t>(16384 + 64),
                                                             std::vector<uint8_t>(16384 + 64)};
  DqHandle in = DQRBF_Create(inMemory.data(), 65536, 64);
  DqHandle outs[2] = {DQRBF_Create(outMemory[0].data(), 16384, 64), DQRBF_Create(outMemory[1].data(), 16384, 64)};
  ASSERT_NE(in, nullptr);
  DqChunk room{};
  DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(std::min<size_t>(stream.size(), 65536)), &room);
  ASSERT_NE(room.data, nullptr);
  // Copies room.len, the length actually granted, which may be less than was asked for.
  std::memcpy(room.data, stream.data(), static_cast<size_t>(room.len));
  DQ_PassChunk(in, DQ_LANE_DATA, &room);
  VokDecHandle* own = VOKDQD_Create(in, 2, outs);
  ASSERT_NE(own, nullptr);
  VOKDQD_Start(own);

  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING));
  // Further passes with the engine's handle already playing, so the tick has had every chance to
  // step the other decoder.
  rig.Run(20);
  // Its input already holds data, so a decoder still at the header with no samples was not
  // stepped, rather than starved.
  EXPECT_EQ(VOKDQD_GetStat(own), VOKDQD_STAT_HEADER);
  EXPECT_EQ(VOKDQD_GetDecodedSamples(own), 0u);
  // Its own thread steps it as ever.
  VOKDQD_ExecHandle(own);
  VOKDQD_ExecHandle(own);
  EXPECT_EQ(VOKDQD_GetStat(own), VOKDQD_STAT_DECODE);
  EXPECT_GT(VOKDQD_GetDecodedSamples(own), 0u);
  // The decoder goes before the joints it was created on.
  VOKDQD_Destroy(own);
  for (DqHandle joint : {in, outs[0], outs[1]}) DQ_Destroy(joint);
  // The engine's handle must still reach its end after the other decoder has come and gone.
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END));
  vokt_Destroy(h);
}

}  // namespace
