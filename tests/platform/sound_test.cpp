// The sound device: what the capture back end writes is exactly what the buffers hold
// (through wraps, at any tick size), levels and fold-down, frequency changes, resampling
// quality, the null clock, and the real PortAudio path into an ALSA file plugin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/brok.h"
#include "audiofile/brokcapture.h"
#include "platform/sound.h"
#include "support/system_output.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;

struct DeviceDeleter {
  void operator()(PlatSoundDevice* d) const { PlatSoundRelease(d); }
};
struct BufferDeleter {
  void operator()(PlatSoundBuffer* b) const { PlatSoundBufferRelease(b); }
};
using Device = std::unique_ptr<PlatSoundDevice, DeviceDeleter>;
using Buffer = std::unique_ptr<PlatSoundBuffer, BufferDeleter>;

// Captured output kept in memory: interleaved stereo.
struct MemorySink {
  std::vector<int16_t> samples;
  static int32_t Write(void* context, const int16_t* interleaved, int32_t frames) {
    auto* self = static_cast<MemorySink*>(context);
    self->samples.insert(self->samples.end(), interleaved, interleaved + 2 * frames);
    return 0;
  }
  PlatSoundSink Sink() { return {this, &Write, nullptr}; }
  std::vector<double> Channel(int channel, size_t firstFrame, size_t frames) const {
    std::vector<double> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = samples.at(2 * (firstFrame + i) + channel);
    return out;
  }
};

Device MakeDevice(PlatSoundBackend backend, int32_t rate, PlatSoundSink sink = {}) {
  PlatSoundDeviceConfig config;
  config.backend = backend;
  config.outputRate = rate;
  config.sink = sink;
  PlatSoundDevice* d = nullptr;
  const int32_t result = PlatSoundCreate(&config, &d);
  EXPECT_EQ(result, kPlatSoundOk) << PlatSoundErrorText(result);
  return Device(d);
}

PlatSoundFormat Format(int32_t channels, int32_t rate, uint32_t mask = 0) {
  PlatSoundFormat f;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.blockAlign = channels * 2;
  f.avgBytesPerSec = rate * f.blockAlign;
  f.channelMask = mask;
  f.extensible = mask != 0;
  return f;
}

Buffer MakeBuffer(PlatSoundDevice* d, const PlatSoundFormat& format, int32_t frames) {
  PlatSoundBufferDesc desc;
  desc.flags = kPlatSoundCapsCtrlVolume | kPlatSoundCapsCtrlFrequency | kPlatSoundCapsLocSoftware;
  desc.bufferBytes = frames * format.blockAlign;
  desc.format = format;
  PlatSoundBuffer* b = nullptr;
  EXPECT_EQ(PlatSoundCreateBuffer(d, &desc, &b), kPlatSoundOk);
  return Buffer(b);
}

// Fills the whole buffer with `samples` (interleaved, its size).
void Fill(PlatSoundBuffer* b, const std::vector<int16_t>& samples) {
  void* region = nullptr;
  int32_t bytes = 0;
  const auto total = static_cast<int32_t>(samples.size() * 2);
  ASSERT_EQ(PlatSoundBufferLock(b, 0, total, &region, &bytes), kPlatSoundOk);
  ASSERT_EQ(bytes, total);
  std::memcpy(region, samples.data(), static_cast<size_t>(bytes));
  ASSERT_EQ(PlatSoundBufferUnlock(b, region, bytes), kPlatSoundOk);
}

// One period-aligned sine, the same on every channel.
std::vector<int16_t> Sine(int32_t channels, int32_t frames, double hz, double rate, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  for (int32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    for (int32_t c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = v;
  }
  return out;
}

// The sinusoid (least squares, with an offset) that best explains `x`: its frequency,
// amplitude, and everything else (distortion, aliasing, noise) relative to it in dB.
struct SineFit {
  double hz = 0;
  double amplitude = 0;
  double residualDb = 0;
};

SineFit FitAt(const std::vector<double>& x, double rate, double hz) {
  double m[3][3] = {};
  double v[3] = {};
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double basis[3] = {std::sin(w), std::cos(w), 1.0};
    for (int r = 0; r < 3; ++r) {
      v[r] += basis[r] * x[i];
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
    }
  }
  // Cramer's rule on the 3x3 normal equations.
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) mk[r][c] = c == k ? v[r] : m[r][c];
    coef[k] = det(mk) / d;
  }
  double residual = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double e = x[i] - (coef[0] * std::sin(w) + coef[1] * std::cos(w) + coef[2]);
    residual += e * e;
  }
  SineFit fit;
  fit.hz = hz;
  fit.amplitude = std::hypot(coef[0], coef[1]);
  const double signalPower = fit.amplitude * fit.amplitude / 2;
  fit.residualDb = 10 * std::log10(std::max(residual / static_cast<double>(x.size()), 1e-30) / signalPower);
  return fit;
}

