// vokinfo: what the reader accepts of WAV/AIFF files (or why it refuses them), and what
// the headers of VOK and VEM files say. --json prints one JSON object per file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/encoder/stream_info.h"
#include "apps/encoder/text_util.h"
#include "audiofile/brok.h"
#include "loop/rondo.h"
#include "platform/file.h"
#include "runtime/qelerr.h"

using namespace qel::encoder;

namespace {

std::vector<std::string> g_messages;

// Each kind of file by one name: lower case in JSON, upper case in the text lines.
struct KindName {
  const char* json;
  const char* text;
};
constexpr KindName kWav{"wav", "WAV"};
constexpr KindName kAiff{"aiff", "AIFF"};
constexpr KindName kVok{"vok", "VOK"};
constexpr KindName kVem{"vem", "VEM"};

void Collect(void*, const char* text) { g_messages.emplace_back(text); }

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the byte there does
// not start one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t Utf8Length(const std::string& text, size_t i) {
  const auto at = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

// A JSON string that is valid UTF-8 whatever the bytes: well-formed UTF-8 is copied, and
// each byte that is not part of it becomes the lone surrogate \udcXX (XX the byte), the
// usual "surrogate escape" mapping, so a reader gets the name's exact bytes back (in
// Python: name.encode("utf-8", "surrogateescape")).
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\udc%02x", c);
      out += esc;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A library message on one line: its line breaks become blanks, trailing ones go.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A refusal also goes to standard error, so it is seen when the report is piped away.
void SayRefused(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "vokinfo: %s: refused: %s\n", path.c_str(), reason.c_str());
}

bool LooksLikeStream(const std::string& path) {
  std::string head;
  return qel::PlatFileReadWhole(path.c_str(), &head, 2) && head.size() == 2 && head[0] == '\x80' && head[1] == '\0';
}

// Only regular files are looked at: a FIFO or a device would hold the tool up for ever.
bool IsRegularInput(const std::string& path, bool json) {
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  const int fd = qel::PlatFileOpenRead(path.c_str(), &why);
  if (fd >= 0) qel::PlatFileClose(fd);
  if (why != qel::PlatOpenError::kNotRegular) return true;  // what cannot be opened is refused below, as before
  const std::string text = path + " is not a regular file";
  SayRefused(path, "not a regular file");
  if (json) {
    std::printf("{\"file\":%s,\"accepted\":false,\"messages\":[%s]}\n", JsonString(path).c_str(), JsonString(text).c_str());
  } else {
    std::printf("%s: refused\n  %s\n", path.c_str(), text.c_str());
  }
  return false;
}

bool ShowStream(const std::string& path, bool json) {
  const StreamInfo s = ReadStreamInfo(path);
  const std::string refusal = StreamRefusal(s);
  if (!refusal.empty()) {
    SayRefused(path, refusal);
    if (json) {
      std::printf("{\"file\":%s,\"accepted\":false,\"messages\":[%s]}\n", JsonString(path).c_str(),
                  JsonString(refusal).c_str());
    } else {
      std::printf("%s: %s\n", path.c_str(), refusal.c_str());
    }
    return false;
  }
  const double seconds = s.sampleRate > 0 ? static_cast<double>(s.totalSamples) / s.sampleRate : 0.0;
  const KindName& kind = s.vem ? kVem : kVok;
  if (json) {
    std::printf("{\"file\":%s,\"accepted\":true,\"kind\":\"%s\",\"sampleRate\":%d,\"channels\":%d,"
                "\"totalSamples\":%u,\"duration\":%.3f,",
                JsonString(path).c_str(), kind.json, s.sampleRate, s.channels, s.totalSamples, seconds);
    if (s.looped) {
      std::printf("\"loop\":{\"startSample\":%u,\"endSample\":%u,\"startByte\":%u,\"endByte\":%u,\"insertSamples\":%u},",
                  s.loopStartSample, s.loopEndSample, s.loopStartByte, s.loopEndByte, s.insertSamples);
    } else {
      std::printf("\"loop\":null,");
    }
    std::printf("\"scrambled\":%s,\"version\":%d,\"encodingType\":%d}\n", s.scrambled ? "true" : "false", s.version,
                s.encodingType);
    return true;
  }
  std::printf("%s: %s, %d Hz, %d channel%s, %u samples (%.3f s), version %d, %s\n", path.c_str(), kind.text,
              s.sampleRate, s.channels, s.channels == 1 ? "" : "s", s.totalSamples, seconds, s.version,
              s.scrambled ? "scrambled" : "not scrambled");
  if (s.looped) {
    std::printf("  loop: samples %u-%u (bytes %u-%u, %u silent samples inserted)\n", s.loopStartSample, s.loopEndSample,
                s.loopStartByte, s.loopEndByte, s.insertSamples);
  }
  return true;
}

