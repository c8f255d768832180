// Sample codings of WAV files (PCM, IEEE float, the rest refused) and sample data that
// ends before the header's frame count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "support/message_log.h"
#include "wave_fixture.h"

namespace {

using wavetest::Bytes;
using wavetest::FileBuilder;
using wavetest::PutLe;

// Builds small WAV and AIFF files in memory, opens them through the reader and checks what comes
// out for each sample coding. Helpers make the "fmt " body and the float data, a file builder
// joins them into chunks, and ReadAll turns an open handle into a list of frames to compare.
// Codings that cannot be read must fail with two messages, a specific one and then a general one.
// Files whose data ends early must open with a reduced frame count and one warning. The value here
// is the standard WAV tag that says the real coding is in the GUID.
constexpr uint16_t kExtensible = 0xFFFE;

// A "fmt " body with any tag; an extensible one carries `subformat` in its GUID.
Bytes Fmt(uint16_t tag, uint32_t channels, uint32_t bits, uint16_t subformat = 0) {
  // Bits are rounded up to whole bytes per sample: 12 bits take (12 + 7) / 8 = 2 bytes, 24 bits
  // take 3.
  const uint32_t block = channels * ((bits + 7) / 8);
  Bytes b;
  PutLe(b, tag, 2);
  PutLe(b, channels, 2);
  PutLe(b, 8000, 4);
  PutLe(b, 8000 * block, 4);
  PutLe(b, block, 2);
  PutLe(b, bits, 2);
  if (tag == kExtensible) {
    // 22 bytes follow: 2 for the valid bits, 4 for the mask and 16 for the GUID, whose first two
    // bytes are the coding's tag.
    PutLe(b, 22, 2);    // extension size
    PutLe(b, bits, 2);  // valid bits
    PutLe(b, 0, 4);     // channel mask
    PutLe(b, subformat, 2);
    const uint8_t rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest, rest + sizeof rest);
  }
  return b;
}

// Each value's bit pattern is copied into an integer and written from there in little-endian
// order, so the file does not depend on the host's byte order. A depth other than 32 is written as
// 64-bit doubles.
Bytes Floats(const std::vector<double>& values, int bits) {
  Bytes b;
  for (double v : values) {
    if (bits == 32) {
      const float f = static_cast<float>(v);
      uint32_t raw;
      std::memcpy(&raw, &f, sizeof raw);
      PutLe(b, raw, 4);
    } else {
      uint64_t raw;
      std::memcpy(&raw, &v, sizeof raw);
      PutLe(b, raw, 8);
    }
  }
  return b;
}

struct Frame {
  int16_t a;
  int16_t b;
  bool operator==(const Frame& o) const { return a == o.a && b == o.b; }
};

// The caller keeps the handle and must close it. Frames start zeroed and the read's result is not
// checked, so a failed read would look like silence.
std::vector<Frame> ReadAll(BrokHandle h) {
  std::vector<Frame> out;
  for (int32_t i = 0; i < BROK_GetNumSamples(h); ++i) {
    Frame f{};
    BROK_ReadFrame(h, &f.a, &f.b);
    out.push_back(f);
  }
  return out;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
// Full scale is +-1.0 = +-32768, rounded to nearest, clamped; NaN reads as silence.
const std::vector<double> kValues = {0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 100.4 / 32768, -100.6 / 32768, kNan};
// Matches kValues entry by entry. 1.0 scales to 32768 and is clamped to 32767, and 2.5 ends there
// too. 100.4 rounds to 100, while -100.6 becomes -101, where plain truncation would give -100.
const std::vector<int16_t> kExpected = {0, 16384, -16384, 32767, -32768, 32767, -32768, 100, -101, 0};

TEST(BrokCoding, FloatSamplesReadAsRoundedClampedSixteenBits) {
  struct Row {
    const char* name;
    Bytes fmt;
    int bits;
  };
  const std::vector<Row> rows = {
      {"float32", Fmt(3, 1, 32), 32},
      {"float64", Fmt(3, 1, 64), 64},
      {"extensible-float32", Fmt(kExtensible, 1, 32, 3), 32},
  };
  wavetest::ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qeltest::MessageLog log;
    const std::string path =
        dir.Write(std::string(row.name) + ".wav",
                  FileBuilder(false).Chunk("fmt ", row.fmt).Chunk("data", Floats(kValues, row.bits)).Finish());
    BrokHandle h = BROK_OpenRead(path.c_str());
    // If the open fails, the first logged message is shown as the reason.
    ASSERT_NE(h, nullptr) << (log.texts().empty() ? "" : log.texts().front());
    std::vector<Frame> want;
    // A mono float file gives its sample in the first channel and 0 in the second, unlike mono
    // 16-bit PCM, which gives it in both.
    for (int16_t v : kExpected) want.push_back({v, 0});
    EXPECT_EQ(ReadAll(h), want);
    BROK_Close(h);
    EXPECT_TRUE(log.texts().empty());
  }
}

