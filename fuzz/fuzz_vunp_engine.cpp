// fuzz-deps: qel_playback qel_vun qel_sound qel_runtime qel_platform
// Plays arbitrary bytes as a file on an interleaved handle the size the player makes, in
// the single-thread framework over a capture device, read through the memory-file
// device. Whatever the bytes, the handle reaches its end or its error state within
// 120 + 60 x (the samples the bytes can hold) / (the file's rate, at least 100) ticks,
// never through the stall watch (that would be a wait left unmended), and never plays
// more than the bytes can hold.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "platform/sound.h"
#include "playback/vokpc.h"
#include "playback/vokstmf.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "playback/vunp.h"
#include "playback/vunp_hooks.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"
#include "vun/vunfmt.h"

namespace {

// The player's work areas: 16 tracks of 2 channels, a phrase table of 512 records.
constexpr int32_t kWork = 2333696;
constexpr int32_t kPhraseWork = 8256;
constexpr const char* kStalled = "E9081006 VUNP_ExecVsync: playback stalled";

bool g_stalled = false;

class Engine {
 public:
  Engine() : work_(kWork), phrases_(kPhraseWork) {
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kCapture;
    config.outputRate = 48000;
    config.sink.write = [](void*, const int16_t*, int32_t) { return 0; };
    config.sink.close = [](void*) { return 0; };
    if (qel::PlatSoundCreate(&config, &device_) != qel::kPlatSoundOk) std::abort();
    VOKPC_SetupFileSystem(nullptr);
    VOKPC_SetupSound(device_);
    VOKPC_SetupFramework(1, nullptr);
    VOKT_Init();
    VUNP_Init();
    QELERR_SetCallback(
        [](void*, const char* text) {
          if (std::strncmp(text, kStalled, std::strlen(kStalled)) == 0) g_stalled = true;
        },
        nullptr);
    handle_ = VUNP_Create(16, 2, work_.data(), kWork);
    if (handle_ == nullptr) std::abort();
    VUNP_SetPhraseWork(handle_, phrases_.data(), kPhraseWork);
  }
  ~Engine() {
    VUNP_Destroy(handle_);
    QELERR_SetCallback(nullptr, nullptr);
    VOKPC_Shutdown();
    VUNP_Finish();
    VOKT_Finish();
    qel::PlatSoundRelease(device_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  vunp_obj* handle() const { return handle_; }

 private:
  qel::PlatSoundDevice* device_ = nullptr;
  std::vector<uint8_t> work_;
  std::vector<uint8_t> phrases_;
  vunp_obj* handle_ = nullptr;
};

// The rate the file's header names for its sound (track 0's, or the VOK stream's).
uint32_t RateOf(const uint8_t* data, size_t size) {
  static VunLayout layout;
  if (size >= VUN_HEADER_BYTES && std::memcmp(data, "VUNF", 4) == 0) {
    return VUN_ParseHeader(data, static_cast<int32_t>(size), &layout) == 0 && layout.numTracks > 0
               ? layout.tracks[0].rate
               : 0;
  }
  return size >= 12 && data[0] == 0x80 && data[1] == 0x00 ? qel::LoadBe32(data + 8) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  if (size == 0 || size > (1u << 24)) return 0;
  const std::vector<uint8_t> block(data, data + size);
  char name[QOTA_NAME_SIZE] = {};
  if (QOTA_RegisterBlock(block.data(), static_cast<uint32_t>(size), name) != 1) std::abort();

  // Every 32 samples take at least one 18-byte frame.
  const int64_t holds = static_cast<int64_t>(size) / 18 * 32;
  const int64_t rate = std::clamp<int64_t>(RateOf(data, size), 100, 200000);
  const int64_t bound = 120 + 60 * holds / rate;

  vunp_obj* h = engine.handle();
  g_stalled = false;
  VUNP_StartFname(h, ("MFS:" + std::string(name)).c_str(), nullptr);
  int64_t ticks = 0;
  int64_t played = 0;
  for (; ticks < bound; ++ticks) {
    const int32_t state = VUNP_GetStat(h);
    if (state == VUNP_STAT_END || state == VUNP_STAT_ERROR) break;
    VOKM_ExecServer();
    int32_t scale = 0;
    VUNP_GetTime(h, &played, &scale);
    if (played > holds) {
      std::fprintf(stderr, "played %lld frames of a file that holds at most %lld\n", static_cast<long long>(played),
                   static_cast<long long>(holds));
      std::abort();
    }
  }
  const int32_t state = VUNP_GetStat(h);
  if (state != VUNP_STAT_END && state != VUNP_STAT_ERROR) {
    std::fprintf(stderr, "state %d after %lld ticks\n", state, static_cast<long long>(ticks));
    std::abort();
  }
  if (g_stalled) {
    std::fprintf(stderr, "the stall watch ended the handle\n");
    std::abort();
  }
  // The reader lets go of the memory file before its block goes.
  VUNP_Stop(h);
  vokstmf_Release(qel::vunp::Reader(h));
  vokt_exec_fssvr(nullptr);
  QOTA_UnregisterBlock(block.data());
  return 0;
}
