// vokdemo OUT.vok: encodes two seconds of a generated stereo chord (44100 Hz) with a loop
// over the whole sound into OUT.vok, using only the VOK encoder's public header and
// the DQ ring buffer. A small example of driving VOKENC.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/vok/vokenc.h"
#include "platform/outfile.h"
#include "platform/version.h"
#include "runtime/dqrbf.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 2 * kRate;
constexpr int32_t kRing = 16384;
constexpr int32_t kExtra = 128;

// C major chord, a little wider on the right; a short fade at both ends.
int16_t ChordSample(int channel, uint32_t i) {
  const double t = static_cast<double>(i) / kRate;
  const double pi2 = 2.0 * 3.14159265358979323846;
  double v = std::sin(pi2 * 261.63 * t) + std::sin(pi2 * 329.63 * t) + std::sin(pi2 * 392.00 * t);
  if (channel == 1) v += 0.5 * std::sin(pi2 * 523.25 * t);
  double fade = std::min(1.0, std::min(i, kFrames - i) / 2000.0);
  return static_cast<int16_t>(v * 7000.0 * fade);
}

constexpr const char* kUsage =
    "Usage: vokdemo [--] OUT.vok\n"
    "Encodes two seconds of a generated stereo chord (44100 Hz), looped over the whole sound,\n"
    "into OUT.vok. A name that starts with '-' is taken as a file name only after \"--\".\n";

// The output name, or null after a usage error or --help (status in *status). A name that
// looks like an option is refused rather than written: "vokdemo --hlep" must not leave a
// file named "--hlep".
const char* OutputName(int argc, char** argv, int* status) {
  std::vector<const char*> names;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      *status = 0;
      return nullptr;
    } else if (options && arg == "--version") {
      *status = qel::PrintVersion("vokdemo");
      return nullptr;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "vokdemo: unknown option %s (a file of that name: vokdemo -- %s)\n%s", arg.c_str(),
                   arg.c_str(), kUsage);
      *status = 2;
      return nullptr;
    } else {
      names.push_back(argv[i]);
    }
  }
  if (names.size() != 1) {
    std::fputs(kUsage, stderr);
    *status = 2;
    return nullptr;
  }
  return names[0];
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const char* name = OutputName(argc, argv, &status);
  if (name == nullptr) return status;
  if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(name); refusal != qel::PlatOutRefusal::kNone) {
    std::fprintf(stderr, "vokdemo: %s\n", qel::PlatOutRefusalText(name, refusal).c_str());
    return 1;
  }
  qel::OutFile out(name);  // replaces the file only when complete
  if (!out.ok()) {
    std::fprintf(stderr, "vokdemo: can not open %s\n", name);
    return 1;
  }
  DQRBF_Init();
  VOKENC_Init();
  static uint8_t mem[3][kRing + kExtra];
  DqHandle in[2] = {DQRBF_Create(mem[0], kRing, kExtra), DQRBF_Create(mem[1], kRing, kExtra)};
  DqHandle stream = DQRBF_Create(mem[2], kRing, kExtra);
  VokEncHandle* enc = VOKENC_Create(2, in, stream);

  // A loop over the whole sound: the layout puts the loop start on a 2048-byte boundary.
  VokLoopLayout layout{};
  VOKENC_CalcLoopLayout(2, 0, kFrames, &layout);
  VOKENC_SetHeaderOffset(enc, layout.headerOffset);
  VOKENC_SetSampleRate(enc, kRate);
  VOKENC_SetNumChannels(enc, 2);
  VOKENC_SetBitsPerSample(enc, 4);
  VOKENC_SetTotalSamples(enc, kFrames + layout.insertSamples);
  VOKENC_SetNumLoops(enc, 1);
  VOKENC_SetLoopInsertSamples(enc, layout.insertSamples);
  VOKENC_SetLoopStartSample(enc, layout.insertSamples);
  VOKENC_SetLoopStartByte(enc, layout.loopStartByte);
  VOKENC_SetLoopEndSample(enc, kFrames + layout.insertSamples);
  VOKENC_SetLoopEndByte(enc, layout.loopEndByte);
  VOKENC_Start(enc);

  uint32_t fed = 0;
  uint64_t written = 0;
  bool ok = true;
  while (VOKENC_GetStatus(enc) < VOKENC_STAT_END) {
    // Feed both channels the same number of samples.
    int32_t room = std::min(DQ_LaneBytes(in[0], DQ_LANE_FREE), DQ_LaneBytes(in[1], DQ_LANE_FREE)) / 2;
    uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(std::min(room, 2048)), kFrames - fed);
    for (int ch = 0; ch < 2; ++ch) {
      for (uint32_t done = 0; done < count;) {
        DqChunk c{};
        DQ_TakeChunk(in[ch], DQ_LANE_FREE, static_cast<int32_t>((count - done) * 2), &c);
        for (int32_t k = 0; k < c.len / 2; ++k) {
          int16_t s = ChordSample(ch, fed + done + static_cast<uint32_t>(k));
          std::memcpy(c.data + 2 * k, &s, 2);
        }
        done += static_cast<uint32_t>(c.len / 2);
        DQ_PassChunk(in[ch], DQ_LANE_DATA, &c);
      }
    }
    fed += count;
    VOKENC_ExecServer();
    while (DQ_LaneBytes(stream, DQ_LANE_DATA) > 0) {
      DqChunk c{};
      DQ_TakeChunk(stream, DQ_LANE_DATA, 4096, &c);
      ok = ok && out.Append(c.data, c.len);
      written += static_cast<uint64_t>(c.len);
      DQ_PassChunk(stream, DQ_LANE_FREE, &c);
    }
  }
  VOKENC_Destroy(enc);
  for (DqHandle d : {in[0], in[1], stream}) DQ_Destroy(d);
  VOKENC_Finish();
  DQRBF_Finish();
  ok = ok && out.Commit();
  if (!ok) {
    std::fprintf(stderr, "vokdemo: writing %s failed\n", name);
    return 1;
  }
  std::printf("%s: VOK stream, 2 channels, %u Hz, %u samples per channel (%u inserted)\n", name, kRate,
              kFrames + layout.insertSamples, layout.insertSamples);
  std::printf("  header %u bytes, loop %u..%u (bytes %u..%u), %llu bytes in all\n", layout.headerOffset + 4,
              layout.insertSamples, kFrames + layout.insertSamples, layout.loopStartByte, layout.loopEndByte,
              static_cast<unsigned long long>(written));
  return 0;
}
