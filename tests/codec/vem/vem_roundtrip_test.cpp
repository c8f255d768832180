// Round trips through the encoder and decoder: quality on recorded speech, exact
// lengths, scrambling with a keycode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "codec/vok/wup.h"
#include "vem_harness.h"

namespace {

using vemtest::Decode;
using vemtest::DecodeOptions;
using vemtest::Encode;
using vemtest::EncodeOptions;

const int32_t kPreset[3][32] = {
    {6, 6, 6, 6, 4, 4, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},  // 0
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 4
    {4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 10
};

std::vector<int16_t> Speech() {
  // VEM_SPEECH_WAV points to a longer recording (bench/vem_compare.sh makes 60 s).
  const char* path = std::getenv("VEM_SPEECH_WAV");
  return vemtest::ReadWav(path != nullptr ? path : VEM_TEST_DIR "/data/speech_2s.wav");
}

std::vector<int16_t> Sine(size_t n, double hz, double amplitude, int rate = 24000) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i)
    pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
  return pcm;
}

// Speech through presets 0, 4 and 10: the decoded sound lines up with the source and
// keeps a clear signal-to-noise ratio (a broken filter bank gives about 0 dB).
TEST(VemRoundTrip, SpeechQualityPerPreset) {
  std::vector<int16_t> source = Speech();
  ASSERT_GT(source.size(), 24000u);
  struct Row {
    int preset;
    const int32_t* bap;
    double minSnrDb;
  } rows[] = {{0, kPreset[0], 14.0}, {4, kPreset[1], 9.0}, {10, kPreset[2], 6.0}};
  for (const Row& row : rows) {
    EncodeOptions options;
    options.bap.assign(row.bap, row.bap + 32);
    std::vector<uint8_t> stream = Encode(source, options);
    vemtest::DecodeResult decoded = Decode(stream);
    ASSERT_EQ(decoded.pcm.size(), source.size()) << "preset " << row.preset;
    int lag = 0;
    double snr = vemtest::SnrDb(source, decoded.pcm, &lag);
    double kbps = static_cast<double>(stream.size()) * 8.0 / (static_cast<double>(source.size()) / 24000.0) / 1000.0;
    std::printf("preset %2d: SNR %.2f dB at lag %d, %.1f kbit/s, %zu bytes\n", row.preset, snr, lag, kbps,
                stream.size());
    EXPECT_GE(snr, row.minSnrDb) << "preset " << row.preset;
    EXPECT_LE(std::abs(lag), 1) << "preset " << row.preset;
  }
}

// With the finest allocation the quantisation noise is tiny, so what is left shows
// how well analysis and synthesis reconstruct the signal.
TEST(VemRoundTrip, FilterBankReconstructsWithFineAllocation) {
  EncodeOptions fine;
  fine.bap = {15, 15, 15, 15, 7, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0};
  for (double hz : {200.0, 700.0, 1300.0}) {
    std::vector<int16_t> source = Sine(12000, hz, 12000.0);
    int lag = 0;
    double snr = vemtest::SnrDb(source, Decode(Encode(source, fine)).pcm, &lag);
    EXPECT_GT(snr, 45.0) << hz << " Hz";
    EXPECT_EQ(lag, 1) << "analysis and synthesis delay 481 samples, 480 are dropped";
  }
}

// The header's total decides the output length exactly; the 480 samples of delay at
// the start are dropped and the tail comes from the following frame.
TEST(VemRoundTrip, OutputLengthIsTheTotal) {
  for (size_t n : {1u, 500u, 1000u, 1152u, 1153u, 5000u}) {
    std::vector<int16_t> source = Sine(n, 440.0, 8000.0);
    vemtest::DecodeResult decoded = Decode(Encode(source));
    EXPECT_EQ(decoded.state, 3) << n;
    EXPECT_EQ(decoded.pcm.size(), n);
    EXPECT_EQ(decoded.numSmpl, static_cast<int32_t>(n));
    EXPECT_EQ(decoded.callbackBytes, static_cast<int64_t>(2 * n));
    if (n >= 1000) {
      EXPECT_GT(vemtest::SnrDb(source, decoded.pcm), 10.0) << n;
    }
  }
}

TEST(VemRoundTrip, KeycodeStreamDecodesLikeThePlainOneWithTheSameKey) {
  std::vector<int16_t> source = Speech();
  source.resize(24000);
  std::vector<uint8_t> plain = Encode(source);
  EncodeOptions keyed;
  keyed.key = "Secret-Key-42";
  std::vector<uint8_t> scrambled = Encode(source, keyed);
  ASSERT_EQ(plain[0x13], 0);
  ASSERT_EQ(scrambled[0x13], 8);
  ASSERT_NE(plain, scrambled);

  VokKey k = WUP_MakeKey(keyed.key.c_str(), static_cast<int32_t>(keyed.key.size()));
  DecodeOptions withKey;
  withKey.key = std::vector<uint16_t>{0, k.start, k.mul, k.inc};
  std::vector<int16_t> reference = Decode(plain).pcm;
  EXPECT_EQ(Decode(scrambled, withKey).pcm, reference);

  DecodeOptions otherKey;
  VokKey o = WUP_MakeKey("another key", 11);
  otherKey.key = std::vector<uint16_t>{0, o.start, o.mul, o.inc};
  EXPECT_NE(Decode(scrambled, otherKey).pcm, reference);
  EXPECT_NE(Decode(scrambled).pcm, reference) << "no key set: the words stay 0";
}

// Flags below 8 (and 128..255, read as negative) mean "not scrambled", whatever key
// the decoder holds.
TEST(VemRoundTrip, UnscrambledFlagsIgnoreTheKey) {
  std::vector<uint8_t> stream = Encode(Sine(6000, 300.0, 9000.0));
  std::vector<int16_t> reference = Decode(stream).pcm;
  DecodeOptions key;
  key.key = std::vector<uint16_t>{0x1234, 0x7FFF, 0x8001, 0xFFFF};
  for (uint8_t flags : {0, 7, 128, 255}) {
    stream[0x13] = flags;
    EXPECT_EQ(Decode(stream, key).pcm, reference) << int(flags);
  }
}

}  // namespace