// Searches `around` +- 20 Hz: a coarse grid, then narrowing on the amplitude peak.
SineFit FitSine(const std::vector<double>& x, double rate, double around) {
  double best = around;
  double bestAmp = -1;
  for (double hz = around - 20; hz <= around + 20; hz += 0.5) {
    const double a = FitAt(x, rate, hz).amplitude;
    if (a > bestAmp) {
      bestAmp = a;
      best = hz;
    }
  }
  double lo = best - 0.5;
  double hi = best + 0.5;
  for (int i = 0; i < 40; ++i) {
    const double m1 = lo + (hi - lo) / 3;
    const double m2 = hi - (hi - lo) / 3;
    if (FitAt(x, rate, m1).amplitude < FitAt(x, rate, m2).amplitude) {
      lo = m1;
    } else {
      hi = m2;
    }
  }
  return FitAt(x, rate, (lo + hi) / 2);
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qel_sound_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).generic_string(); }

  fs::path dir_;
};

// A renderer-shaped writer: keeps the buffer full up to the play cursor, in odd-sized
// pieces that cross the buffer's end again and again, one region per lock; the capture
// file must then hold the signal exactly, with no gap or repeat at any wrap.
TEST_F(SoundTest, CaptureWritesWhatTheBufferHeldThroughEveryWrap) {
  constexpr int32_t kRate = 48000;
  constexpr int32_t kBufferFrames = 1000;  // smaller than two ticks: wraps constantly
  constexpr int32_t kSignalFrames = 30011;
  std::vector<int16_t> signal(2 * kSignalFrames);
  for (int32_t i = 0; i < kSignalFrames; ++i) {
    signal[2 * i] = static_cast<int16_t>((static_cast<uint32_t>(i) * 2654435761u) >> 16);
    signal[2 * i + 1] = static_cast<int16_t>(i * 3 - 20000);
  }

  const std::string wav = Path("capture.wav");
  PlatSoundSink sink;
  ASSERT_TRUE(BrokOpenCaptureSink(wav.c_str(), kRate, &sink));
  {
    Device device = MakeDevice(PlatSoundBackend::kCapture, kRate, sink);
    ASSERT_TRUE(device);
    Buffer buffer = MakeBuffer(device.get(), Format(2, kRate), kBufferFrames);
    constexpr int32_t kPieces[] = {1, 37, 113, 251, 7, 499};
    int64_t written = 0;
    int64_t played = 0;
    int32_t lastCursor = 0;
    int32_t writeFrame = 0;
    size_t piece = 0;
    int ticks = 0;
    while (played < kSignalFrames) {
      ASSERT_LT(++ticks, 200);
      int32_t cursor = 0;
      ASSERT_EQ(PlatSoundBufferGetCurrentPosition(buffer.get(), &cursor, nullptr), kPlatSoundOk);
      played += (cursor / 4 - lastCursor + kBufferFrames) % kBufferFrames;
      lastCursor = cursor / 4;
      for (;;) {
        const int64_t room = kBufferFrames - (written - played);
        const int64_t left = kSignalFrames - written;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>({kPieces[piece++ % 6], room, left}));
        if (n <= 0) break;
        void* region = nullptr;
        int32_t bytes = 0;
        ASSERT_EQ(PlatSoundBufferLock(buffer.get(), writeFrame * 4, n * 4, &region, &bytes), kPlatSoundOk);
        std::memcpy(region, &signal[2 * written], static_cast<size_t>(bytes));
        ASSERT_EQ(PlatSoundBufferUnlock(buffer.get(), region, bytes), kPlatSoundOk);
        written += bytes / 4;
        writeFrame = (writeFrame + bytes / 4) % kBufferFrames;
      }
      uint32_t status = 0;
      ASSERT_EQ(PlatSoundBufferGetStatus(buffer.get(), &status), kPlatSoundOk);
      if ((status & kPlatSoundStatusPlaying) == 0) {
        ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
      }
      ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
    }
    ASSERT_EQ(PlatSoundFinishCapture(device.get()), kPlatSoundOk);
    EXPECT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundErrSink);  // the file is complete
  }

  BrokHandle in = BROK_OpenRead(wav.c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(BROK_GetSampleRate(in), kRate);
  EXPECT_EQ(BROK_GetNumChannels(in), 2);
  ASSERT_GE(BROK_GetNumSamples(in), kSignalFrames);
  int mismatches = 0;
  for (int32_t i = 0; i < kSignalFrames; ++i) {
    int16_t l = 0;
    int16_t r = 0;
    ASSERT_EQ(BROK_ReadFrame(in, &l, &r), 0);
    if ((l != signal[2 * i] || r != signal[2 * i + 1]) && mismatches++ < 5) {
      ADD_FAILURE() << "frame " << i << ": " << l << "," << r << " expected " << signal[2 * i] << ","
                    << signal[2 * i + 1];
    }
  }
  EXPECT_EQ(mismatches, 0);
  BROK_Close(in);
}

