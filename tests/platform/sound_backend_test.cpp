// The device's back-end seam: a back end made here, put in place of a built-in one, is
// handed exactly the stream the capture back end writes, and the device drives it through
// open, start, ticks, stop and close (and nothing more when creation fails).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_backend.h"
#include "platform/sound_testing.h"

namespace {

using namespace qel;

struct DeviceDeleter {
  void operator()(PlatSoundDevice* d) const { PlatSoundRelease(d); }
};
struct BufferDeleter {
  void operator()(PlatSoundBuffer* b) const { PlatSoundBufferRelease(b); }
};
using Device = std::unique_ptr<PlatSoundDevice, DeviceDeleter>;
using Buffer = std::unique_ptr<PlatSoundBuffer, BufferDeleter>;

constexpr int32_t kRate = 48000;
constexpr int32_t kTickFrames = kRate / 60;

// What the test back ends saw, and how they are to behave. One at a time.
struct Script {
  int32_t openResult = kPlatSoundOk;
  int32_t startResult = kPlatSoundOk;
  int32_t chosenRate = 32000;  // taken when the caller names no rate
  bool factoryFails = false;
  std::vector<std::string> log;
  std::vector<int16_t> heard;  // everything pulled, interleaved stereo
};
Script* gScript = nullptr;

// Pulls a tick of the output rate per AdvanceTick, as the capture back end does, and
// keeps what it got.
class FakeSink final : public PlatSoundStreamSink {
 public:
  explicit FakeSink(int id) : id_(id) {}
  ~FakeSink() override { Note("gone"); }

  int32_t Open(const PlatSoundDeviceConfig& config, int32_t* rate) override {
    Note("open rate " + std::to_string(*rate) + " output " + std::to_string(config.output));
    if (*rate == 0) *rate = gScript->chosenRate;
    rate_ = *rate;
    return gScript->openResult;
  }
  int32_t Start(PlatSoundMixer* mixer) override {
    Note("start");
    mixer_ = mixer;
    return gScript->startResult;
  }
  void Stop() override { Note("stop"); }
  void Close() override { Note("close"); }
  int32_t AdvanceTick() override {
    std::vector<int16_t> tick(static_cast<size_t>(rate_ / 60) * kPlatSoundOutChannels);
    mixer_->Mix(tick.data(), rate_ / 60);
    gScript->heard.insert(gScript->heard.end(), tick.begin(), tick.end());
    ++ticks_;
    return kPlatSoundOk;
  }
  int32_t Finish() override {
    Note("finish");
    return kPlatSoundErrSink;
  }
  // Its own count, so two devices' back ends are told apart.
  int64_t Underruns() const override { return 100 * id_ + ticks_; }

 private:
  void Note(const std::string& what) const { gScript->log.push_back(std::to_string(id_) + " " + what); }

  int id_;
  int32_t rate_ = 0;
  int64_t ticks_ = 0;
  PlatSoundMixer* mixer_ = nullptr;
};

int gMade = 0;

std::unique_ptr<PlatSoundStreamSink> MakeFake() {
  if (gScript->factoryFails) return nullptr;
  return std::make_unique<FakeSink>(++gMade);
}

class SoundBackendSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    gScript = &script_;
    gMade = 0;
    // The null back end's slot: any value of the enumeration can be taken over.
    PlatSoundReplaceBackendForTest(PlatSoundBackend::kNull, &MakeFake);
  }
  void TearDown() override {
    PlatSoundReplaceBackendForTest(PlatSoundBackend::kNull, nullptr);
    gScript = nullptr;
  }

  Script script_;
};

Device MakeDevice(PlatSoundBackend backend, int32_t rate, PlatSoundSink sink = {}, int32_t output = -1) {
  PlatSoundDeviceConfig config;
  config.backend = backend;
  config.outputRate = rate;
  config.sink = sink;
  config.output = output;
  PlatSoundDevice* d = nullptr;
  EXPECT_EQ(PlatSoundCreate(&config, &d), kPlatSoundOk);
  return Device(d);
}

