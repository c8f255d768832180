// Shared by the playback engine tests: sound files made with the project's own writers and
// encoders, their decoded samples as the oracle, and a rig that runs the engine in the
// deterministic framework (one tick per VOKM_ExecServer) over a capture device at the
// file's own rate, so what would be heard can be compared sample for sample.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/brok.h"
#include "codec/vok/vokb.h"
#include "codec/vok/vokrun.h"
#include "platform/sound.h"
#include "playback/vokpc.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "runtime/byno.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"
#include "runtime/qelerr.h"
#include "runtime/qeltick.h"
#include "sound/zebro.h"
#include "sound/zebro_mix.h"
#include "tests/support/awaited_file_device.h"
#include "tests/support/test_system.h"

namespace enginetest {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Interleaved stereo frames (left, right).
using Frames = std::vector<int16_t>;

// The work area the player hands over for two channels.
constexpr int32_t kPlayerWork = VOKT_PLAYER_WORK_SIZE;

class TempDir {
 public:
  TempDir() { path_ = qeltest::MakeScratchFolder("vokt_test."); }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).generic_string(); }

 private:
  std::string path_;
};

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A chord that never rests on 0 for long, different per channel.
inline int16_t Tone(int ch, int64_t i, int32_t rate) {
  const double t = static_cast<double>(i) / rate;
  return static_cast<int16_t>(9000 * std::sin(2 * M_PI * (220.0 + 110 * ch) * t) +
                              5000 * std::sin(2 * M_PI * (523.0 + 37 * ch) * t) + 300);
}

// A 16-bit WAV (or AIFF, by the extension) of the tone, through the wave writer.
inline void WriteTone(const std::string& path, int channels, int32_t frames, int32_t rate) {
  BrokHandle h = BROK_CreateWrite(path.c_str(), rate, channels, 16, frames);
  ASSERT_NE(h, nullptr);
  for (int32_t i = 0; i < frames; ++i) BROK_WriteFrame(h, Tone(0, i, rate), Tone(1, i, rate));
  ASSERT_EQ(BROK_Close(h), 0);
}

// The 16-bit frames of a WAV/AIFF file as the wave reader sees them (mono as two equal
// channels is not wanted here: mono files give channel 0 only).
inline std::vector<std::vector<int16_t>> ReadChannels(const std::string& path) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return {};
  const int32_t channels = BROK_GetNumChannels(h);
  const int32_t frames = BROK_GetNumSamples(h);
  std::vector<std::vector<int16_t>> out(static_cast<size_t>(channels), std::vector<int16_t>(static_cast<size_t>(frames)));
  for (int32_t i = 0; i < frames; ++i) {
    int16_t a = 0, b = 0;
    BROK_ReadFrame(h, &a, &b);
    out[0][static_cast<size_t>(i)] = a;
    if (channels > 1) out[1][static_cast<size_t>(i)] = b;
  }
  BROK_Close(h);
  return out;
}

// Encodes a tone into a VOK file (loopStart == loopEnd: no loop; cut at the loop end unless
// told otherwise)
// and returns its decoded channels through the decode job, with the same keycode.
inline std::vector<std::vector<int16_t>> MakeVok(const TempDir& dir, const std::string& vok, int channels,
                                                 int32_t frames, int32_t rate, uint32_t loopStart, uint32_t loopEnd,
                                                 const char* key = nullptr, bool truncate = true) {
  const std::string wav = dir / (fs::path(vok).filename().string() + ".src.wav");
  WriteTone(wav, channels, frames, rate);
  VokRun_SetKeycode(key);
  EXPECT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), loopStart, loopEnd, truncate && loopStart != loopEnd ? 1 : 0), 0);
  const std::string back = dir / (fs::path(vok).filename().string() + ".dec.wav");
  EXPECT_GT(VokDecodeFile(vok.c_str(), back.c_str()), 0);
  VokRun_SetKeycode(nullptr);
  return ReadChannels(back);
}

// The header facts of a stream file.
inline VokbHandle HeaderOf(const Bytes& stream) {
  VokbHandle h{};
  VOKB_Reset(&h);
  VOKB_DecodeHeader(&h, stream.data(), static_cast<int32_t>(std::min<size_t>(stream.size(), 51200)));
  return h;
}

