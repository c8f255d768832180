// Files written by sox, read by BROK: every 16-bit sample equals sox's own 32-bit reading
// of the file shifted right by 16 (sox rounds when it converts to 16 bits itself; BROK
// keeps the top 16 bits, so the 32-bit output is the fair reference).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "support/message_log.h"
#include "support/test_system.h"
#include "wave_fixture.h"

// The oracle is sox on the build machine.
#if QEL_TEST_HOST_TOOLS
namespace {

struct SoxCase {
  const char* ext;
  int bits;
  int channels;
};

class BrokReadsSox : public ::testing::TestWithParam<SoxCase> {};

TEST_P(BrokReadsSox, SamplesMatchTheTop16BitsOfSoxsReading) {
  const SoxCase c = GetParam();
  if (!wavetest::HaveTool("sox --version")) GTEST_SKIP() << "sox not installed";
  wavetest::ScratchDir dir;
  const std::string path = dir.File(std::string("in") + c.ext);
  const std::string encoding = c.bits == 8 && std::string(c.ext) == ".wav" ? "unsigned-integer" : "signed-integer";
  // Noise plus a loud sine: every bit of every depth gets exercised, and no dither.
  ASSERT_TRUE(wavetest::Run("sox -D -n -r 32000 -c " + std::to_string(c.channels) + " -b " +
                            std::to_string(c.bits) + " -e " + encoding + " '" + path +
                            "' synth 0.2 whitenoise synth sine mix 700 vol 0.95 2>/dev/null"));
  std::string raw;
  ASSERT_TRUE(wavetest::Run("sox -D '" + path + "' -t s32 - 2>/dev/null", &raw));
  std::vector<int32_t> reference(raw.size() / 4);
  std::memcpy(reference.data(), raw.data(), raw.size());
  const size_t frames = reference.size() / c.channels;
  ASSERT_GT(frames, 6000u);

  qeltest::MessageLog log;
  BrokHandle h = BROK_OpenRead(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BROK_GetSampleRate(h), 32000);
  EXPECT_EQ(BROK_GetNumChannels(h), c.channels);
  EXPECT_EQ(BROK_GetBitsPerSample(h), c.bits);
  ASSERT_EQ(BROK_GetNumSamples(h), static_cast<int32_t>(frames));
  const bool fastMono = c.channels == 1 && (c.bits == 8 || c.bits == 16);
  for (size_t i = 0; i < frames; ++i) {
    int16_t a, b;
    ASSERT_EQ(BROK_ReadFrame(h, &a, &b), 0);
    const int16_t want0 = static_cast<int16_t>(reference[i * c.channels] >> 16);
    const int16_t want1 = c.channels == 2 ? static_cast<int16_t>(reference[i * 2 + 1] >> 16) : (fastMono ? want0 : 0);
    ASSERT_EQ(a, want0) << "frame " << i;
    ASSERT_EQ(b, want1) << "frame " << i;
  }
  EXPECT_EQ(BROK_Close(h), 0);
  EXPECT_TRUE(log.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, BrokReadsSox,
    ::testing::Values(SoxCase{".wav", 8, 1}, SoxCase{".wav", 8, 2}, SoxCase{".wav", 16, 1},
                      SoxCase{".wav", 16, 2}, SoxCase{".wav", 24, 1}, SoxCase{".wav", 24, 2},
                      SoxCase{".wav", 32, 1}, SoxCase{".wav", 32, 2}, SoxCase{".aiff", 8, 1},
                      SoxCase{".aiff", 8, 2}, SoxCase{".aiff", 16, 1}, SoxCase{".aiff", 16, 2},
                      SoxCase{".aiff", 24, 1}, SoxCase{".aiff", 24, 2}, SoxCase{".aiff", 32, 1},
                      SoxCase{".aiff", 32, 2}),
    [](const auto& param) {
      return std::string(param.param.ext + 1) + std::to_string(param.param.bits) + "bit" +
             std::to_string(param.param.channels) + "ch";
    });

}  // namespace
#endif
