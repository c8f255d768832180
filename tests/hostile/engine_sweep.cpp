// engine_sweep: plays every clip length in a range at the given rates through one
// two-channel playback handle in the single-thread framework over a capture device at the
// clip's rate (as `vokplayer --render` does), and checks for each that the handle ends
// and that what is heard is exactly the decoded samples with silence around them: stereo
// as it is, mono as the centre fold (s * 724) >> 10 on both channels.
//
//   engine_sweep [--kinds wav,aiff,vok,vem] [--rates 8000,11025,22050,44100,48000]
//                [--channels 1,2] [--from 1] [--to 2000] [--device mem|sync|file]
//                [--transpose SEMITONES] [--keep DIR] [--verbose]
//
// --device: mem reads through the memory-file device, sync through the file device with
// every request awaited, file through the file device as the player uses it (reads finish
// on its worker threads in their own time). VEM clips are mono only. --transpose plays
// every clip transposed: the sound is then resampled and not compared; instead a clip
// fails when its handle does not end or when the renderer found less input than a tick
// plays while the clip was still decoding (the engine's starve count). --keep DIR copies
// each failing clip there. Prints one summary line per kind, channel count and rate, and
// exits 1 when any clip failed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "playback/vokpc.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "runtime/byno.h"
#include "runtime/nufo.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"
#include "tests/hostile/stream_kit.h"
#include "tests/support/awaited_file_device.h"
#include "tests/support/test_system.h"

namespace {

namespace fs = std::filesystem;
using streamkit::Channels;

constexpr int32_t kHandleWork = VOKT_PLAYER_WORK_SIZE;
constexpr int32_t kVemWork = 8192;
constexpr int kTailTicks = 12;  // ticks listened to after the end, for sound after it

void IgnoreText(void*, const char*) {}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file device with each open and read finished before its request returns; a request
// that never finishes is waited for a minute, then the clip goes on (and fails its check).
using qeltest::AwaitedFileDevice;

// What would be heard, interleaved stereo.
std::vector<int16_t> Heard(const Channels& channels) {
  std::vector<int16_t> out;
  if (channels.empty()) return out;
  const size_t n = channels[0].size();
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    if (channels.size() == 1) {
      const int16_t s = static_cast<int16_t>((int32_t{channels[0][i]} * 724) >> 10);
      out.push_back(s);
      out.push_back(s);
    } else {
      out.push_back(channels[0][i]);
      out.push_back(channels[1][i]);
    }
  }
  return out;
}

int64_t FirstSoundFrame(const std::vector<int16_t>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] != 0) return static_cast<int64_t>(i / 2);
  }
  return -1;
}

// "" when `heard` is silence, exactly `expected`, then silence; else what differs.
std::string Compare(const std::vector<int16_t>& heard, const std::vector<int16_t>& expected) {
  const int64_t expectedFirst = FirstSoundFrame(expected);
  const int64_t heardFirst = FirstSoundFrame(heard);
  char text[200];
  if (expectedFirst < 0) return heardFirst < 0 ? "" : "sound heard where silence was expected";
  if (heardFirst < 0) return "nothing heard";
  const int64_t start = heardFirst - expectedFirst;
  if (start < 0) return "the sound starts with something else";
  const int64_t frames = static_cast<int64_t>(expected.size() / 2);
  const int64_t heardFrames = static_cast<int64_t>(heard.size() / 2);
  for (int64_t i = 0; i < frames; ++i) {
    if (start + i >= heardFrames) {
      std::snprintf(text, sizeof text, "cut short: %lld of %lld frames heard", static_cast<long long>(i),
                    static_cast<long long>(frames));
      return text;
    }
    const size_t at = static_cast<size_t>(2 * (start + i));
    if (heard[at] != expected[static_cast<size_t>(2 * i)] || heard[at + 1] != expected[static_cast<size_t>(2 * i + 1)]) {
      std::snprintf(text, sizeof text, "frame %lld of %lld: heard %d,%d, expected %d,%d", static_cast<long long>(i),
                    static_cast<long long>(frames), heard[at], heard[at + 1], expected[static_cast<size_t>(2 * i)],
                    expected[static_cast<size_t>(2 * i + 1)]);
      return text;
    }
  }
  for (int64_t i = start + frames; i < heardFrames; ++i) {
    const size_t at = static_cast<size_t>(2 * i);
    if (heard[at] != 0 || heard[at + 1] != 0) {
      std::snprintf(text, sizeof text, "sound after the end: frame %lld past it is %d,%d",
                    static_cast<long long>(i - start - frames), heard[at], heard[at + 1]);
      return text;
    }
  }
  return "";
}