// 22050 / 60 = 367.5: ticks alternate 367 and 368 frames and one second is exactly one
// second of the buffer, every frame once.
TEST(SoundCapture, TickFractionIsCarried) {
  constexpr int32_t kRate = 22050;
  MemorySink out;
  Device device = MakeDevice(PlatSoundBackend::kCapture, kRate, out.Sink());
  ASSERT_TRUE(device);
  Buffer buffer = MakeBuffer(device.get(), Format(2, kRate), 2 * kRate);
  std::vector<int16_t> ramp(4 * kRate);
  for (int32_t i = 0; i < 2 * kRate; ++i) {
    ramp[2 * i] = static_cast<int16_t>(i);
    ramp[2 * i + 1] = static_cast<int16_t>(-i);
  }
  Fill(buffer.get(), ramp);
  ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
  for (int tick = 1; tick <= 60; ++tick) {
    ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
    ASSERT_EQ(PlatSoundGetFramesMixed(device.get()), int64_t{tick} * kRate / 60) << "tick " << tick;
  }
  ASSERT_EQ(out.samples.size(), size_t{2} * kRate);
  for (int32_t i = 0; i < kRate; ++i) {
    ASSERT_EQ(out.samples[2 * i], static_cast<int16_t>(i)) << "frame " << i;
    ASSERT_EQ(out.samples[2 * i + 1], static_cast<int16_t>(-i)) << "frame " << i;
  }
  int32_t cursor = 0;
  ASSERT_EQ(PlatSoundBufferGetCurrentPosition(buffer.get(), &cursor, nullptr), kPlatSoundOk);
  EXPECT_EQ(cursor, kRate * 4);
}

// Volume in hundredths of a dB, and the fold-down of every layout onto the stereo output:
// centre and backs at -3 dB, the low-frequency channel left out, a mono buffer on both sides.
TEST(SoundCapture, VolumeAndFoldDownLevels) {
  constexpr float k = 0.70794576f;
  const uint32_t kMask51 = 0x3F;
  struct Case {
    int32_t channels;
    uint32_t mask;
    int32_t volume;
    std::vector<int16_t> frame;
    double left;
    double right;
  };
  const Case cases[] = {
      {2, 0, 0, {20000, -12000}, 20000, -12000},
      {2, 0, -600, {20000, -12000}, 20000 * 0.50118723, -12000 * 0.50118723},
      {2, 0, -2000, {20000, -12000}, 2000, -1200},
      {2, 0, -10000, {20000, -12000}, 0, 0},
      {1, 0, 0, {9000}, 9000, 9000},
      {6, kMask51, 0, {1000, 2000, 3000, 4000, 5000, 6000}, 1000 + k * 3000 + k * 5000, 2000 + k * 3000 + k * 6000},
      {6, kMask51, -600, {1000, 2000, 3000, 4000, 5000, 6000},
       (1000 + k * 3000 + k * 5000) * 0.50118723, (2000 + k * 3000 + k * 6000) * 0.50118723},
      {4, 0, 0, {1000, 2000, 3000, 4000}, 1000 + k * 3000, 2000 + k * 4000},
      {6, kMask51, 0, {30000, 0, 30000, 0, 30000, 0}, 32767, 21238},  // clamps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, volume " << c.volume);
    MemorySink out;
    Device device = MakeDevice(PlatSoundBackend::kCapture, 48000, out.Sink());
    ASSERT_TRUE(device);
    Buffer buffer = MakeBuffer(device.get(), Format(c.channels, 48000, c.mask), 100);
    std::vector<int16_t> samples;
    for (int i = 0; i < 100; ++i) samples.insert(samples.end(), c.frame.begin(), c.frame.end());
    Fill(buffer.get(), samples);
    ASSERT_EQ(PlatSoundBufferSetVolume(buffer.get(), c.volume), kPlatSoundOk);
    ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
    ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
    ASSERT_EQ(out.samples.size(), 1600u);
    for (size_t i = 0; i < 800; ++i) {
      ASSERT_NEAR(out.samples[2 * i], c.left, 1.0) << "frame " << i;
      ASSERT_NEAR(out.samples[2 * i + 1], c.right, 1.0) << "frame " << i;
    }
  }
}

