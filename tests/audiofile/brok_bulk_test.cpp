// The bulk frame functions against the per-frame ones: the same bytes written, the same
// samples read, at every depth and kind and across the staging buffer's boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "support/message_log.h"
#include "wave_fixture.h"

namespace {

// Runs the same signal through two ways of writing and two ways of reading a sample file and
// demands equal results. A generated signal goes to disk frame by frame and again in uneven
// pieces, and the two files are compared byte for byte. One file is then read both ways, past its
// end too. The path's extension is the only thing that separates the WAV cases from the AIFF ones,
// since the create call takes no kind. A last test covers refused arguments and the messages they
// log.
struct BulkCase {
  const char* ext;
  int bits;
  int channels;
};

// Enough frames to cross the 64 KB staging buffer several times at every depth.
constexpr int32_t kFrames = 50021;
// Uneven pieces, so pieces straddle the staging buffer's end.
constexpr int32_t kPieces[] = {1, 0, 7, 16383, 3, 20000};

std::vector<int16_t> Channel(int channel) {
  std::vector<int16_t> v(kFrames);
  for (int32_t i = 0; i < kFrames; ++i) {
    v[static_cast<size_t>(i)] = static_cast<int16_t>((i * 7919 + channel * 3331) * 13);
  }
  // The first frame is pinned to the two ends of the 16-bit range, so full-scale values of both
  // signs go through every depth.
  v[0] = channel == 0 ? int16_t{-32768} : int16_t{32767};
  return v;
}

// Writes the signal in pieces through BROK_WriteFrames (the last piece is the rest).
void WriteBulk(const std::string& path, const BulkCase& c, const int16_t* ch0, const int16_t* ch1) {
  BrokHandle h = BROK_CreateWrite(path.c_str(), 8000, c.channels, c.bits, kFrames);
  // ASSERT leaves only this helper; the calling test carries on and then fails at its file
  // comparison.
  ASSERT_NE(h, nullptr);
  int32_t at = 0;
  for (int32_t piece : kPieces) {
    // A null second channel is passed on as null and never offset, because null plus an offset
    // would no longer tell the writer that the channel is missing. The zero-length piece must
    // return 0 and leave the position alone.
    EXPECT_EQ(BROK_WriteFrames(h, ch0 + at, ch1 != nullptr ? ch1 + at : nullptr, piece), piece);
    at += piece;
  }
  // The pieces add up to 36394 frames, so this last call writes the remaining 13627.
  EXPECT_EQ(BROK_WriteFrames(h, ch0 + at, ch1 != nullptr ? ch1 + at : nullptr, kFrames - at), kFrames - at);
  EXPECT_EQ(BROK_Close(h), 0);
}

class BrokBulk : public ::testing::TestWithParam<BulkCase> {};

TEST_P(BrokBulk, WriteFramesWritesWhatWriteFrameWrites) {
  const BulkCase c = GetParam();
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  const std::vector<int16_t> a = Channel(0);
  const std::vector<int16_t> b = Channel(1);
  const std::string single = dir.File(std::string("single") + c.ext);
  BrokHandle h = BROK_CreateWrite(single.c_str(), 8000, c.channels, c.bits, kFrames);
  ASSERT_NE(h, nullptr);
  // Both samples are passed for mono cases too, as in the bulk call below, so the two writers get
  // the same input.
  for (int32_t i = 0; i < kFrames; ++i) BROK_WriteFrame(h, a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]);
  ASSERT_EQ(BROK_Close(h), 0);
  const std::string bulk = dir.File(std::string("bulk") + c.ext);
  WriteBulk(bulk, c, a.data(), b.data());
  // Whole files are compared, so the headers must agree as well as the samples.
  EXPECT_EQ(wavetest::ReadFile(bulk), wavetest::ReadFile(single));

  // A missing second channel writes zeros there.
  const std::vector<int16_t> zeros(kFrames, 0);
  const std::string noSecond = dir.File(std::string("nosecond") + c.ext);
  const std::string zeroSecond = dir.File(std::string("zerosecond") + c.ext);
  WriteBulk(noSecond, c, a.data(), nullptr);
  WriteBulk(zeroSecond, c, a.data(), zeros.data());
  EXPECT_EQ(wavetest::ReadFile(noSecond), wavetest::ReadFile(zeroSecond));
  EXPECT_TRUE(log.texts().empty());
}