struct Tally {
  int passed = 0;
  int failed = 0;
  std::vector<int32_t> failing;
  std::map<std::string, int> reasons;  // the reason without numbers, counted
  std::string firstReason;
};

// A reason's shape: digits dropped, so failures of one kind count together.
std::string Shape(const std::string& reason) {
  std::string out;
  for (char c : reason) {
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out.push_back('#');
    } else if (c != '-') {
      out.push_back(c);
    }
  }
  return out;
}

class Sweep {
 public:
  Sweep(int32_t rate, const std::string& device, int32_t transpose)
      : rate_(rate), device_(device), transpose_(transpose) {
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kCapture;
    config.outputRate = rate;
    config.sink.context = this;
    config.sink.write = [](void* context, const int16_t* interleaved, int32_t frames) {
      auto* self = static_cast<Sweep*>(context);
      self->heard_.insert(self->heard_.end(), interleaved, interleaved + 2 * frames);
      return 0;
    };
    config.sink.close = [](void*) { return 0; };
    if (qel::PlatSoundCreate(&config, &sound_) != qel::kPlatSoundOk) {
      std::fprintf(stderr, "engine_sweep: no capture device at %d Hz\n", rate);
      std::exit(2);
    }
    VOKPC_SetupFileSystem(nullptr);
    AwaitedFileDevice::OnTimeout() = [] {};
    AwaitedFileDevice::Register();
    VOKPC_SetupSound(sound_);
    VOKPC_SetupFramework(1, nullptr);
    VOKT_Init();
    VOKT_SetErrFunc(&IgnoreText, nullptr);
    QELERR_SetCallback(&IgnoreText, nullptr);
    work_.resize(kHandleWork + 64);
    vemWork_.resize(kVemWork);
  }
  ~Sweep() {
    QELERR_SetCallback(nullptr, nullptr);
    VOKPC_Shutdown();
    VOKT_Finish();
    qel::PlatSoundRelease(sound_);
  }