// What the capture device hears for decoded channels played on a two-channel handle with
// automatic pan at volume 0 on stereo speakers: stereo as it is, mono through the
// centre, folded down at -3 dB with the renderer's integer factor.
inline Frames Heard(const std::vector<std::vector<int16_t>>& channels) {
  Frames out;
  if (channels.empty()) return out;
  const size_t n = channels[0].size();
  out.reserve(2 * n);
  const int32_t centre = qel::zebro::MixFactor(qel::zebro::kFoldLevel);
  for (size_t i = 0; i < n; ++i) {
    if (channels.size() == 1) {
      const int16_t s = qel::zebro::ClampSum(channels[0][i] * centre);
      out.push_back(s);
      out.push_back(s);
    } else {
      out.push_back(channels[0][i]);
      out.push_back(channels[1][i]);
    }
  }
  return out;
}

// Where `expected` starts inside `heard` (the output before the sound is silence), or -1.
inline int64_t FindStart(const Frames& heard, const Frames& expected) {
  if (expected.empty()) return -1;
  const size_t probe = std::min<size_t>(expected.size(), 512);
  for (size_t at = 0; at + probe <= heard.size(); at += 2) {
    if (std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(probe),
                   heard.begin() + static_cast<std::ptrdiff_t>(at))) {
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

// Checks that `heard` is silence, then exactly `expected`, then silence only.
inline void ExpectHeardExactly(const Frames& heard, const Frames& expected) {
  const int64_t start = FindStart(heard, expected);
  ASSERT_GE(start, 0) << "the sound's start was not found";
  for (int64_t i = 0; i < start; ++i) ASSERT_EQ(heard[static_cast<size_t>(i)], 0) << "noise before the sound at " << i / 2;
  ASSERT_GE(heard.size(), static_cast<size_t>(start) + expected.size()) << "sound cut short";
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(heard[static_cast<size_t>(start) + i], expected[i]) << "frame " << i / 2 << " of " << expected.size() / 2;
  }
  for (size_t i = static_cast<size_t>(start) + expected.size(); i < heard.size(); ++i) {
    ASSERT_EQ(heard[i], 0) << "sound after the end, frame " << (i - static_cast<size_t>(start)) / 2;
  }
}

// The file device that finishes every request before it returns; a request that never
// finishes fails the test (see the rig's constructor).
using SyncFileDevice = qeltest::AwaitedFileDevice;

// The file device with a gate: while it is shut, a read asked for does not complete (the
// device reports it still transferring) until the gate opens again. A device that stops
// delivering in the middle of a stream, or one whose request is still out when the
// engine moves on.
struct GatedFileDevice {
  static constexpr const char* kName = "GATEDFILE";
  static std::atomic<bool>& Open() {
    static std::atomic<bool> open{true};
    return open;
  }
  static std::mutex& HeldLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<void*>& Held() {
    static std::vector<void*> held;
    return held;
  }
  static const NufoDevIf* Get() {
    static NufoDevIf table = [] {
      NufoDevIf t = *BYNO_GetDevIf();
      t.reqRead = [](void* h, int32_t sectors, void* buf) {
        const int32_t accepted = BYNO_GetDevIf()->reqRead(h, sectors, buf);
        if (accepted > 0 && !Open().load()) {
          std::lock_guard<std::mutex> hold(HeldLock());
          Held().push_back(h);
        }
        return accepted;
      };
      t.getStat = [](void* h) {
        {
          std::lock_guard<std::mutex> hold(HeldLock());
          auto it = std::find(Held().begin(), Held().end(), h);
          if (it != Held().end()) {
            if (!Open().load()) return int32_t{NUFO_STAT_TRANSFERRING};
            Held().erase(it);
          }
        }
        return BYNO_GetDevIf()->getStat(h);
      };
      t.close = [](void* h) {
        {
          std::lock_guard<std::mutex> hold(HeldLock());
          Held().erase(std::remove(Held().begin(), Held().end(), h), Held().end());
        }
        return BYNO_GetDevIf()->close(h);
      };
      return t;
    }();
    return &table;
  }
  static void MakeDefault() {
    static const bool added = [] {
      nuFoAddDev(kName, &GatedFileDevice::Get, nullptr);
      return true;
    }();
    (void)added;
    Open().store(true);
    {
      std::lock_guard<std::mutex> hold(HeldLock());
      Held().clear();
    }
    nuFoSetDefDev(kName);
  }
};

// Which file device the rig reads through: the synchronous one above, the real
// asynchronous file device, whose worker finishes requests in its own time, or the latter
// behind a gate the test opens and shuts.
enum class Files { kSync, kAsync, kGated };

// The engine in framework type 1 over a capture device whose output stays in memory.
class Rig {
 public:
  explicit Rig(int32_t rate, Files files = Files::kSync) : files_(files) {
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kCapture;
    config.outputRate = rate;
    config.sink.context = this;
    config.sink.write = [](void* context, const int16_t* interleaved, int32_t frames) {
      auto* self = static_cast<Rig*>(context);
      self->heard_.insert(self->heard_.end(), interleaved, interleaved + 2 * frames);
      return 0;
    };
    config.sink.close = [](void*) { return 0; };
    EXPECT_EQ(qel::PlatSoundCreate(&config, &device_), qel::kPlatSoundOk);
    VOKPC_SetupFileSystem(nullptr);
    SyncFileDevice::OnTimeout() = [] { ADD_FAILURE() << "the file device did not finish a request within a minute"; };
    if (files_ == Files::kSync) SyncFileDevice::MakeDefault();
    if (files_ == Files::kGated) GatedFileDevice::MakeDefault();
    VOKPC_SetupSound(device_);
    VOKPC_SetupFramework(1, nullptr);
    VOKT_Init();
    QELERR_SetCallback(&Rig::Record, this);
  }
  ~Rig() {
    QELERR_SetCallback(nullptr, nullptr);
    VOKPC_Shutdown();
    VOKT_Finish();
    if (device_ != nullptr) qel::PlatSoundRelease(device_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  vokt_obj* Create(int32_t channels = 2) {
    works_.emplace_back(static_cast<size_t>(kPlayerWork));
    return vokt_Create(channels, works_.back().data(), kPlayerWork);
  }

  // With the asynchronous device each tick leaves the device's worker a moment of real
  // time, as the 60 Hz tick does (much less than a tick, so tests stay fast).
  void Tick() {
    if (files_ != Files::kSync) std::this_thread::sleep_for(std::chrono::microseconds(500));
    VOKM_ExecServer();
  }
  // Ticks until the handle reaches `state` or a limit passes; true when it did.
  bool RunUntil(vokt_obj* h, int32_t state, int maxTicks = 20000) {
    for (int i = 0; i < maxTicks; ++i) {
      if (vokt_GetStat(h) == state) return true;
      Tick();
    }
    return vokt_GetStat(h) == state;
  }
  // One tick of the engine's clock and servers with the sound device held still, as when
  // the device stops taking sound.
  void TickWithoutDevice() {
    QELTICK_Advance(1);
    HOB_ExecAll();
  }
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) Tick();
  }

  const Frames& heard() const { return heard_; }
  // Every message reported (the engine's arrive once: no engine callback is set).
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }
  void ClearMessages() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
  }
  // Called with each message, inside the engine (for callbacks that act on it).
  std::function<void(const std::string&)> onMessage;

 private:
  static void Record(void* obj, const char* text) {
    auto* self = static_cast<Rig*>(obj);
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      self->messages_.emplace_back(text);
    }
    if (self->onMessage) self->onMessage(text);
  }

  Files files_;
  qel::PlatSoundDevice* device_ = nullptr;
  Frames heard_;
  std::vector<std::vector<uint8_t>> works_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A VYR container holding the given streams.
inline Bytes MakeVyr(const std::vector<Bytes>& streams) {
  Bytes out(8 + 8 * streams.size(), 0);
  auto store32 = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) out[at + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (24 - 8 * b));
  };
  store32(4, static_cast<uint32_t>(streams.size()));
  for (size_t i = 0; i < streams.size(); ++i) {
    store32(8 + 8 * i, static_cast<uint32_t>(out.size()));
    store32(12 + 8 * i, static_cast<uint32_t>(streams[i].size()));
    out.insert(out.end(), streams[i].begin(), streams[i].end());
    while (out.size() % 2048 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace enginetest
