// The interleaved player's rig for engine tests: the engine rig's framework type 1 over a
// capture device, the interleaved player started with one handle the size the player
// makes, read through the synchronous test device or the real file device; and the
// oracles: what the decoder makes of a VOK stream, and the renderer's mix of tracks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/vok/vokdqd.h"
#include "playback/engine_rig.h"
#include "playback/vunp.h"
#include "playback/vunp_testing.h"
#include "runtime/dqrbf.h"
#include "runtime/nufo.h"
#include "vunp_fixture.h"

namespace vunptest {

using enginetest::Frames;
using Channels = std::vector<std::vector<int16_t>>;

constexpr int32_t kRate = 48000;
// The player's work areas: 16 tracks of 2 channels, a phrase table of 512 records.
constexpr int32_t kPlayerWork = 2333696;
constexpr int32_t kPlayerPhraseWork = 8256;

// The file devices a test reads through: the engine rig's device that finishes every
// request before it returns, and the real asynchronous one.
enum class Device { kSync, kFile };
inline const char* DeviceName(Device d) { return d == Device::kSync ? "synchronous test device" : "file device"; }
constexpr Device kDevices[] = {Device::kSync, Device::kFile};

// The samples the decoder makes of one VOK stream, channel by channel.
inline Channels DecodeVok(const std::vector<uint8_t>& stream) {
  const int channels = stream[7];
  std::vector<uint8_t> inMem(stream.size() + 64), outMem[2];
  DqHandle in = DQRBF_Create(inMem.data(), static_cast<int32_t>(stream.size()), 64);
  DqHandle outs[2] = {};
  const int32_t outBytes = 2 * static_cast<int32_t>(qel::LoadBe32(&stream[12])) + 64;
  for (int c = 0; c < 2; ++c) {
    outMem[c].resize(static_cast<size_t>(outBytes) + 64);
    outs[c] = DQRBF_Create(outMem[c].data(), outBytes, 64);
  }
  DqChunk room{};
  DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(stream.size()), &room);
  std::memcpy(room.data, stream.data(), stream.size());
  DQ_PassChunk(in, DQ_LANE_DATA, &room);
  VokDecHandle* dec = VOKDQD_Create(in, channels, outs);
  VOKDQD_SetInputEnded(dec, 1);
  VOKDQD_Start(dec);
  for (int i = 0; i < 1000 && VOKDQD_GetStat(dec) < VOKDQD_STAT_END; ++i) VOKDQD_ExecHandle(dec);
  EXPECT_EQ(VOKDQD_GetStat(dec), VOKDQD_STAT_END);
  Channels out(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    DqChunk data{};
    DQ_TakeChunk(outs[c], DQ_LANE_DATA, outBytes, &data);
    const auto* s = reinterpret_cast<const int16_t*>(data.data);
    out[static_cast<size_t>(c)].assign(s, s + data.len / 2);
  }
  VOKDQD_Destroy(dec);
  DQ_Destroy(in);
  for (DqHandle h : outs) DQ_Destroy(h);
  return out;
}

// Track t's phrases decoded one after another.
inline Channels DecodeTrack(const vunptest::VunFile& f, size_t t) {
  Channels out;
  for (const auto& phrase : f.streams) {
    Channels part = DecodeVok(phrase[t]);
    out.resize(part.size());
    for (size_t c = 0; c < part.size(); ++c) out[c].insert(out[c].end(), part[c].begin(), part[c].end());
  }
  return out;
}

// What the renderer's integer mix makes of tracks on stereo speakers: a stereo track's
// channels to front left and right (factor 1024), a mono track to the centre, folded to
// both sides at -3 dB. Shorter tracks are silent after their end.
inline Frames Mix(const std::vector<Channels>& tracks) {
  size_t n = 0;
  for (const auto& t : tracks) n = std::max(n, t[0].size());
  const int32_t unit = qel::zebro::MixFactor(1.0f);
  const int32_t centre = qel::zebro::MixFactor(qel::zebro::kFoldLevel);
  Frames out;
  for (size_t i = 0; i < n; ++i) {
    int32_t left = 0, right = 0;
    for (const auto& t : tracks) {
      if (i >= t[0].size()) continue;
      if (t.size() == 1) {
        left += t[0][i] * centre;
        right += t[0][i] * centre;
      } else {
        left += t[0][i] * unit;
        right += t[1][i] * unit;
      }
    }
    out.push_back(qel::zebro::ClampSum(left));
    out.push_back(qel::zebro::ClampSum(right));
  }
  return out;
}

// The engine rig with the interleaved player started and one handle the size the player
// makes (or with a main buffer of mainBytes), reading through `device`, heard at
// `rate`.
class VunpRig {
 public:
  explicit VunpRig(Device device = Device::kSync, int32_t mainBytes = 0, int32_t rate = kRate)
      : engine_(rate),
        work_(static_cast<size_t>(mainBytes > 0 ? VUNP_GetWorkSize(16, 2, mainBytes) : kPlayerWork)),
        phrases_(kPlayerPhraseWork) {
    if (device == Device::kFile) nuFoSetDefDev("XBOX360");
    VUNP_Init();
    handle_ = VUNP_Create(16, 2, work_.data(), static_cast<int32_t>(work_.size()));
  }
  // The player's phrase table instead of the built-in one of 4 records.
  void UsePlayerPhraseTable() { VUNP_SetPhraseWork(handle_, phrases_.data(), kPlayerPhraseWork); }
  ~VunpRig() {
    VUNP_Destroy(handle_);
    VUNP_Finish();
  }
  VunpRig(const VunpRig&) = delete;
  VunpRig& operator=(const VunpRig&) = delete;

  vunp_obj* handle() const { return handle_; }
  enginetest::Rig& engine() { return engine_; }

  void Play(const std::string& path) { VUNP_StartFname(handle_, path.c_str(), nullptr); }
  // One tick, then the reader's outstanding requests collected, so a tick never outruns
  // the file: a gap no listener would hear. The wait is bounded by real time (the file
  // device works on its own threads), not by a count of passes a loaded machine could
  // run through in no time.
  void Tick() {
    engine_.Tick();
    vokstmf_obj* reader = qel::vunp::ReaderForTest(handle_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vokstmf_IsInFlight(reader) != 0 || vokstmf_IsOpening(reader) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the reader never came to rest";
        return;
      }
      vokt_exec_fssvr(nullptr);
      std::this_thread::yield();
    }
  }
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) Tick();
  }
  // Ticks until the state is reached or a limit passes; true when it was.
  bool RunUntil(int32_t state, int maxTicks = 3000) {
    for (int i = 0; i < maxTicks && VUNP_GetStat(handle_) != state; ++i) Tick();
    return VUNP_GetStat(handle_) == state;
  }

 private:
  enginetest::Rig engine_;
  std::vector<uint8_t> work_;
  std::vector<uint8_t> phrases_;
  vunp_obj* handle_ = nullptr;
};


}  // namespace vunptest
