// The default back end on Windows: DirectSound 8, one looping secondary buffer that a
// thread of ours keeps filled from the mixer a little ahead of the play cursor. The
// system's own mixer only plays it; frequency, volume and resampling stay in ours. Also
// the list of the system's outputs.
#include <windows.h>

#include <dsound.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_backend.h"

namespace qel {

namespace {

constexpr int32_t kFrameBytes = kPlatSoundOutChannels * 2;
// The looping buffer holds this much; the feed keeps kLeadMs of it ahead of the play
// cursor and looks every kFeedMs. The renderer writes half a second ahead, so a roomy
// lead costs nothing and spares underruns on a busy machine.
constexpr int32_t kBufferMs = 400;
constexpr int32_t kLeadMs = 120;
constexpr DWORD kFeedMs = 10;

// The window DirectSound ties its focus to. A console program has its console's;
// without one (a service, a program started detached) the desktop stands in, and the
// global-focus buffer plays whatever window is in front.
HWND FocusWindow() {
  HWND window = GetConsoleWindow();
  return window != nullptr ? window : GetDesktopWindow();
}

struct OutputEntry {
  GUID guid;
  std::string name;
};

BOOL CALLBACK AddOutput(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context) {
  // The first entry, without a GUID, is "the primary driver": the default, not an output
  // of its own.
  if (guid == nullptr) return TRUE;
  auto* list = static_cast<std::vector<OutputEntry>*>(context);
  OutputEntry entry{*guid, {}};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
  if (bytes > 1) {
    entry.name.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, description, -1, entry.name.data(), bytes, nullptr, nullptr);
    entry.name.resize(static_cast<size_t>(bytes - 1));
  }
  list->push_back(std::move(entry));
  return TRUE;
}

bool ListOutputs(std::vector<OutputEntry>* list) {
  list->clear();
  return SUCCEEDED(DirectSoundEnumerateW(&AddOutput, list));
}

WAVEFORMATEX StreamFormat(int32_t rate) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kPlatSoundOutChannels;
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = kFrameBytes;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return format;
}

class DirectSoundSink final : public PlatSoundStreamSink {
 public:
  ~DirectSoundSink() override {
    Stop();
    Release();
  }

