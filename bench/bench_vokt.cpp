// bench-deps: qel_playback qel_vok qel_vem qel_sound qel_audiofile qel_runtime qel_platform
// The playback engine under full load: 32 handles play looped stereo 44.1 kHz VOK streams
// for a minute of real time with the framework's threads running the servers, on the null
// sound back end. Reports the processor time per stream (process CPU time / wall time /
// 32) and the ticks in which a playing renderer played silence for want of input
// (starved ticks: a stream that could not keep up). QEL_BENCH_SECONDS shortens the run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/brok.h"
#include "codec/vok/vokrun.h"
#include "platform/sound.h"
#include "playback/vokpc.h"
#include "playback/vokt.h"

namespace {

constexpr int kStreams = 32;
constexpr int kDefaultSeconds = 60;
constexpr int32_t kRate = 44100;
constexpr int32_t kWork = VOKT_PLAYER_WORK_SIZE;  // what the player hands over

std::string MakeLoopedVok(const std::filesystem::path& dir) {
  const std::string wav = (dir / "src.wav").string();
  const std::string vok = (dir / "loop.vok").string();
  const int32_t frames = kRate * 8;
  BrokHandle h = BROK_CreateWrite(wav.c_str(), kRate, 2, 16, frames);
  for (int32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    BROK_WriteFrame(h, static_cast<int16_t>(9000 * std::sin(2 * M_PI * 220 * t)),
                    static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330 * t)));
  }
  BROK_Close(h);
  VokEncodeFile(wav.c_str(), vok.c_str(), kRate, frames - kRate, 1);
  return vok;
}

void BM_Play32LoopedStreams(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bench_vokt.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = pattern;
  const std::string vok = MakeLoopedVok(dir);
  const char* env = ::getenv("QEL_BENCH_SECONDS");
  const int seconds = env != nullptr ? std::max(1, std::atoi(env)) : kDefaultSeconds;

  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kNull;
  config.outputRate = 48000;
  qel::PlatSoundDevice* device = nullptr;
  qel::PlatSoundCreate(&config, &device);
  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(device);
  VOKT_Init();
  VOKPC_SetupFramework(0, nullptr);
  VOKPC_SetupThread(nullptr);

  std::vector<std::vector<uint8_t>> works(kStreams, std::vector<uint8_t>(kWork));
  std::vector<vokt_obj*> handles;
  for (auto _ : state) {
    for (int i = 0; i < kStreams; ++i) {
      handles.push_back(vokt_Create(2, works[static_cast<size_t>(i)].data(), kWork));
      vokt_StartFname(handles.back(), vok.c_str());
    }
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    int64_t starved = 0;
    int playing = 0;
    for (vokt_obj* h : handles) {
      starved += vokt_GetStarveTicks(h);
      playing += vokt_GetStat(h) == VOKT_STAT_PLAYING ? 1 : 0;
    }
    state.counters["cpu_per_stream_pct"] = 100.0 * cpu / wall / kStreams;
    state.counters["starved_ticks"] = static_cast<double>(starved);
    state.counters["playing"] = playing;
    state.counters["wall_s"] = wall;
  }
  VOKPC_Shutdown();
  vokt_DestroyAll();
  VOKT_Finish();
  qel::PlatSoundRelease(device);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_Play32LoopedStreams)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
