// Shared pieces of the buffer API's tests: sounds from a formula, WAV files of them, the
// command-line tools run on them, and whole files read back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "sdk/qelaudio_buffer.h"
#include "support/shell.h"

namespace bufapi_test {

namespace fs = std::filesystem;

inline const std::string kBin = std::string(QEL_BIN_DIR) + "/";

// A scratch folder, removed with everything in it.
class Scratch {
 public:
  Scratch() { dir_ = qeltest::MakeScratchFolder("qelb-"); }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

inline std::string Quote(const std::string& arg) { return qeltest::ShellQuote(arg); }

// Runs a built tool in dir; its exit status (standard output kept in out when given).
inline int Tool(const Scratch& dir, const std::string& tool, const std::vector<std::string>& args,
                std::string* out = nullptr) {
  std::string command = qeltest::ShellInFolder(dir.Dir()) + qeltest::ShellTimeLimit() +
                        qeltest::ShellProgram(kBin + tool);
  for (const auto& a : args) command += " " + Quote(a);
  command += " >" + Quote(dir / "tool-out.txt") + " 2>" + Quote(dir / "tool-err.txt");
  const int raw = qeltest::ShellSystem(command);
  if (out != nullptr) *out = qeltest::ConsoleText(Slurp(dir / "tool-out.txt"));
  return qeltest::ShellStatus(raw);
}

// Interleaved 16-bit frames from a formula: two detuned partials with a slow swell and
// a little noise, different on each channel, so a codec fault shows in every block.
inline std::vector<int16_t> Sound(uint32_t frames, int channels, uint32_t rate, uint32_t seed = 1) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  uint32_t noise = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double swell = 0.5 + 0.45 * std::sin(2 * M_PI * 1.3 * t + c);
      const double v = swell * (0.6 * std::sin(2 * M_PI * (220.0 + 110.0 * c + seed) * t) +
                                0.3 * std::sin(2 * M_PI * 1730.0 * t)) +
                       0.02 * (static_cast<int32_t>(noise >> 16) - 32768) / 32768.0;
      pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(v * 30000.0));
    }
  }
  return pcm;
}

// Writes interleaved frames as a 16-bit WAV file through the house's writer.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm, int channels, uint32_t rate) {
  const auto frames = static_cast<int32_t>(pcm.size() / channels);
  BrokHandle h = BROK_CreateWrite(path.c_str(), static_cast<int32_t>(rate), channels, 16, frames);
  if (h == nullptr) return false;
  std::vector<int16_t> a(frames), b(frames);
  for (int32_t i = 0; i < frames; ++i) {
    a[i] = pcm[static_cast<size_t>(i) * channels];
    if (channels == 2) b[i] = pcm[static_cast<size_t>(i) * 2 + 1];
  }
  BROK_WriteFrames(h, a.data(), channels == 2 ? b.data() : nullptr, frames);
  return BROK_Close(h) == 0;
}

// A WAV/AIFF file's frames, interleaved; empty when the reader refuses it.
inline std::vector<int16_t> ReadWav(const std::string& path, int* channels = nullptr, uint32_t* rate = nullptr) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  if (h == nullptr) return {};
  const int ch = BROK_GetNumChannels(h);
  const int32_t frames = BROK_GetNumSamples(h);
  if (channels != nullptr) *channels = ch;
  if (rate != nullptr) *rate = static_cast<uint32_t>(BROK_GetSampleRate(h));
  std::vector<int16_t> a(frames), b(frames);
  BROK_ReadFrames(h, a.data(), ch == 2 ? b.data() : nullptr, frames);
  BROK_Close(h);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * ch);
  for (int32_t i = 0; i < frames; ++i) {
    pcm[static_cast<size_t>(i) * ch] = a[i];
    if (ch == 2) pcm[static_cast<size_t>(i) * 2 + 1] = b[i];
  }
  return pcm;
}

// Decodes a stream through the buffer API into a buffer sized by its size query.
struct Decoded {
  QelbResult result = QELB_OK;
  QelbStreamInfo info{};
  std::vector<int16_t> pcm;  // the frames decoded, interleaved
};

inline Decoded DecodeAll(const std::string& stream, const char* keycode = nullptr) {
  Decoded d;
  QelbStreamInfo info{};
  d.result = QELB_ReadStreamInfo(stream.data(), stream.size(), &info);
  if (d.result != QELB_OK) return d;
  std::vector<int16_t> pcm(static_cast<size_t>(info.frameCount) * info.channels);
  size_t frames = 0;
  d.result = QELB_DecodeStream(stream.data(), stream.size(), keycode, pcm.data(), info.frameCount, &d.info, &frames);
  pcm.resize(frames * info.channels);
  d.pcm = std::move(pcm);
  return d;
}

// Encodes through the buffer API into a buffer sized by its size query.
inline std::string EncodeAll(const std::vector<int16_t>& pcm, int channels, uint32_t rate,
                             const QelbEncodeOptions& options, QelbResult* result = nullptr) {
  const auto frames = static_cast<uint32_t>(pcm.size() / channels);
  size_t size = 0;
  QelbResult r = QELB_GetEncodedSize(frames, channels, &options, &size);
  std::string out(size, '\0');
  size_t written = 0;
  if (r == QELB_OK) r = QELB_EncodeVok(pcm.data(), frames, channels, rate, &options, out.data(), out.size(), &written);
  if (result != nullptr) *result = r;
  out.resize(written);
  return out;
}

// Starts the buffer API for each test and ends it after.
class BufferApi : public ::testing::Test {
 protected:
  void SetUp() override { QELB_Init(); }
  void TearDown() override { QELB_Finish(); }
};

}  // namespace bufapi_test