bool ShowWave(const std::string& path, bool json) {
  g_messages.clear();
  BrokHandle h = BROK_OpenRead(path.c_str());
  if (h == nullptr) {
    std::string reasons;
    for (const auto& m : g_messages) reasons += (reasons.empty() ? "" : "; ") + OneLine(m);
    SayRefused(path, reasons.empty() ? std::string("not a WAV or AIFF file") : reasons);
    if (json) {
      std::string list;
      for (const auto& m : g_messages) list += (list.empty() ? "" : ",") + JsonString(m);
      std::printf("{\"file\":%s,\"accepted\":false,\"messages\":[%s]}\n", JsonString(path).c_str(), list.c_str());
    } else {
      std::printf("%s: refused\n", path.c_str());
      for (const auto& m : g_messages) std::printf("  %s\n", m.c_str());
    }
    return false;
  }
  const int32_t rate = BROK_GetSampleRate(h);
  const int32_t channels = BROK_GetNumChannels(h);
  const int32_t bits = BROK_GetBitsPerSample(h);
  const int32_t frames = BROK_GetNumSamples(h);
  const KindName& kind = BROK_GetFileFormat(h) == BROK_FORMAT_AIFF ? kAiff : kWav;
  std::string markers;
  std::string markerText;
  for (int32_t i = 0; i < BROK_GetNumMarkers(h); ++i) {
    int32_t id = 0;
    int64_t position = 0;
    if (BROK_GetMarker(h, i, &id, &position) != 0) continue;
    markers += std::string(markers.empty() ? "" : ",") + "{\"id\":" + std::to_string(id) +
               ",\"position\":" + std::to_string(position) + "}";
    markerText += "  marker " + std::to_string(id) + " at " + std::to_string(position) + "\n";
  }
  std::string loops;
  std::string loopText;
  for (int32_t i = 0; i < BROK_GetNumLoops(h); ++i) {
    int64_t start = 0;
    int64_t end = 0;
    if (BROK_GetLoop(h, i, &start, &end) != 0) continue;
    loops += std::string(loops.empty() ? "" : ",") + "{\"start\":" + std::to_string(start) +
             ",\"end\":" + std::to_string(end) + "}";
    loopText += "  sampler loop " + std::to_string(start) + "-" + std::to_string(end) + "\n";
  }
  BROK_Close(h);
  RondoScan scan{};
  RONDO_ScanFile(path.c_str(), &scan);
  char proposal[64] = {};
  RONDO_AutoLoopText(&scan, proposal, sizeof proposal);
  if (json) {
    std::printf("{\"file\":%s,\"accepted\":true,\"kind\":\"%s\",\"sampleRate\":%d,\"channels\":%d,\"bits\":%d,"
                "\"frames\":%d,\"markers\":[%s],\"loops\":[%s],\"proposedLoop\":%s}\n",
                JsonString(path).c_str(), kind.json, rate, channels, bits, frames, markers.c_str(),
                loops.c_str(), JsonString(proposal).c_str());
  } else {
    std::printf("%s: %s, %d Hz, %d channel%s, %d bits, %d sample frames\n%s%s  proposed loop: %s\n", path.c_str(),
                kind.text, rate, channels, channels == 1 ? "" : "s", bits, frames, markerText.c_str(),
                loopText.c_str(), proposal);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Shows what the reader accepts of WAV/AIFF files and the headers of VOK/VEM files."};
  std::vector<std::string> files;
  bool json = false;
  cli.add_option("files", files, "WAV, AIFF, VOK or VEM files")->required();
  cli.add_flag("--json", json,
               "one JSON object per file; bytes of a file name that are not UTF-8 appear as \\udcXX "
               "(XX the byte), so the name's exact bytes can be recovered");
  cli.footer("Exit status: 0 when every file was accepted; 1 when a file was refused or the report could not be\n"
             "written; 2 for a usage error. Refusals are also written to standard error.\n");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is not an error; every usage error is status 2.
    return cli.exit(e) == 0 ? 0 : 2;
  }

  QELERR_SetCallback(&Collect, nullptr);
  int refused = 0;
  for (const std::string& path : files) {
    const bool ok = IsRegularInput(path, json) && (LooksLikeStream(path) ? ShowStream(path, json) : ShowWave(path, json));
    if (!ok) ++refused;
  }
  // A full disk or a closed standard output loses the report: that is a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("vokinfo: cannot write the report to standard output\n", stderr);
    return 1;
  }
  return refused == 0 ? 0 : 1;
}
