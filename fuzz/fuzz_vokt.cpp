// fuzz-deps: qel_playback qel_vem qel_vok qel_audiofile qel_sound qel_runtime qel_platform
// Plays each input as one stream file (VOK, VEM, WAV, AIFF: its first bytes decide, as
// the decoder's) on a two-channel playback handle set up as the player sets up its own,
// in the single-thread framework over a capture device, and asserts that the handle comes
// to rest (end, stop or error) within a bound set by what the file can hold: a handle
// that plays on for ever, or waits for ever, is a hang the player would show as a file
// that never ends.
//
// The last byte of the input also picks the play options (so every input is still a file
// any player can be given): bits 0..4, taken modulo 25, a transpose of -12..+12 semitones
// (0 stays untransposed), bit 6 the file device (memory file, or the real file device over
// a temporary file with every request awaited), bit 7 how a looped stream is left after its
// third pass (the loop switched off, so it plays out, or a stop).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "codec/vok/vokb.h"
#include "platform/sound.h"
#include "playback/vokpc.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "runtime/byno.h"
#include "runtime/nufo.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"
#include "tests/support/awaited_file_device.h"

namespace {

constexpr int32_t kHandleWork = VOKT_PLAYER_WORK_SIZE;  // what the player hands over for two channels
constexpr int32_t kVemWork = 8192;
constexpr int32_t kLoopPasses = 3;
// A VEM frame is at least its 4-byte header and the allocation bits of 30 subbands.
constexpr int64_t kVemMinFrameBytes = 14;
constexpr int64_t kVemFrameSamples = 1152;

alignas(64) uint8_t g_handleWork[kHandleWork];
alignas(64) uint8_t g_vemWork[kVemWork];
uint8_t* g_ampWork = nullptr;
int32_t g_ampWorkSize = 0;
const uint8_t kEmptyBlock[1] = {0};

void IgnoreText(void*, const char*) {}

// The file device with each open and read finished before its request returns, so a
// tick never finds a read still on its way and the tick bound measures the engine alone.
// A request that does not finish within a minute of real time is a hang of the device.
using qeltest::AwaitedFileDevice;

struct Facts {
  int32_t kind = -1;
  int32_t channels = 0;
  int32_t rate = 0;
  int64_t holds = 0;  // samples per channel the file can hold
  bool looped = false;
};

// What the header claims, and how many samples the bytes after it can hold at most. The
// decoder sees the file as the devices deliver it, in whole sectors (the last one filled
// up with zeros), and drops zero bytes before a header in pairs.
Facts Inspect(const uint8_t* data, size_t size) {
  Facts f;
  constexpr size_t kSector = 2048;
  const size_t delivered = (size + kSector - 1) / kSector * kSector;
  size_t zeros = 0;
  while (zeros < size && data[zeros] == 0) ++zeros;
  if (zeros < size && (zeros & 1) != 0) return f;
  if (zeros == size) return f;
  // The header lies within 64 KiB of its start (its length is a 16-bit field).
  std::vector<uint8_t> head(std::min<size_t>(delivered - zeros, 70000), 0);
  std::memcpy(head.data(), data + zeros, std::min(head.size(), size - zeros));
  VokbHandle h{};
  VOKB_Reset(&h);
  h.vemAttached = 1;
  const int32_t headerBytes = VOKB_DecodeHeader(&h, head.data(), static_cast<int32_t>(head.size()));
  if (headerBytes <= 0) return f;
  f.kind = h.kind;
  f.channels = h.channels;
  f.rate = static_cast<int32_t>(std::min<uint32_t>(h.sampleRate, INT32_MAX));
  const int64_t after = std::max<int64_t>(0, static_cast<int64_t>(delivered - zeros) - headerBytes);
  const int64_t channels = std::max(1, h.channels);
  if (h.kind == VOKB_KIND_VOK) {
    const int64_t frameBytes = std::max(1, h.blockSize) * channels;
    f.holds = after / frameBytes * std::max(1, h.samplesPerBlock);
    f.looped = h.loopCount == 1;
  } else if (h.kind == VOKB_KIND_VEM) {
    f.holds = (after / kVemMinFrameBytes + 2) * kVemFrameSamples;
  } else {
    f.holds = after / std::max(1, h.blockSize);
  }
  f.holds = std::min<int64_t>(f.holds, h.totalSamples);
  return f;
}

const char* StateName(int32_t state) {
  static const char* const kNames[] = {"STOP", "DECINFO", "FILL", "PLAYING", "DRAIN", "END", "ERROR"};
  return state >= 0 && state <= 6 ? kNames[state] : "unknown";
}

// The temporary file of the file-device runs, removed when the process ends.
struct TempFile {
  std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_vokt." + std::to_string(::getpid()) + ".bin")).string();
  ~TempFile() { std::remove(path.c_str()); }
};

const std::string& TempPath() {
  static TempFile file;
  return file.path;
}

bool WriteTemp(const uint8_t* data, size_t size) {
  FILE* out = std::fopen(TempPath().c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  const int32_t pitch = (options & 0x1F) == 0 ? 0 : (options & 0x1F) % 25 - 12;
  const bool fileDevice = (options & 0x40) != 0;
  const bool stopAfterLoops = (options & 0x80) != 0;
  const Facts facts = Inspect(data, size);

  // The bound: two seconds to start and end, then the file's sound at its rate (as the
  // device takes it), slower when transposed down; a loop adds its passes.
  double rate = std::clamp(facts.rate, qel::kPlatSoundFrequencyMin, qel::kPlatSoundFrequencyMax);
  if (pitch < 0) rate = std::max<double>(qel::kPlatSoundFrequencyMin, rate * std::exp2(pitch / 12.0));
  const int64_t soundSamples = facts.holds * (facts.looped ? 1 + kLoopPasses : 1);
  const int64_t bound = 120 + static_cast<int64_t>(std::ceil(60.0 * static_cast<double>(soundSamples) / rate));

  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kCapture;
  config.outputRate = facts.rate >= 8000 && facts.rate <= 192000 ? facts.rate : 48000;
  config.sink.write = [](void*, const int16_t*, int32_t) { return 0; };
  config.sink.close = [](void*) { return 0; };
  qel::PlatSoundDevice* device = nullptr;
  if (qel::PlatSoundCreate(&config, &device) != qel::kPlatSoundOk) std::abort();

  std::string name;
  const void* block = size > 0 ? static_cast<const void*>(data) : kEmptyBlock;
  if (fileDevice) {
    if (!WriteTemp(data, size)) std::abort();
    name = std::string(AwaitedFileDevice::kName) + ":" + TempPath();
  } else {
    char blockName[QOTA_NAME_SIZE] = {};
    if (QOTA_RegisterBlock(block, static_cast<uint32_t>(std::max<size_t>(size, 1)), blockName) != 1) std::abort();
    name = std::string("MFS:") + blockName;
    if (size == 0) name = name.substr(0, name.find('.')) + ".0";
  }

  VOKPC_SetupFileSystem(nullptr);
  AwaitedFileDevice::Register();
  VOKPC_SetupSound(device);
  VOKPC_SetupFramework(1, nullptr);
  VOKT_Init();
  VOKT_SetErrFunc(&IgnoreText, nullptr);
  QELERR_SetCallback(&IgnoreText, nullptr);
  if (g_ampWork == nullptr) {
    g_ampWorkSize = vokt_AmpWorkSize(2);
    g_ampWork = static_cast<uint8_t*>(
        ::operator new (static_cast<size_t>(g_ampWorkSize + 63) / 64 * 64, std::align_val_t{64}));
  }
  std::memset(g_handleWork, 0, sizeof g_handleWork);
  vokt_obj* h = vokt_Create(2, g_handleWork, kHandleWork);
  if (h == nullptr) std::abort();
  vokt_SetAmpWork(h, g_ampWork, g_ampWorkSize);
  std::memset(g_vemWork, 0, sizeof g_vemWork);
  vokt_ConnectVem(h, g_vemWork, kVemWork);
  vokt_SetTranspose(h, pitch, 0);
  vokt_StartFname(h, name.c_str());

  int64_t ticks = 0;
  bool released = false;
  int32_t state = vokt_GetStat(h);
  for (; ticks <= bound; ++ticks) {
    state = vokt_GetStat(h);
    if (state == VOKT_STAT_END || state == VOKT_STAT_STOP || state == VOKT_STAT_ERROR) break;
    if (!released && vokt_GetLoopCount(h) >= kLoopPasses) {
      released = true;
      if (stopAfterLoops) {
        vokt_Stop(h);
        continue;
      }
      vokt_SetLpFlg(h, 0);
    }
    VOKM_ExecServer();
  }
  if (ticks > bound) {
    std::fprintf(stderr,
                 "fuzz_vokt: the handle is still in state %d (%s) after %lld ticks (kind %d, %d channels, %d Hz, "
                 "%lld samples held, %s, transpose %d, %d loop passes%s)\n",
                 state, StateName(state), static_cast<long long>(ticks), facts.kind, facts.channels, facts.rate,
                 static_cast<long long>(facts.holds), fileDevice ? "file device" : "memory file", pitch,
                 vokt_GetLoopCount(h), facts.looped ? ", looped header" : "");
    std::abort();
  }

  vokt_Destroy(h);
  VOKPC_Shutdown();
  VOKT_Finish();
  QELERR_SetCallback(nullptr, nullptr);
  if (!fileDevice) QOTA_UnregisterBlock(block);
  qel::PlatSoundRelease(device);
  return 0;
}
