// Helpers for the renderer tests: input joints (DQ rings) with feeding helpers, a capture
// device whose output stays in memory, and a reader of the renderer's six-channel buffer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sound.h"
#include "runtime/dqrbf.h"
#include "sound/zebro.h"
#include "sound/zebro_testing.h"

namespace zebrotest {

constexpr int32_t kRingBytes = 16384;
constexpr int32_t kExtraBytes = 192;
constexpr int32_t kThreshold = 8224;

// The ring library's start, held by a fixture's first member so joints come after it.
struct RingLibrary {
  RingLibrary() { DQRBF_Init(); }
  ~RingLibrary() { DQRBF_Finish(); }
  RingLibrary(const RingLibrary&) = delete;
  RingLibrary& operator=(const RingLibrary&) = delete;
};

// A DQ ring of 16-bit samples, as the decoder fills it.
class Joint {
 public:
  Joint() : memory_(kRingBytes + kExtraBytes, 0) { handle_ = DQRBF_Create(memory_.data(), kRingBytes, kExtraBytes); }
  ~Joint() {
    if (handle_ != nullptr) DQ_Destroy(handle_);
  }
  Joint(const Joint&) = delete;
  Joint& operator=(const Joint&) = delete;

  DqHandle handle() const { return handle_; }
  int32_t DataBytes() const { return DQ_LaneBytes(handle_, DQ_LANE_DATA); }
  int32_t RoomSamples() const { return DQ_LaneBytes(handle_, DQ_LANE_FREE) / 2; }

  // Appends samples (all of them; the caller checks the room), in as many pieces as the
  // ring's end asks for.
  void Feed(const int16_t* samples, int32_t count) {
    int32_t done = 0;
    while (done < count) {
      DqChunk room{};
      DQ_TakeChunk(handle_, DQ_LANE_FREE, (count - done) * 2, &room);
      ASSERT_GT(room.len, 0) << "joint full";
      std::memcpy(room.data, samples + done, static_cast<size_t>(room.len));
      done += room.len / 2;
      DQ_PassChunk(handle_, DQ_LANE_DATA, &room);
    }
  }
  void Feed(const std::vector<int16_t>& samples) { Feed(samples.data(), static_cast<int32_t>(samples.size())); }
  void FillWith(int16_t value) { Feed(std::vector<int16_t>(static_cast<size_t>(RoomSamples()), value)); }

 private:
  std::vector<uint8_t> memory_;
  DqHandle handle_ = nullptr;
};

// A capture device whose output frames are kept in memory. Without ticks its clock stands
// still, so what the renderer wrote stays in its buffer to be read back.
class MemoryDevice {
 public:
  explicit MemoryDevice(int32_t rate = 48000) {
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kCapture;
    config.outputRate = rate;
    config.sink.context = &frames_;
    config.sink.write = [](void* context, const int16_t* interleaved, int32_t frames) {
      auto* out = static_cast<std::vector<int16_t>*>(context);
      out->insert(out->end(), interleaved, interleaved + 2 * frames);
      return 0;
    };
    config.sink.close = [](void*) { return 0; };
    EXPECT_EQ(qel::PlatSoundCreate(&config, &device_), qel::kPlatSoundOk);
  }
  ~MemoryDevice() {
    if (device_ != nullptr) qel::PlatSoundRelease(device_);
  }
  MemoryDevice(const MemoryDevice&) = delete;
  MemoryDevice& operator=(const MemoryDevice&) = delete;

  qel::PlatSoundDevice* get() const { return device_; }
  const std::vector<int16_t>& frames() const { return frames_; }

 private:
  qel::PlatSoundDevice* device_ = nullptr;
  std::vector<int16_t> frames_;  // interleaved stereo
};

inline qel::zebro::Probe ProbeOf(ZebroHandle h) {
  qel::zebro::Probe probe{};
  EXPECT_TRUE(qel::zebro::InspectForTest(h, &probe));
  return probe;
}

// The first `frames` six-channel frames of the renderer's device buffer.
inline std::vector<std::array<int16_t, 6>> BufferFrames(ZebroHandle h, int32_t frames) {
  qel::PlatSoundBuffer* buffer = ProbeOf(h).buffer;
  std::vector<std::array<int16_t, 6>> out(static_cast<size_t>(frames));
  void* region = nullptr;
  int32_t regionBytes = 0;
  EXPECT_EQ(qel::PlatSoundBufferLock(buffer, 0, frames * 12, &region, &regionBytes), qel::kPlatSoundOk);
  EXPECT_EQ(regionBytes, frames * 12);
  std::memcpy(out.data(), region, static_cast<size_t>(regionBytes));
  qel::PlatSoundBufferUnlock(buffer, region, regionBytes);
  return out;
}

}  // namespace zebrotest