  // Plays the file once; "" when it ends and sounds as expected, else why not.
  std::string Play(const std::string& path, const Channels& decoded) {
    std::fill(work_.begin(), work_.end(), 0);
    std::fill(vemWork_.begin(), vemWork_.end(), 0);
    vokt_obj* h = vokt_Create(2, work_.data(), kHandleWork);
    if (h == nullptr) return "no handle";
    vokt_ConnectVem(h, vemWork_.data(), kVemWork);
    std::vector<uint8_t> bytes;
    std::string name = path;
    if (device_ == "mem") {
      bytes = ReadBytes(path);
      char block[QOTA_NAME_SIZE] = {};
      if (bytes.empty() || QOTA_RegisterBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), block) != 1) {
        vokt_Destroy(h);
        return "the memory file could not be registered";
      }
      name = std::string("MFS:") + block;
    } else if (device_ == "sync") {
      name = std::string(AwaitedFileDevice::kName) + ":" + fs::absolute(path).string();
    } else {
      name = fs::absolute(path).string();
    }
    heard_.clear();
    vokt_SetTranspose(h, transpose_, 0);
    vokt_StartFname(h, name.c_str());
    const int64_t frames = decoded.empty() ? 0 : static_cast<int64_t>(decoded[0].size());
    // Transposed down, a clip sounds longer: up to twice at -12.
    const int64_t bound = 240 + 60 * frames / rate_ * (transpose_ < 0 ? 2 : 1);
    int64_t ticks = 0;
    int32_t state = vokt_GetStat(h);
    for (; ticks <= bound; ++ticks) {
      state = vokt_GetStat(h);
      if (state == VOKT_STAT_END || state == VOKT_STAT_STOP || state == VOKT_STAT_ERROR) break;
      VOKM_ExecServer();
    }
    std::string reason;
    char text[160];
    if (ticks > bound) {
      std::snprintf(text, sizeof text, "hang: state %d after %lld ticks", state, static_cast<long long>(ticks));
      reason = text;
    } else if (state != VOKT_STAT_END) {
      std::snprintf(text, sizeof text, "ended in state %d after %lld ticks", state, static_cast<long long>(ticks));
      reason = text;
    } else if (transpose_ != 0) {
      const int64_t starved = vokt_GetStarveTicks(h);
      if (starved > 0) {
        std::snprintf(text, sizeof text, "starved in %lld ticks", static_cast<long long>(starved));
        reason = text;
      }
    } else {
      for (int i = 0; i < kTailTicks; ++i) VOKM_ExecServer();
      reason = Compare(heard_, Heard(decoded));
    }
    vokt_Destroy(h);
    if (device_ == "mem") QOTA_UnregisterBlock(bytes.data());
    // Whatever is still mixed belongs to no clip: let it out before the next one.
    for (int i = 0; i < 4; ++i) VOKM_ExecServer();
    return reason;
  }

 private:
  int32_t rate_;
  std::string device_;
  int32_t transpose_;
  qel::PlatSoundDevice* sound_ = nullptr;
  std::vector<int16_t> heard_;
  std::vector<uint8_t> work_;
  std::vector<uint8_t> vemWork_;
};

// The clip of `frames` frames and its decoded samples; false when it could not be made.
bool MakeClip(const std::string& kind, int channels, int32_t frames, int32_t rate, const std::string& dir,
              std::string* path, Channels* decoded) {
  const std::string base = dir + "/clip_" + std::to_string(channels) + "ch_" + std::to_string(frames);
  if (kind == "wav" || kind == "aiff") {
    *path = base + (kind == "wav" ? ".wav" : ".aif");
    if (!streamkit::WriteTone(*path, channels, frames, rate)) return false;
    decoded->assign(static_cast<size_t>(channels), std::vector<int16_t>(static_cast<size_t>(frames)));
    for (int ch = 0; ch < channels; ++ch) {
      for (int32_t i = 0; i < frames; ++i) (*decoded)[static_cast<size_t>(ch)][static_cast<size_t>(i)] = streamkit::Tone(ch, i, rate);
    }
    return true;
  }
  const std::string source = base + ".src.wav";
  if (!streamkit::WriteTone(source, channels, frames, rate)) return false;
  const bool vem = kind == "vem";
  *path = base + (vem ? ".vem" : ".vok");
  const bool ok = vem ? streamkit::EncodeVem(source, *path) : streamkit::EncodeVok(source, *path);
  std::remove(source.c_str());
  if (!ok) return false;
  *decoded = streamkit::Decoded(*path, base + ".dec.wav", vem);
  std::remove((base + ".dec.wav").c_str());
  return !decoded->empty() && static_cast<int32_t>((*decoded)[0].size()) == frames;
}

