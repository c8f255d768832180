// The default back end: the system's output through PortAudio, which pulls the stream in
// its own callback. Also the list of the system's outputs, which only PortAudio can give.
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_backend.h"

namespace qel {

namespace {

// Standard error sent to the null device for as long as it lives. The audio libraries
// PortAudio probes print dozens of lines about cards and servers that are not there (ALSA,
// JACK) while it starts, lists and opens; what failed is the caller's to say, in one line.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// PortAudio's devices that take output, in its own order.
std::vector<PaDeviceIndex> OutputDevices() {
  std::vector<PaDeviceIndex> out;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info != nullptr && info->maxOutputChannels > 0) out.push_back(i);
  }
  return out;
}

class PortAudioSink final : public PlatSoundStreamSink {
 public:
  ~PortAudioSink() override { Release(); }

  int32_t Open(const PlatSoundDeviceConfig& config, int32_t* rate) override {
    const QuietStderr quiet;
    if (Pa_Initialize() != paNoError) return kPlatSoundErrNoDevice;
    initialized_ = true;
    PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (config.output >= 0) {
      const std::vector<PaDeviceIndex> outputs = OutputDevices();
      index = static_cast<size_t>(config.output) < outputs.size() ? outputs[static_cast<size_t>(config.output)]
                                                                  : paNoDevice;
    }
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (info == nullptr) return kPlatSoundErrNoDevice;
    if (*rate == 0) *rate = static_cast<int32_t>(std::lrint(info->defaultSampleRate));
    if (*rate <= 0) *rate = kPlatSoundDefaultRate;
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = kPlatSoundOutChannels;
    params.sampleFormat = paInt16;
    // The renderer writes half a second ahead, so a roomy device buffer costs nothing and
    // spares underruns.
    params.suggestedLatency = info->defaultHighOutputLatency;
    if (Pa_OpenStream(&stream_, nullptr, &params, *rate, paFramesPerBufferUnspecified, paNoFlag, &Callback, this) !=
        paNoError) {
      stream_ = nullptr;
      return kPlatSoundErrNoDevice;
    }
    return kPlatSoundOk;
  }

  int32_t Start(PlatSoundMixer* mixer) override {
    mixer_ = mixer;
    const QuietStderr quiet;
    if (Pa_StartStream(stream_) != paNoError) return kPlatSoundErrNoDevice;
    return kPlatSoundOk;
  }

  void Stop() override {
    const QuietStderr quiet;
    if (stream_ != nullptr) Pa_StopStream(stream_);
    stopped_ = true;
  }

  void Close() override { Release(); }

  int64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags status, void* context) {
    auto* self = static_cast<PortAudioSink*>(context);
    if ((status & paOutputUnderflow) != 0) self->underruns_.fetch_add(1, std::memory_order_relaxed);
    self->mixer_->Mix(static_cast<int16_t*>(output), static_cast<int64_t>(frames));
    return paContinue;
  }

  // Also what a failed open or start leaves behind.
  void Release() {
    if (stream_ == nullptr && !initialized_) return;
    const QuietStderr quiet;
    if (stream_ != nullptr) {
      if (!stopped_) Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    if (initialized_) Pa_Terminate();
    initialized_ = false;
  }

  PaStream* stream_ = nullptr;
  bool initialized_ = false;
  bool stopped_ = false;
  PlatSoundMixer* mixer_ = nullptr;
  std::atomic<int64_t> underruns_{0};
};

}  // namespace

std::unique_ptr<PlatSoundStreamSink> PlatSoundMakePortAudioSink() {
  return std::unique_ptr<PlatSoundStreamSink>(new (std::nothrow) PortAudioSink);
}

int32_t PlatSoundListOutputs(std::vector<std::string>* names) {
  if (names == nullptr) return kPlatSoundErrParam;
  names->clear();
  const QuietStderr quiet;
  if (Pa_Initialize() != paNoError) return kPlatSoundErrNoDevice;
  for (PaDeviceIndex i : OutputDevices()) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    names->push_back(info->name != nullptr ? info->name : "");
  }
  Pa_Terminate();
  return kPlatSoundOk;
}

}  // namespace qel