// The fold to the sample: two buffers of different layouts, full-range samples, at the
// output rate so nothing is resampled. Each side is the float sum of weight x sample in
// channel order, times the volume, the buffers added in creation order, then rounded and
// clamped; engine captures are compared to the sample, so no layout may round otherwise.
TEST(SoundCapture, FoldIsExactToTheSample) {
  constexpr float k = 0.70794576f;
  struct Layout {
    int32_t channels;
    uint32_t mask;
    std::vector<float> left;
    std::vector<float> right;
  };
  const Layout mono{1, 0, {1}, {1}};
  const Layout stereo{2, 0, {1, 0}, {0, 1}};
  const Layout quad{4, 0, {1, 0, k, 0}, {0, 1, 0, k}};
  const Layout surround{6, 0x3F, {1, 0, k, 0, k, 0}, {0, 1, k, 0, 0, k}};
  const Layout frontAndCentre{3, 0x7, {1, 0, k}, {0, 1, k}};
  const Layout backPair{2, 0x30, {k, 0}, {0, k}};
  struct Case {
    const Layout* a;
    const Layout* b;
    int32_t volumeA;
    int32_t volumeB;
  };
  const Case cases[] = {
      {&surround, &stereo, 0, -600},  {&surround, &surround, -137, 0}, {&mono, &quad, -2000, 0},
      {&stereo, &mono, 0, 0},         {&frontAndCentre, &surround, 0, -1},
      {&backPair, &mono, -450, -9000},
  };
  constexpr int32_t kFrames = 997;  // a tick wraps it
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a->channels << "+" << c.b->channels << " channels, volumes "
                                    << c.volumeA << " " << c.volumeB);
    MemorySink out;
    Device device = MakeDevice(PlatSoundBackend::kCapture, 48000, out.Sink());
    ASSERT_TRUE(device);
    std::vector<Buffer> buffers;
    std::vector<std::vector<int16_t>> contents;
    uint32_t seed = 12345;
    for (const Layout* layout : {c.a, c.b}) {
      buffers.push_back(MakeBuffer(device.get(), Format(layout->channels, 48000, layout->mask), kFrames));
      std::vector<int16_t> samples(static_cast<size_t>(kFrames) * layout->channels);
      for (int16_t& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(seed >> 16);
      }
      Fill(buffers.back().get(), samples);
      contents.push_back(samples);
    }
    ASSERT_EQ(PlatSoundBufferSetVolume(buffers[0].get(), c.volumeA), kPlatSoundOk);
    ASSERT_EQ(PlatSoundBufferSetVolume(buffers[1].get(), c.volumeB), kPlatSoundOk);
    for (const Buffer& b : buffers) ASSERT_EQ(PlatSoundBufferPlayLooping(b.get()), kPlatSoundOk);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
    ASSERT_EQ(out.samples.size(), 4800u);

    const Layout* layouts[] = {c.a, c.b};
    const float gains[] = {static_cast<float>(std::pow(10.0, c.volumeA / 2000.0)),
                           static_cast<float>(std::pow(10.0, c.volumeB / 2000.0))};
    int mismatches = 0;
    for (size_t i = 0; i < 2400; ++i) {
      float sum[2] = {0.0f, 0.0f};
      for (int n = 0; n < 2; ++n) {
        const Layout& l = *layouts[n];
        const int16_t* frame = &contents[n][(i % kFrames) * l.channels];
        float left = 0.0f;
        float right = 0.0f;
        for (int32_t ch = 0; ch < l.channels; ++ch) {
          left += l.left[ch] * frame[ch];
          right += l.right[ch] * frame[ch];
        }
        sum[0] += gains[n] * left;
        sum[1] += gains[n] * right;
      }
      for (int side = 0; side < 2; ++side) {
        const auto expected = static_cast<int16_t>(std::clamp<long>(std::lrint(sum[side]), -32768, 32767));
        if (out.samples[2 * i + side] != expected && mismatches++ < 5) {
          ADD_FAILURE() << "frame " << i << " side " << side << ": " << out.samples[2 * i + side]
                        << " expected " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// A region given back only in part: the rest of it may hold the writer's bytes, which
// were never the buffer's, so the next lock there must show the buffer's own bytes again.
TEST(SoundCapture, PartlyUnlockedRegionReadsTheBufferAgain) {
  MemorySink out;
  Device device = MakeDevice(PlatSoundBackend::kCapture, 48000, out.Sink());
  ASSERT_TRUE(device);
  Buffer buffer = MakeBuffer(device.get(), Format(2, 48000), 100);
  std::vector<int16_t> samples(200);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 + 1);
  Fill(buffer.get(), samples);
  struct Step {
    int32_t offset;
    int32_t bytes;
    int32_t unlockOffset;  // where the unlocked part starts, in the region
    int32_t unlockBytes;
  };
  const Step steps[] = {{40, 200, 0, 80}, {40, 200, 120, 80}, {0, 400, 0, 0}, {396, 4, 0, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "lock " << step.offset << "+" << step.bytes << ", unlock "
                                    << step.unlockOffset << "+" << step.unlockBytes);
    void* region = nullptr;
    int32_t bytes = 0;
    ASSERT_EQ(PlatSoundBufferLock(buffer.get(), step.offset, step.bytes, &region, &bytes), kPlatSoundOk);
    std::memset(region, 0x5A, static_cast<size_t>(bytes));
    auto* start = static_cast<uint8_t*>(region) + step.unlockOffset;
    ASSERT_EQ(PlatSoundBufferUnlock(buffer.get(), start, step.unlockBytes), kPlatSoundOk);
    for (size_t at = static_cast<size_t>(step.offset + step.unlockOffset) / 2;
         at < static_cast<size_t>(step.offset + step.unlockOffset + (step.unlockBytes & ~1)) / 2; ++at)
      samples[at] = 0x5A5A;
    ASSERT_EQ(PlatSoundBufferLock(buffer.get(), 0, 400, &region, &bytes), kPlatSoundOk);
    ASSERT_EQ(bytes, 400);
    const auto* seen = static_cast<const int16_t*>(region);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(seen[i], samples[i]) << "sample " << i;
    ASSERT_EQ(PlatSoundBufferUnlock(buffer.get(), region, bytes), kPlatSoundOk);
  }
}

TEST(SoundCapture, RefusesWhatTheDeviceCannotDo) {
  MemorySink out;
  Device device = MakeDevice(PlatSoundBackend::kCapture, 48000, out.Sink());
  ASSERT_TRUE(device);
  PlatSoundBufferDesc desc;
  PlatSoundBuffer* b = nullptr;
  desc.bufferBytes = 4000;
  desc.format = Format(2, 48000);
  desc.format.bitsPerSample = 8;
  EXPECT_EQ(PlatSoundCreateBuffer(device.get(), &desc, &b), kPlatSoundErrParam);
  desc.format = Format(3, 48000);  // three channels without a mask
  EXPECT_EQ(PlatSoundCreateBuffer(device.get(), &desc, &b), kPlatSoundErrParam);
  desc.format = Format(2, 48000);
  desc.bufferBytes = 4002;  // not whole frames
  EXPECT_EQ(PlatSoundCreateBuffer(device.get(), &desc, &b), kPlatSoundErrParam);
  EXPECT_EQ(b, nullptr);

  Buffer buffer = MakeBuffer(device.get(), Format(2, 48000), 1000);
  EXPECT_TRUE(PlatSoundIsDevice(device.get()));
  EXPECT_TRUE(PlatSoundIsBuffer(buffer.get()));
  EXPECT_FALSE(PlatSoundIsDevice(buffer.get()));
  EXPECT_FALSE(PlatSoundIsBuffer(device.get()));
  int local = 0;
  EXPECT_FALSE(PlatSoundIsDevice(&local));
  EXPECT_FALSE(PlatSoundIsBuffer(&local));
  EXPECT_EQ(PlatSoundBufferSetVolume(buffer.get(), 1), kPlatSoundErrParam);
  EXPECT_EQ(PlatSoundBufferSetVolume(buffer.get(), -10001), kPlatSoundErrParam);
  EXPECT_EQ(PlatSoundBufferSetFrequency(buffer.get(), 99), kPlatSoundErrParam);
  EXPECT_EQ(PlatSoundBufferSetFrequency(buffer.get(), 200001), kPlatSoundErrParam);
  void* region = nullptr;
  int32_t bytes = 0;
  ASSERT_EQ(PlatSoundBufferLock(buffer.get(), 3600, 4000, &region, &bytes), kPlatSoundOk);
  EXPECT_EQ(bytes, 400);  // one region, cut at the buffer's end
  void* second = nullptr;
  EXPECT_EQ(PlatSoundBufferLock(buffer.get(), 0, 4, &second, &bytes), kPlatSoundErrState);
  EXPECT_EQ(PlatSoundBufferUnlock(buffer.get(), region, 400), kPlatSoundOk);
  EXPECT_EQ(PlatSoundAdvanceTick(nullptr), kPlatSoundErrParam);
  uint32_t speakers = 0;
  ASSERT_EQ(PlatSoundGetSpeakerConfig(device.get(), &speakers), kPlatSoundOk);
  EXPECT_EQ(speakers, kPlatSpeakerStereo);

  // A sink that fails once is failed for good: later ticks would leave a gap.
  int writes = 0;
  PlatSoundSink failing{&writes, [](void* c, const int16_t*, int32_t) { return ++*static_cast<int*>(c) == 2 ? -1 : 0; },
                        nullptr};
  Device broken = MakeDevice(PlatSoundBackend::kCapture, 48000, failing);
  ASSERT_TRUE(broken);
  EXPECT_EQ(PlatSoundAdvanceTick(broken.get()), kPlatSoundOk);
  EXPECT_EQ(PlatSoundAdvanceTick(broken.get()), kPlatSoundErrSink);
  EXPECT_EQ(PlatSoundAdvanceTick(broken.get()), kPlatSoundErrSink);
  EXPECT_EQ(PlatSoundFinishCapture(broken.get()), kPlatSoundErrSink);
  PlatSoundDeviceConfig noSink;
  noSink.backend = PlatSoundBackend::kCapture;
  PlatSoundDevice* none = nullptr;
  EXPECT_EQ(PlatSoundCreate(&noSink, &none), kPlatSoundErrParam);
}

// A 48 kHz capture device with one stereo buffer of a 1 kHz tone (100 ms), set to play at
// 24000 Hz, so the converter runs.
struct HalfSpeedTone {
  static constexpr int32_t kRate = 48000;
  HalfSpeedTone() {
    Fill(buffer.get(), Sine(2, 4800, 1000, kRate, 12000));
    frequencySet = PlatSoundBufferSetFrequency(buffer.get(), 24000) == kPlatSoundOk;
  }
  MemorySink out;
  Device device = MakeDevice(PlatSoundBackend::kCapture, kRate, out.Sink());
  Buffer buffer = MakeBuffer(device.get(), Format(2, kRate), 4800);
  bool frequencySet = false;
};

// Half the frequency: the tone drops an octave and the cursor moves at half speed.
TEST(SoundCapture, SetFrequencyChangesPitchAndPace) {
  HalfSpeedTone rig;
  ASSERT_TRUE(rig.device && rig.buffer && rig.frequencySet);
  constexpr int32_t kRate = HalfSpeedTone::kRate;
  MemorySink& out = rig.out;
  Device& device = rig.device;
  Buffer& buffer = rig.buffer;
  int32_t hz = 0;
  ASSERT_EQ(PlatSoundBufferGetFrequency(buffer.get(), &hz), kPlatSoundOk);
  EXPECT_EQ(hz, 24000);
  ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
  int64_t consumed = 0;
  int32_t last = 0;
  for (int tick = 0; tick < 60; ++tick) {
    ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
    int32_t cursor = 0;
    ASSERT_EQ(PlatSoundBufferGetCurrentPosition(buffer.get(), &cursor, nullptr), kPlatSoundOk);
    consumed += (cursor / 4 - last + 4800) % 4800;
    last = cursor / 4;
  }
  EXPECT_NEAR(static_cast<double>(consumed), 24000.0, 200.0);  // the converter reads a little ahead
  const SineFit fit = FitSine(out.Channel(0, 4000, 24000), kRate, 500);
  EXPECT_NEAR(fit.hz, 500.0, 1.0);
  EXPECT_NEAR(fit.amplitude, 12000.0, 12000 * 0.06);  // 0.5 dB
  EXPECT_LT(fit.residualDb, -60.0);

  ASSERT_EQ(PlatSoundBufferSetFrequency(buffer.get(), 0), kPlatSoundOk);
  ASSERT_EQ(PlatSoundBufferGetFrequency(buffer.get(), &hz), kPlatSoundOk);
  EXPECT_EQ(hz, kRate);
}

// Retuning a playing buffer from one converted frequency to another leaves no gap: the
// tone goes on at once at the new pitch.
TEST(SoundCapture, RetuningWhilePlayingLeavesNoGap) {
  HalfSpeedTone rig;
  ASSERT_TRUE(rig.device && rig.buffer && rig.frequencySet);
  constexpr int32_t kRate = HalfSpeedTone::kRate;
  MemorySink& out = rig.out;
  Device& device = rig.device;
  Buffer& buffer = rig.buffer;
  ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
  for (int tick = 0; tick < 20; ++tick) ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
  const size_t switchFrame = out.samples.size() / 2;
  ASSERT_EQ(PlatSoundBufferSetFrequency(buffer.get(), 44100), kPlatSoundOk);
  for (int tick = 0; tick < 20; ++tick) ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
  int quietRun = 0;
  int longestQuiet = 0;
  for (size_t i = switchFrame - 2000; i < out.samples.size() / 2; ++i) {
    quietRun = std::abs(out.samples[2 * i]) < 500 ? quietRun + 1 : 0;
    longestQuiet = std::max(longestQuiet, quietRun);
  }
  EXPECT_LT(longestQuiet, 8);  // a 1 kHz tone crosses zero in about one sample
  const SineFit fit = FitSine(out.Channel(0, switchFrame + 2000, 12000), kRate, 1000.0 * 44100 / kRate);
  EXPECT_NEAR(fit.hz, 1000.0 * 44100 / kRate, 1.0);
}

// A 1 kHz tone at 44100 Hz on a 48000 Hz output keeps its pitch, and what the converter
// adds (distortion, aliasing, noise) stays below -60 dB.
TEST(SoundCapture, ResamplingKeepsPitchAndIsClean) {
  constexpr int32_t kOutRate = 48000;
  constexpr int32_t kInRate = 44100;
  MemorySink out;
  Device device = MakeDevice(PlatSoundBackend::kCapture, kOutRate, out.Sink());
  ASSERT_TRUE(device);
  Buffer buffer = MakeBuffer(device.get(), Format(1, kInRate), 4410);  // 100 whole periods
  Fill(buffer.get(), Sine(1, 4410, 1000, kInRate, 16000));
  ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
  for (int tick = 0; tick < 60; ++tick) ASSERT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundOk);
  for (int channel = 0; channel < 2; ++channel) {
    const SineFit fit = FitSine(out.Channel(channel, 2000, 24000), kOutRate, 1000);
    EXPECT_NEAR(fit.hz, 1000.0, 1.0) << "channel " << channel;
    EXPECT_NEAR(20 * std::log10(fit.amplitude / 16000), 0.0, 0.5) << "channel " << channel;
    EXPECT_LT(fit.residualDb, -60.0) << "channel " << channel;
  }
}

// The null back end has no output but keeps time: the cursor follows the wall clock.
TEST(SoundNull, CursorFollowsRealTime) {
  constexpr int32_t kRate = 48000;
  Device device = MakeDevice(PlatSoundBackend::kNull, kRate);
  ASSERT_TRUE(device);
  Buffer buffer = MakeBuffer(device.get(), Format(2, kRate), 2 * kRate);
  EXPECT_EQ(PlatSoundAdvanceTick(device.get()), kPlatSoundErrUnsupported);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  int32_t cursor = 0;
  ASSERT_EQ(PlatSoundBufferGetCurrentPosition(buffer.get(), &cursor, nullptr), kPlatSoundOk);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double frames = cursor / 4.0;
  // The clock wakes every few milliseconds and then mixes everything due, so a late wake
  // (a loaded machine) moves the cursor in one step; allow for that either way.
  EXPECT_LE(frames, (seconds + 0.1) * kRate);
  EXPECT_GE(frames, (seconds - 0.15) * kRate);
}

// Every buffer call while the mixer thread runs: buffers come and go, are written, moved,
// retuned and stopped under it (the sanitizer builds catch a race or a freed buffer read).
TEST(SoundNull, BuffersChangeWhileTheMixerRuns) {
  Device device = MakeDevice(PlatSoundBackend::kNull, 48000);
  ASSERT_TRUE(device);
  const std::vector<int16_t> tone = Sine(6, 2400, 440, 48000, 8000);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    std::vector<Buffer> buffers;
    for (int i = 0; i < 4; ++i) {
      buffers.push_back(MakeBuffer(device.get(), Format(6, 48000, 0x3F), 2400));
      Fill(buffers.back().get(), tone);
      ASSERT_EQ(PlatSoundBufferSetFrequency(buffers.back().get(), 44100 + 1000 * (i % 2)), kPlatSoundOk);
      ASSERT_EQ(PlatSoundBufferPlayLooping(buffers.back().get()), kPlatSoundOk);
    }
    for (int step = 0; step < 20; ++step) {
      PlatSoundBuffer* b = buffers[step % 4].get();
      void* region = nullptr;
      int32_t bytes = 0;
      ASSERT_EQ(PlatSoundBufferLock(b, 12 * (step * 97 % 2400), 12 * 500, &region, &bytes), kPlatSoundOk);
      std::memset(region, step, static_cast<size_t>(bytes));
      ASSERT_EQ(PlatSoundBufferUnlock(b, region, bytes), kPlatSoundOk);
      ASSERT_EQ(PlatSoundBufferSetVolume(b, -100 * step), kPlatSoundOk);
      ASSERT_EQ(PlatSoundBufferSetFrequency(b, 22050 + 1000 * step), kPlatSoundOk);
      ASSERT_EQ(PlatSoundBufferSetCurrentPosition(b, 12 * step), kPlatSoundOk);
      if (step % 5 == 0) {
        ASSERT_EQ(PlatSoundBufferStop(b), kPlatSoundOk);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  EXPECT_GT(PlatSoundGetFramesMixed(device.get()), 0);
}

// The real default back end with no sound card: a test-only ALSA configuration makes the
// default device the file plugin over the null device, so what the system's output
// plays (PortAudio on Linux, DirectSound under Wine) lands in a raw file. No device found
// is a failure, not a skip.
TEST_F(SoundTest, DefaultBackEndPlaysThroughTheSystemOutput) {
  qeltest::SystemOutput output;
  std::string why;
  ASSERT_TRUE(qeltest::RouteSystemOutput(dir_.string(), &output, &why)) << why;

  constexpr double kAmplitude = 10000;
  int32_t rate = 0;
  {
    Device device = MakeDevice(PlatSoundBackend::kDefault, 0);
    ASSERT_TRUE(device) << "the system output has no device";
    rate = PlatSoundGetOutputRate(device.get());
    ASSERT_GT(rate, 0);
    uint32_t speakers = 0;
    ASSERT_EQ(PlatSoundGetSpeakerConfig(device.get(), &speakers), kPlatSoundOk);
    EXPECT_EQ(speakers, kPlatSpeakerStereo);
    Buffer buffer = MakeBuffer(device.get(), Format(1, 44100), 4410);
    Fill(buffer.get(), Sine(1, 4410, 1000, 44100, kAmplitude));
    const int64_t before = PlatSoundGetFramesMixed(device.get());
    ASSERT_EQ(PlatSoundBufferPlayLooping(buffer.get()), kPlatSoundOk);
    // One second of sound, however fast the null device takes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (PlatSoundGetFramesMixed(device.get()) < before + rate && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(PlatSoundGetFramesMixed(device.get()), before + rate) << "the output callback did not run";
  }

  // The output ran before the buffer started (the null device takes frames as fast as
  // they come), so judge a quarter second from a tenth of a second after the sound begins.
  const std::vector<double> left = qeltest::ReadSystemOutputLeft(output);
  if (output.rate != 0) rate = output.rate;
  const size_t frames = left.size();
  size_t first = 0;
  while (first < frames && std::abs(left[first]) < 0.5) ++first;
  const size_t from = first + static_cast<size_t>(rate) / 10;
  const size_t count = static_cast<size_t>(rate) / 4;
  ASSERT_LE(from + count, frames) << "the sound starts at frame " << first << " of " << frames << " in " << output.file;
  std::vector<double> heard;
  heard.assign(left.begin() + static_cast<std::ptrdiff_t>(from),
               left.begin() + static_cast<std::ptrdiff_t>(from + count));
  const SineFit fit = FitSine(heard, rate, 1000);
  EXPECT_NEAR(fit.hz, 1000.0, 1.0);
  EXPECT_NEAR(20 * std::log10(fit.amplitude / kAmplitude), 0.0, 0.5);
}

}  // namespace