TEST(BrokCoding, StereoFloatKeepsBothChannels) {
  wavetest::ScratchDir dir;
  const std::string path = dir.Write(
      "stereo.wav", FileBuilder(false).Chunk("fmt ", Fmt(3, 2, 32)).Chunk("data", Floats({0.25, -0.75, -1.0, 1.0}, 32)).Finish());
  BrokHandle h = BROK_OpenRead(path.c_str());
  ASSERT_NE(h, nullptr);
  // The samples are interleaved: 0.25 * 32768 = 8192 and -0.75 * 32768 = -24576 make the first
  // frame, the two full-scale values the second.
  EXPECT_EQ(ReadAll(h), (std::vector<Frame>{{8192, -24576}, {-32768, 32767}}));
  BROK_Close(h);
}

TEST(BrokCoding, OtherCodingsAreRefusedWithTheirTag) {
  struct Row {
    const char* name;
    Bytes fmt;
    std::string message;
  };
  // The extensible row must report tag 6 from its GUID, not the outer tag. The last row has an
  // accepted tag but a depth that is refused, so its message names the depth.
  const std::vector<Row> rows = {
      {"alaw", Fmt(6, 1, 8), "format tag 6 (only PCM and IEEE float can be read)"},
      {"mulaw", Fmt(7, 1, 8), "format tag 7 (only PCM and IEEE float can be read)"},
      {"adpcm", Fmt(2, 1, 16), "format tag 2 (only PCM and IEEE float can be read)"},
      {"extensible-alaw", Fmt(kExtensible, 1, 8, 6), "format tag 6 (only PCM and IEEE float can be read)"},
      {"float24", Fmt(3, 1, 24), "24-bit IEEE float (only 32 and 64 bits can be read)"},
  };
  wavetest::ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qeltest::MessageLog log;
    // 48 bytes divide evenly by the block sizes used here (1, 2 and 3), so a partial frame cannot
    // be the cause of the refusal.
    const std::string path = dir.Write(std::string(row.name) + ".wav",
                                       FileBuilder(false).Chunk("fmt ", row.fmt).Chunk("data", Bytes(48, 0x55)).Finish());
    EXPECT_EQ(BROK_OpenRead(path.c_str()), nullptr);
    const auto texts = log.texts();
    // Must stop the test on failure, since the next lines index both messages.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(row.message), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], "E2006110127 : Can not decode file header.");
  }
}

// PCM stays as it was: an extensible PCM file reads like a plain one.
TEST(BrokCoding, ExtensiblePcmReadsLikePlainPcm) {
  wavetest::ScratchDir dir;
  const std::string path = dir.Write(
      "ext.wav", FileBuilder(false).Chunk("fmt ", Fmt(kExtensible, 1, 16, 1)).Chunk("data", wavetest::Le16({5, -6})).Finish());
  BrokHandle h = BROK_OpenRead(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadAll(h), (std::vector<Frame>{{5, 5}, {-6, -6}}));
  BROK_Close(h);
}

// Data that ends before the header's frame count: the count becomes the frames there,
// with a warning naming the file and both counts.
TEST(BrokCoding, ShortDataGivesTheFramesThereAndAWarning) {
  struct Row {
    const char* name;
    Bytes file;
    int32_t frames;
    int32_t claimed;
  };
  const std::vector<int16_t> four = {1, 2, 3, 4};
  std::vector<int16_t> hundred(100, 9);
  // The long signal starts with the same four samples as the short one, so one check of the last
  // frame, 4 in both channels, fits every row.
  std::copy(four.begin(), four.end(), hundred.begin());
  const auto Cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  // In the cut file 44 bytes are headers and 9 are data: four whole 16-bit frames and half of a
  // fifth, which must not be counted. The second WAV row claims 14 bytes, or 7 frames, and holds
  // 8.
  const std::vector<Row> rows = {
      {"short.aif",
       FileBuilder(true).Chunk("COMM", wavetest::CommBody(1, 10, 16, wavetest::Extended(8000))).Chunk("SSND", wavetest::SsndBody(wavetest::Be16(four))).Finish(),
       4, 10},
      // A data size 6 bytes past the end, within the chunk walk's tolerance.
      {"short.wav", FileBuilder(false).Chunk("fmt ", Fmt(1, 1, 16)).Chunk("data", wavetest::Le16(four), 14).Finish(), 4, 7},
      // A file cut inside its data: the container and data sizes both claim 100 frames.
      {"cut.wav", Cut(FileBuilder(false).Chunk("fmt ", Fmt(1, 1, 16)).Chunk("data", wavetest::Le16(hundred)).Finish(), 44 + 9), 4, 100},
  };
  wavetest::ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qeltest::MessageLog log;
    const std::string path = dir.Write(row.name, row.file);
    BrokHandle h = BROK_OpenRead(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(BROK_GetNumSamples(h), row.frames);
    const std::vector<Frame> frames = ReadAll(h);
    EXPECT_EQ(frames.back(), (Frame{4, 4}));  // the last frame read is real data
    BROK_Close(h);
    const auto texts = log.texts();
    // A single warning is expected even though the whole file has been read by now.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], path + ": the sample data ends after " + std::to_string(row.frames) + " of " +
                            std::to_string(row.claimed) + " sample frames; only those are read.");
  }
}

}  // namespace