PlatSoundFormat Format(int32_t channels, int32_t rate) {
  PlatSoundFormat f;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.blockAlign = channels * 2;
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

Buffer MakeBuffer(PlatSoundDevice* d, const PlatSoundFormat& format, int32_t frames) {
  PlatSoundBufferDesc desc;
  desc.flags = kPlatSoundCapsCtrlVolume | kPlatSoundCapsCtrlFrequency;
  desc.bufferBytes = frames * format.blockAlign;
  desc.format = format;
  PlatSoundBuffer* b = nullptr;
  EXPECT_EQ(PlatSoundCreateBuffer(d, &desc, &b), kPlatSoundOk);
  return Buffer(b);
}

// A few seconds' worth of work for the mixer on `device`: a resampled mono buffer, a
// stereo one at the output rate and a 5.1 one, retuned, turned down, moved and stopped
// between ticks; every tick's result is checked by the caller's back end.
void Play(PlatSoundDevice* device) {
  struct Source {
    int32_t channels;
    int32_t rate;
    int32_t frames;
  };
  const Source sources[] = {{1, 44100, 3001}, {2, kRate, 1999}, {6, 22050, 777}};
  std::vector<Buffer> buffers;
  uint32_t noise = 12345;
  for (const Source& s : sources) {
    buffers.push_back(MakeBuffer(device, Format(s.channels, s.rate), s.frames));
    void* region = nullptr;
    int32_t bytes = 0;
    const int32_t total = s.frames * s.channels * 2;
    ASSERT_EQ(PlatSoundBufferLock(buffers.back().get(), 0, total, &region, &bytes), kPlatSoundOk);
    auto* samples = static_cast<int16_t*>(region);
    for (int32_t i = 0; i < bytes / 2; ++i) {
      noise = noise * 1664525u + 1013904223u;
      samples[i] = static_cast<int16_t>(noise >> 17);
    }
    ASSERT_EQ(PlatSoundBufferUnlock(buffers.back().get(), region, bytes), kPlatSoundOk);
    ASSERT_EQ(PlatSoundBufferPlayLooping(buffers.back().get()), kPlatSoundOk);
  }
  for (int tick = 0; tick < 90; ++tick) {
    int32_t changed = kPlatSoundOk;
    switch (tick) {
      case 20: changed = PlatSoundBufferSetFrequency(buffers[0].get(), 30000); break;
      case 30: changed = PlatSoundBufferSetVolume(buffers[1].get(), -650); break;
      case 40: changed = PlatSoundBufferSetCurrentPosition(buffers[2].get(), 12 * 100); break;
      case 50: changed = PlatSoundBufferStop(buffers[0].get()); break;
      case 60: changed = PlatSoundBufferSetFrequency(buffers[1].get(), 44100); break;
      case 70: changed = PlatSoundBufferPlayLooping(buffers[0].get()); break;
      default: break;
    }
    ASSERT_EQ(changed, kPlatSoundOk) << "tick " << tick;
    ASSERT_EQ(PlatSoundAdvanceTick(device), kPlatSoundOk) << "tick " << tick;
  }
}

struct MemorySink {
  std::vector<int16_t> samples;
  static int32_t Write(void* context, const int16_t* interleaved, int32_t frames) {
    auto* self = static_cast<MemorySink*>(context);
    self->samples.insert(self->samples.end(), interleaved, interleaved + 2 * frames);
    return 0;
  }
};

TEST_F(SoundBackendSeam, TestBackEndIsHandedExactlyTheMixersStream) {
  MemorySink captured;
  {
    Device capture = MakeDevice(PlatSoundBackend::kCapture, kRate, {&captured, &MemorySink::Write, nullptr});
    ASSERT_TRUE(capture);
    Play(capture.get());
  }
  ASSERT_EQ(captured.samples.size(), size_t{90} * kTickFrames * 2);

  Device fake = MakeDevice(PlatSoundBackend::kNull, kRate);
  ASSERT_TRUE(fake);
  Play(fake.get());
  EXPECT_EQ(PlatSoundGetFramesMixed(fake.get()), 90 * kTickFrames);
  ASSERT_EQ(script_.heard.size(), captured.samples.size());
  size_t firstDiffering = 0;
  while (firstDiffering < captured.samples.size() && script_.heard[firstDiffering] == captured.samples[firstDiffering])
    ++firstDiffering;
  EXPECT_EQ(firstDiffering, captured.samples.size()) << "the streams part at frame " << firstDiffering / 2;
}

// Each device has a back end of its own, asked for the rate and told when to go; calls
// the device does not serve itself reach it.
TEST_F(SoundBackendSeam, DeviceDrivesItsOwnBackEnd) {
  Device first = MakeDevice(PlatSoundBackend::kNull, 0, {}, 3);
  Device second = MakeDevice(PlatSoundBackend::kNull, 44100);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(script_.log,
            (std::vector<std::string>{"1 open rate 0 output 3", "1 start", "2 open rate 44100 output -1", "2 start"}));
  EXPECT_EQ(PlatSoundGetOutputRate(first.get()), 32000);
  EXPECT_EQ(PlatSoundGetOutputRate(second.get()), 44100);

  ASSERT_EQ(PlatSoundAdvanceTick(first.get()), kPlatSoundOk);
  ASSERT_EQ(PlatSoundAdvanceTick(first.get()), kPlatSoundOk);
  ASSERT_EQ(PlatSoundAdvanceTick(second.get()), kPlatSoundOk);
  EXPECT_EQ(PlatSoundGetUnderruns(first.get()), 102);
  EXPECT_EQ(PlatSoundGetUnderruns(second.get()), 201);
  EXPECT_EQ(PlatSoundGetFramesMixed(first.get()), 2 * (32000 / 60));
  EXPECT_EQ(PlatSoundGetFramesMixed(second.get()), 44100 / 60);
  EXPECT_EQ(PlatSoundFinishCapture(second.get()), kPlatSoundErrSink);
  EXPECT_EQ(script_.log.back(), "2 finish");

  // A buffer keeps its device, and so its output, alive.
  Buffer buffer = MakeBuffer(first.get(), Format(2, 32000), 100);
  script_.log.clear();
  first.reset();
  second.reset();
  EXPECT_EQ(script_.log, (std::vector<std::string>{"2 stop", "2 close", "2 gone"}));
  script_.log.clear();
  buffer.reset();
  EXPECT_EQ(script_.log, (std::vector<std::string>{"1 stop", "1 close", "1 gone"}));
}

// A creation that fails gives the back end's result and drops the back end without
// stopping or closing what never ran; the built-in back end comes back when the test's
// goes.
TEST_F(SoundBackendSeam, FailedCreationOnlyDropsTheBackEnd) {
  struct Case {
    const char* what;
    bool factoryFails;
    int32_t openResult;
    int32_t startResult;
    int32_t result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no back end", true, kPlatSoundOk, kPlatSoundOk, kPlatSoundErrNoMemory, {}},
      {"open fails",
       false,
       kPlatSoundErrNoDevice,
       kPlatSoundOk,
       kPlatSoundErrNoDevice,
       {"1 open rate 0 output -1", "1 gone"}},
      {"start fails",
       false,
       kPlatSoundOk,
       kPlatSoundErrNoMemory,
       kPlatSoundErrNoMemory,
       {"1 open rate 0 output -1", "1 start", "1 gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_ = Script{};
    script_.factoryFails = c.factoryFails;
    script_.openResult = c.openResult;
    script_.startResult = c.startResult;
    gMade = 0;
    PlatSoundDeviceConfig config;
    config.backend = PlatSoundBackend::kNull;
    PlatSoundDevice* d = reinterpret_cast<PlatSoundDevice*>(&config);
    EXPECT_EQ(PlatSoundCreate(&config, &d), c.result);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(script_.log, c.log);
  }

  PlatSoundReplaceBackendForTest(PlatSoundBackend::kNull, nullptr);
  script_ = Script{};
  Device real = MakeDevice(PlatSoundBackend::kNull, kRate);
  ASSERT_TRUE(real);
  EXPECT_EQ(PlatSoundAdvanceTick(real.get()), kPlatSoundErrUnsupported);
  EXPECT_TRUE(script_.log.empty());
}

}  // namespace
