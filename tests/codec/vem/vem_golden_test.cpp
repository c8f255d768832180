// Fixed checksums of encoded streams and decoded sound, so work on the codec's speed
// cannot change a byte or a sample unnoticed. The cases cover every quantisation class
// (grouped and not), uncoded subbands between coded ones, a scrambled stream, loud
// input that saturates, silence coded at the full allocation (DC mode) and a second
// sample rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "codec/vok/wup.h"
#include "vem_harness.h"

namespace {

// Folds a buffer into one 64-bit number. Every checksum in the table below depends on the start
// value and the multiplier, so changing either means recomputing them all.
uint64_t Fnv1a(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 1469598103934665603ull;
  // XOR comes before the multiplication, so a byte's position counts as well as its value.
  // Unsigned overflow wraps modulo 2^64; an empty buffer returns the start value.
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::vector<int16_t> Loud() {
  std::vector<int16_t> pcm(30000);
  for (size_t i = 0; i < pcm.size(); ++i) {
    double t = static_cast<double>(i) / 24000.0;
    double v = 1.6 * std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 3100 * t);
    // The partials can add up to nearly 2.1, about 68800 after scaling, which no int16_t holds.
    // Clamping first gives flat tops at 32767 and -32767.
    pcm[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
  }
  return pcm;
}

TEST(VemGolden, StreamsAndSoundKeepTheirChecksums) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the checksums hold for x86-64 code; other targets may fuse multiply-adds";
#else
  std::vector<int16_t> speech = vemtest::ReadWav(VEM_TEST_DIR "/data/speech_2s.wav");
  std::vector<int16_t> loud = Loud();
  // Needs at least 12000 samples of speech, since an iterator past the end is undefined.
  std::vector<int16_t> mixed(speech.begin(), speech.begin() + 12000);
  // The gap covers samples 12000 to 17999, so frames 11 to 14, at 1152 samples each, lie wholly
  // inside it.
  mixed.resize(18000, 0);  // silence: every subband's peak is 0
  mixed.insert(mixed.end(), loud.begin(), loud.begin() + 12000);
  struct Row {
    const char* name;
    const std::vector<int16_t>* source;
    std::vector<int32_t> bap;
    int32_t rate;
    const char* key;
    bool dcMode;
    uint64_t stream;
    // The scrambled row shares this sum with "preset 0" but not the stream sum: its empty pattern
    // selects the default, which is the same pattern, and the decoder undoes the key.
    uint64_t sound;
  } rows[] = {
      {"preset 0", &speech, {6, 6, 6, 6, 4, 4, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
       24000, "", false, 0xaf1b9942a8d3c04bull, 0x20aefc9789dafd75ull},
      {"preset 4", &speech, {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       16000, "", false, 0x2cb7e85a8d8bf78aull, 0xd5e6a61c4914c981ull},
      {"preset 10", &speech, {4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       24000, "", false, 0x64e0a488a886a472ull, 0xbc8209d6a2a5745eull},
      {"finest", &speech, {15, 15, 15, 15, 7, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0},
       24000, "", false, 0x8802252e8cdcf6f7ull, 0xa39882c6fa82217cull},
      {"every class, gaps", &speech, {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 1, 0, 2, 3, 0, 1, 2, 3, 0, 1, 0, 0, 2, 0, 3, 0, 0, 1, 0, 0, 0},
       24000, "", false, 0x4d4cb6b3dd9e18f9ull, 0x196943869abdef4dull},
      {"fine classes", &speech, {8, 9, 10, 11, 5, 6, 7, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       24000, "", false, 0xc68e9e2a4d1fb468ull, 0x8ea85ab6ffcf60ddull},
      {"coarse classes", &speech, {12, 13, 14, 15, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       24000, "", false, 0x49db708dfb588456ull, 0xc390a5262e04a0c5ull},
      {"scrambled", &speech, {}, 24000, "QEL-VEM-7", false, 0xbb9ca26f7281eeafull, 0x20aefc9789dafd75ull},
      {"dc mode, silence and loud", &mixed, {}, 24000, "", true, 0x9659241ef49d1131ull, 0x48ccbaaafab55460ull},
      {"loud", &loud, {}, 24000, "", false, 0xeb7f413f13f39ab5ull, 0x86724b7719c03a76ull},
  };
  for (const Row& row : rows) {
    vemtest::EncodeOptions options;
    options.bap = row.bap;
    options.rate = row.rate;
    options.key = row.key;
    options.dcMode = row.dcMode;
    std::vector<uint8_t> stream = vemtest::Encode(*row.source, options);
    vemtest::DecodeOptions decodeOptions;
    if (*row.key != '\0') {
      VokKey k = WUP_MakeKey(row.key, static_cast<int32_t>(std::strlen(row.key)));
      // The scfsi of subband 0 indexes these four words, so their order matters; the leading 0
      // leaves the other scfsi plain when that index is 0.
      decodeOptions.key = std::vector<uint16_t>{0, k.start, k.mul, k.inc};
    }
    std::vector<int16_t> sound = vemtest::Decode(stream, decodeOptions).pcm;
    uint64_t streamSum = Fnv1a(stream.data(), stream.size());
    uint64_t soundSum = Fnv1a(sound.data(), sound.size() * sizeof(int16_t));
    // Neither check stops the loop. If the stream sum holds and the sound sum fails, the change is
    // in decoding, because the decoder got the same bytes as before.
    EXPECT_EQ(streamSum, row.stream) << row.name;
    EXPECT_EQ(soundSum, row.sound) << row.name;
  }
#endif
}

}  // namespace
