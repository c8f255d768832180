// The system's default sound output sent to a file, for a test that plays through it on a
// machine without a sound card.
//
// Linux: a configuration of the test's own makes ALSA's default device the file plugin
// over the null device; it goes into this process's environment before the first device
// opens, and PortAudio writes 16-bit stereo at the device's rate.
//
// Windows, under Wine: Wine's ALSA driver reads its configuration from the environment
// Wine started with, which a Windows program cannot change for itself. The test's
// environment brings both: ALSA_CONFIG_PATH (such a configuration) and
// QEL_SYSTEM_OUTPUT_FILE (the host path of the file it writes); Wine's mixer writes 32-bit
// float stereo at 48000 Hz.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qeltest {

struct SystemOutput {
  std::string file;           // where the output lands, as this program opens it
  bool floatSamples = false;  // 32-bit float samples, else 16-bit
  int32_t rate = 0;           // the file's frames per second; 0: the device's rate
};

// The ALSA configuration that sends the default device to `file` (a host path).
inline std::string SystemOutputAlsaConfig(const std::string& file) {
  // Replacing the system's configuration means defining the null device here too.
  return "pcm.null { type null }\n"
         "pcm.default { type file slave.pcm \"null\" file \"" +
         file + "\" format \"raw\" }\n";
}

// Sets the output up, with `dir` for its files; false with the reason when it cannot.
inline bool RouteSystemOutput(const std::string& dir, SystemOutput* out, std::string* why) {
#if defined(_WIN32)
  (void)dir;
  const char* host = std::getenv("QEL_SYSTEM_OUTPUT_FILE");
  if (host == nullptr || host[0] != '/' || std::getenv("ALSA_CONFIG_PATH") == nullptr) {
    *why = "QEL_SYSTEM_OUTPUT_FILE and ALSA_CONFIG_PATH are not set (the Windows tests' environment sets both)";
    return false;
  }
  // Wine's drive Z: is the host's root.
  out->file = std::string("Z:") + host;
  out->floatSamples = true;
  out->rate = 48000;
  return true;
#else
  out->file = dir + "/out.raw";
  const std::string conf = dir + "/asound.conf";
  {
    std::ofstream f(conf);
    f << SystemOutputAlsaConfig(out->file);
    if (!f) {
      *why = "cannot write " + conf;
      return false;
    }
  }
  // PortAudio also tries JACK; there is no server to find, and none should be started.
  if (setenv("ALSA_CONFIG_PATH", conf.c_str(), 1) != 0 || setenv("JACK_NO_START_SERVER", "1", 1) != 0) {
    *why = "cannot set the environment";
    return false;
  }
  out->floatSamples = false;
  out->rate = 0;
  return true;
#endif
}

// The left channel of what landed, on the 16-bit scale (full scale 32768).
inline std::vector<double> ReadSystemOutputLeft(const SystemOutput& out) {
  std::ifstream f(out.file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<double> left;
  const size_t frameBytes = out.floatSamples ? 8 : 4;
  left.reserve(bytes.size() / frameBytes);
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    if (out.floatSamples) {
      float sample = 0;
      std::memcpy(&sample, &bytes[at], sizeof sample);  // little-endian on both systems
      left.push_back(static_cast<double>(sample) * 32768.0);
    } else {
      const auto lo = static_cast<uint8_t>(bytes[at]);
      const auto hi = static_cast<uint8_t>(bytes[at + 1]);
      left.push_back(static_cast<int16_t>(lo | hi << 8));
    }
  }
  return left;
}

}  // namespace qeltest