TEST_P(BrokBulk, ReadFramesReadsWhatReadFrameReads) {
  const BulkCase c = GetParam();
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  const std::vector<int16_t> a = Channel(0);
  const std::vector<int16_t> b = Channel(1);
  const std::string path = dir.File(std::string("in") + c.ext);
  WriteBulk(path, c, a.data(), b.data());
  // Frame by frame, past the end too (silence there).
  constexpr int32_t kPast = 100;
  std::vector<int16_t> one0(kFrames + kPast);
  std::vector<int16_t> one1(kFrames + kPast);
  BrokHandle h = BROK_OpenRead(path.c_str());
  ASSERT_NE(h, nullptr);
  for (int32_t i = 0; i < kFrames + kPast; ++i) {
    // Reading past the end still returns 0; the end shows only as silent frames.
    ASSERT_EQ(BROK_ReadFrame(h, &one0[static_cast<size_t>(i)], &one1[static_cast<size_t>(i)]), 0);
  }
  BROK_Close(h);
  // In uneven pieces, with and without the second channel.
  for (bool second : {true, false}) {
    SCOPED_TRACE(second);
    // The filler 1234 differs from silence, so a frame that the bulk read skips, even past the
    // end, shows up in the comparison.
    std::vector<int16_t> bulk0(kFrames + kPast, 1234);
    std::vector<int16_t> bulk1(kFrames + kPast, 1234);
    h = BROK_OpenRead(path.c_str());
    ASSERT_NE(h, nullptr);
    int32_t at = 0;
    for (int32_t piece : kPieces) {
      ASSERT_EQ(BROK_ReadFrames(h, bulk0.data() + at, second ? bulk1.data() + at : nullptr, piece), piece);
      at += piece;
    }
    const int32_t rest = kFrames + kPast - at;
    // The rest is 13727 frames, of which 100 lie past the data. The full count must come back, so
    // silent frames count as read.
    ASSERT_EQ(BROK_ReadFrames(h, bulk0.data() + at, second ? bulk1.data() + at : nullptr, rest), rest);
    BROK_Close(h);
    EXPECT_EQ(bulk0, one0);
    if (second) {
      EXPECT_EQ(bulk1, one1);
    } else {
      EXPECT_EQ(bulk1, std::vector<int16_t>(kFrames + kPast, 1234));  // never touched
    }
  }
  EXPECT_TRUE(log.texts().empty());
}

// Besides whole-byte depths the list has 12 and 20 bits, and one case has three channels although
// the calls supply at most two.
INSTANTIATE_TEST_SUITE_P(
    DepthsAndKinds, BrokBulk,
    ::testing::Values(BulkCase{".wav", 8, 2}, BulkCase{".wav", 12, 1}, BulkCase{".wav", 16, 1},
                      BulkCase{".wav", 16, 2}, BulkCase{".wav", 16, 3}, BulkCase{".wav", 24, 2},
                      BulkCase{".wav", 32, 1}, BulkCase{".aif", 8, 1}, BulkCase{".aif", 16, 1},
                      BulkCase{".aif", 16, 2}, BulkCase{".aif", 20, 2}, BulkCase{".aif", 32, 2}),
    [](const auto& param) {
      // Adding 1 skips the dot of the extension, which GoogleTest does not accept in a test name:
      // ".wav", 16, 2 becomes "wav16bit2ch".
      return std::string(param.param.ext + 1) + std::to_string(param.param.bits) + "bit" +
             std::to_string(param.param.channels) + "ch";
    });

// A plain test beside the parameterised ones; those run under the prefix DepthsAndKinds/, so the
// two kinds do not share a suite.
TEST(BrokBulk, WriteFramesRefusals) {
  wavetest::ScratchDir dir;
  qeltest::MessageLog log;
  const int16_t s[2] = {1, 2};
  EXPECT_EQ(BROK_WriteFrames(nullptr, s, s, 2), -1);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"E2006110136 : NULL pointer is passed."});
  const std::string path = dir.File("r.wav");
  BrokHandle w = BROK_CreateWrite(path.c_str(), 8000, 2, 16, 2);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(BROK_WriteFrames(w, nullptr, s, 2), -1);
  EXPECT_EQ(BROK_WriteFrames(w, s, s, -1), -1);
  // Zero frames is a valid request, unlike a negative count.
  EXPECT_EQ(BROK_WriteFrames(w, s, s, 0), 0);
  EXPECT_EQ(BROK_WriteFrames(w, s, s, 2), 2);
  ASSERT_EQ(BROK_Close(w), 0);
  BrokHandle r = BROK_OpenRead(path.c_str());
  ASSERT_NE(r, nullptr);
  // Only the accepted call added frames; the refused ones before it left no trace in the file.
  EXPECT_EQ(BROK_GetNumSamples(r), 2);
  EXPECT_EQ(BROK_WriteFrames(r, s, s, 1), -1);  // a read handle
  int16_t got[2] = {};
  EXPECT_EQ(BROK_ReadFrames(r, nullptr, got, 1), -1);
  EXPECT_EQ(BROK_ReadFrames(r, got, got, -1), -1);
  EXPECT_EQ(BROK_ReadFrames(r, got, nullptr, 0), 0);
  BROK_Close(r);
  // Six calls above return -1 but only three messages are logged, so some refusals are silent.
  EXPECT_EQ(log.texts().size(), 3u);
}

}  // namespace