std::string Ranges(const std::vector<int32_t>& values, size_t most) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < values.size() && shown < most; ++shown) {
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(values[i]);
    if (j > i) out += "-" + std::to_string(values[j]);
    i = j + 1;
    if (shown + 1 == most && i < values.size()) out += ",...";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds = {"wav", "aiff", "vok", "vem"};
  std::vector<int32_t> rates = {8000, 11025, 22050, 44100, 48000};
  std::vector<int> channelCounts = {1, 2};
  int32_t from = 1, to = 2000;
  std::string device = "mem";
  std::string keep;
  int32_t transpose = 0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--kinds" && hasValue) {
      kinds = Split(argv[++i]);
    } else if (arg == "--rates" && hasValue) {
      rates.clear();
      for (const std::string& r : Split(argv[++i])) rates.push_back(std::atoi(r.c_str()));
    } else if (arg == "--channels" && hasValue) {
      channelCounts.clear();
      for (const std::string& c : Split(argv[++i])) channelCounts.push_back(std::atoi(c.c_str()));
    } else if (arg == "--from" && hasValue) {
      from = std::atoi(argv[++i]);
    } else if (arg == "--to" && hasValue) {
      to = std::atoi(argv[++i]);
    } else if (arg == "--device" && hasValue) {
      device = argv[++i];
    } else if (arg == "--transpose" && hasValue) {
      transpose = std::atoi(argv[++i]);
    } else if (arg == "--keep" && hasValue) {
      keep = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fputs("usage: engine_sweep [--kinds wav,aiff,vok,vem] [--rates R,...] [--channels 1,2] [--from N] "
                 "[--to N] [--device mem|sync|file] [--transpose S] [--keep DIR] [--verbose]\n",
                 stderr);
      return 2;
    }
  }
  if (device != "mem" && device != "sync" && device != "file") {
    std::fprintf(stderr, "engine_sweep: --device is mem, sync or file\n");
    return 2;
  }
  const std::string dir = qeltest::MakeScratchFolder("engine_sweep.");
  if (dir.empty()) return 2;
  if (!keep.empty()) fs::create_directories(keep);

  int failures = 0;
  std::printf("%-5s %-3s %6s %6s %6s  %s\n", "kind", "ch", "rate", "pass", "fail", "failing lengths; reasons");
  for (int32_t rate : rates) {
    Sweep sweep(rate, device, transpose);
    for (const std::string& kind : kinds) {
      for (int channels : channelCounts) {
        if (kind == "vem" && channels != 1) continue;
        Tally tally;
        for (int32_t frames = from; frames <= to; ++frames) {
          std::string path;
          Channels decoded;
          std::string reason;
          if (!MakeClip(kind, channels, frames, rate, dir, &path, &decoded)) {
            reason = "the clip could not be made or decoded";
          } else {
            reason = sweep.Play(path, decoded);
          }
          if (reason.empty()) {
            ++tally.passed;
          } else {
            ++tally.failed;
            tally.failing.push_back(frames);
            ++tally.reasons[Shape(reason)];
            if (tally.firstReason.empty()) tally.firstReason = std::to_string(frames) + ": " + reason;
            if (verbose) std::fprintf(stderr, "%s %dch %d Hz %d frames: %s\n", kind.c_str(), channels, rate, frames, reason.c_str());
            if (!keep.empty() && !path.empty()) {
              std::error_code ignored;
              fs::copy_file(path, fs::path(keep) / (kind + "_" + std::to_string(rate) + "_" + fs::path(path).filename().string()),
                            fs::copy_options::overwrite_existing, ignored);
            }
          }
          if (!path.empty()) std::remove(path.c_str());
        }
        failures += tally.failed;
        std::string reasons;
        for (const auto& [shape, count] : tally.reasons) reasons += " [" + std::to_string(count) + "x " + shape + "]";
        std::printf("%-5s %-3d %6d %6d %6d  %s%s%s\n", kind.c_str(), channels, rate, tally.passed, tally.failed,
                    Ranges(tally.failing, 8).c_str(), tally.firstReason.empty() ? "" : "; first ",
                    tally.firstReason.c_str());
        if (!reasons.empty()) std::printf("%33s%s\n", "", reasons.c_str());
        std::fflush(stdout);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