  int32_t Open(const PlatSoundDeviceConfig& config, int32_t* rate) override {
    GUID chosen{};
    const GUID* device = nullptr;  // the default output
    if (config.output >= 0) {
      std::vector<OutputEntry> outputs;
      if (!ListOutputs(&outputs) || static_cast<size_t>(config.output) >= outputs.size()) {
        return kPlatSoundErrNoDevice;
      }
      chosen = outputs[static_cast<size_t>(config.output)].guid;
      device = &chosen;
    }
    if (FAILED(DirectSoundCreate8(device, &sound_, nullptr))) {
      sound_ = nullptr;
      return kPlatSoundErrNoDevice;
    }
    if (FAILED(sound_->SetCooperativeLevel(FocusWindow(), DSSCL_PRIORITY))) return kPlatSoundErrNoDevice;
    if (*rate == 0) *rate = kPlatSoundDefaultRate;
    rate_ = *rate;
    WAVEFORMATEX format = StreamFormat(rate_);

    // The primary buffer at the stream's format spares the system a second conversion;
    // a refusal only costs that.
    DSBUFFERDESC primaryDesc{};
    primaryDesc.dwSize = sizeof primaryDesc;
    primaryDesc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    if (SUCCEEDED(sound_->CreateSoundBuffer(&primaryDesc, &primary, nullptr))) {
      primary->SetFormat(&format);
      primary->Release();
    }

    bufferBytes_ = static_cast<DWORD>(int64_t{rate_} * kBufferMs / 1000) * kFrameBytes;
    leadBytes_ = static_cast<DWORD>(int64_t{rate_} * kLeadMs / 1000) * kFrameBytes;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = bufferBytes_;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* made = nullptr;
    if (FAILED(sound_->CreateSoundBuffer(&desc, &made, nullptr))) return kPlatSoundErrNoDevice;
    const HRESULT asked = made->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer_));
    made->Release();
    if (FAILED(asked)) {
      buffer_ = nullptr;
      return kPlatSoundErrNoDevice;
    }
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return stop_ != nullptr ? kPlatSoundOk : kPlatSoundErrNoMemory;
  }

  int32_t Start(PlatSoundMixer* mixer) override {
    mixer_ = mixer;
    // The lead is in the buffer before it plays, so the first pass has no gap to fill.
    written_ = 0;
    if (!Write(leadBytes_)) return kPlatSoundErrNoDevice;
    if (FAILED(buffer_->Play(0, 0, DSBPLAY_LOOPING))) return kPlatSoundErrNoDevice;
    playing_ = true;
    try {
      feed_ = std::thread(&DirectSoundSink::FeedBody, this);
    } catch (...) {
      buffer_->Stop();
      playing_ = false;
      return kPlatSoundErrNoMemory;
    }
    return kPlatSoundOk;
  }

  void Stop() override {
    if (stop_ != nullptr) SetEvent(stop_);
    if (feed_.joinable()) feed_.join();
    if (playing_) buffer_->Stop();
    playing_ = false;
  }

  void Close() override { Release(); }

  int64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  void FeedBody() {
    while (WaitForSingleObject(stop_, kFeedMs) == WAIT_TIMEOUT) {
      DWORD play = 0;
      DWORD write = 0;
      if (FAILED(buffer_->GetCurrentPosition(&play, &write))) continue;
      // Bytes from the play cursor to ours. The stretch from the play to the write cursor
      // is already on its way out; ours inside it means the buffer ran dry and the play
      // cursor went round into old sound: go on from the write cursor.
      const DWORD ahead = (written_ + bufferBytes_ - play) % bufferBytes_;
      const DWORD committed = (write + bufferBytes_ - play) % bufferBytes_;
      if (ahead < committed || ahead > leadBytes_ + bufferBytes_ / 4) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        written_ = write;
        Write(leadBytes_);
        continue;
      }
      if (ahead < leadBytes_) Write(leadBytes_ - ahead);
    }
  }

  // Mixes `bytes` (whole frames) into the buffer from our position on.
  bool Write(DWORD bytes) {
    bytes -= bytes % kFrameBytes;
    if (bytes == 0) return true;
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    HRESULT locked = buffer_->Lock(written_, bytes, &first, &firstBytes, &second, &secondBytes, 0);
    if (locked == DSERR_BUFFERLOST) {
      buffer_->Restore();
      locked = buffer_->Lock(written_, bytes, &first, &firstBytes, &second, &secondBytes, 0);
    }
    if (FAILED(locked)) return false;
    mixer_->Mix(static_cast<int16_t*>(first), firstBytes / kFrameBytes);
    if (second != nullptr && secondBytes > 0) mixer_->Mix(static_cast<int16_t*>(second), secondBytes / kFrameBytes);
    buffer_->Unlock(first, firstBytes, second, secondBytes);
    written_ = (written_ + firstBytes + secondBytes) % bufferBytes_;
    return true;
  }

  // Also what a failed open or start leaves behind.
  void Release() {
    if (buffer_ != nullptr) buffer_->Release();
    buffer_ = nullptr;
    if (sound_ != nullptr) sound_->Release();
    sound_ = nullptr;
    if (stop_ != nullptr) CloseHandle(stop_);
    stop_ = nullptr;
  }

  IDirectSound8* sound_ = nullptr;
  IDirectSoundBuffer8* buffer_ = nullptr;
  HANDLE stop_ = nullptr;  // manual-reset: ends the feed
  std::thread feed_;
  PlatSoundMixer* mixer_ = nullptr;
  int32_t rate_ = kPlatSoundDefaultRate;
  DWORD bufferBytes_ = 0;
  DWORD leadBytes_ = 0;
  DWORD written_ = 0;  // our position in the buffer: the feed thread's once it runs
  bool playing_ = false;
  std::atomic<int64_t> underruns_{0};
};

}  // namespace

std::unique_ptr<PlatSoundStreamSink> PlatSoundMakeDirectSoundSink() {
  return std::unique_ptr<PlatSoundStreamSink>(new (std::nothrow) DirectSoundSink);
}

int32_t PlatSoundListOutputs(std::vector<std::string>* names) {
  if (names == nullptr) return kPlatSoundErrParam;
  names->clear();
  std::vector<OutputEntry> outputs;
  if (!ListOutputs(&outputs)) return kPlatSoundErrNoDevice;
  for (OutputEntry& entry : outputs) names->push_back(std::move(entry.name));
  return kPlatSoundOk;
}

}  // namespace qel
