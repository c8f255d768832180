// hostile_seeds: writes one valid sound file of the tone with the project's own writer
// and encoders, as a seed for the hostile-input generator and the fuzz corpus.
//   hostile_seeds wav|aiff|vok|vem OUT CHANNELS FRAMES RATE [--bits N] [--loop START END]
//                 [--key TEXT] [--keep-tail]
// --loop START END: a VOK loop (START > END: the whole file); --keep-tail keeps the
// samples after the loop end. Exit status 0 when the file was written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/hostile/stream_kit.h"

namespace {

int Usage() {
  std::fputs("usage: hostile_seeds wav|aiff|vok|vem OUT CHANNELS FRAMES RATE [--bits N] [--loop START END] "
             "[--key TEXT] [--keep-tail]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return Usage();
  const std::string kind = argv[1];
  const std::string out = argv[2];
  const int channels = std::atoi(argv[3]);
  const int32_t frames = std::atoi(argv[4]);
  const int32_t rate = std::atoi(argv[5]);
  int32_t bits = 16;
  uint32_t loopStart = 0, loopEnd = 0;
  std::string key;
  bool keepTail = false;
  for (int i = 6; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bits" && i + 1 < argc) {
      bits = std::atoi(argv[++i]);
    } else if (arg == "--loop" && i + 2 < argc) {
      loopStart = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
      loopEnd = static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
      i += 2;
    } else if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (arg == "--keep-tail") {
      keepTail = true;
    } else {
      return Usage();
    }
  }
  if (kind == "wav" || kind == "aiff") {
    return streamkit::WriteTone(out, channels, frames, rate, bits) ? 0 : 1;
  }
  if (kind != "vok" && kind != "vem") return Usage();
  const std::string source = out + ".src.wav";
  bool ok = streamkit::WriteTone(source, channels, frames, rate, bits);
  if (ok) {
    ok = kind == "vok" ? streamkit::EncodeVok(source, out, loopStart, loopEnd, key, !keepTail)
                       : streamkit::EncodeVem(source, out, key);
  }
  std::remove(source.c_str());
  if (!ok) std::fprintf(stderr, "hostile_seeds: %s was not written\n", out.c_str());
  return ok ? 0 : 1;
}
