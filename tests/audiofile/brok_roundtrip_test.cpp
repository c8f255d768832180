// Files written by BROK_CreateWrite: read back by BROK itself (no message), and by two
// independent readers (sox and python3-soundfile) with the right rate, channels, depth,
// length and samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "support/message_log.h"
#include "wave_fixture.h"

namespace {



// Writes a generated signal through BROK and checks that the same samples come back, first through
// BROK's own reader, then through outside tools. Signal makes the samples, WriteSignal puts them
// in a file in a scratch folder, and Kept works out what the file's depth leaves of each sample,
// so every comparison is made against a computed value and no stored file is needed. WriteCase
// carries extension, depth and channel count into the parameterised tests. The plain tests after
// them fix the choice of format, the header size fields, short writes and the refusals with their
// messages.
int16_t Signal(int64_t frame, int channel) {
  // The extremes first, then a pattern that walks through every bit.
  static const int16_t kStart[] = {-32768, 32767, 0, -1, 1, 0x7F80, -0x0100};
  // The second channel is the bitwise complement of the first: -32768 becomes 32767 and 0 becomes
  // -1. The negation is done in int, so -32768 does not overflow before the cast.
  if (frame < 7) return static_cast<int16_t>(channel == 0 ? kStart[frame] : -kStart[frame] - 1);
  // The product is cut to its low 16 bits. Frame 7 gives 720629, which is 65269 modulo 65536 and
  // so -267; channel 1 adds 43303 and gives -22500. The channels therefore differ, and swapped
  // channels would fail the comparison.
  return static_cast<int16_t>((frame * 7919 + channel * 3331) * 13);
}

// What a depth keeps of a 16-bit value: 8-bit files keep the top byte.
int16_t Kept(int16_t v, int bits) {
  if (bits >= 16) return v;
  const int containerBits = (bits + 7) / 8 * 8;
  const int keep = bits < containerBits ? bits : containerBits;
  // The shift leaves the kept bits at the top and the cast drops what runs past 16. For 12 bits
  // the mask is 0xFFF0, so 32767 becomes 32752; for 8 bits it is 0xFF00, so -1 becomes -256.
  const uint16_t mask = static_cast<uint16_t>(0xFFFF << (16 - keep));
  return static_cast<int16_t>(static_cast<uint16_t>(v) & mask);
}

// The extension includes its dot, which the test name generator skips. Channels must be 1 or 2, as
// Signal and the frame calls handle two at most.
struct WriteCase {
  const char* ext;
  int bits;
  int channels;
};

class BrokWrite : public ::testing::TestWithParam<WriteCase> {};

constexpr int32_t kRate = 22050;
// An odd count, so 8-bit and 24-bit mono files hold an odd number of sample bytes.
constexpr int32_t kFrames = 3001;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On a failed create it
// still returns the path, and the caller goes on from there. Both channels are passed even for a
// mono file.
std::string WriteSignal(const wavetest::ScratchDir& dir, const WriteCase& c) {
  std::string path = dir.File(std::string("out") + c.ext);
  BrokHandle h = BROK_CreateWrite(path.c_str(), kRate, c.channels, c.bits, kFrames);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return path;
  for (int64_t i = 0; i < kFrames; ++i) EXPECT_EQ(BROK_WriteFrame(h, Signal(i, 0), Signal(i, 1)), 0);
  EXPECT_EQ(BROK_Close(h), 0);
  return path;
}

TEST_P(BrokWrite, ReadsBackWithoutMessages) {
  const WriteCase c = GetParam();
  // Set up before the write, so the final check covers messages from writing as well as from
  // reading.
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  std::string path = WriteSignal(dir, c);
  const int64_t header = std::string(c.ext) == ".aif" ? 54 : 44;
  // Depths are rounded up to whole bytes: 12-bit mono takes 2 bytes a frame, 44 + 6002 = 6046. No
  // pad byte is counted after odd data, so 8-bit mono WAV is exactly 3045 bytes.
  const int64_t size = header + int64_t{kFrames} * c.channels * ((c.bits + 7) / 8);
  EXPECT_EQ(static_cast<int64_t>(wavetest::ReadFile(path).size()), size);

  BrokHandle h = BROK_OpenRead(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BROK_GetSampleRate(h), kRate);
  EXPECT_EQ(BROK_GetNumChannels(h), c.channels);
  EXPECT_EQ(BROK_GetNumSamples(h), kFrames);
  EXPECT_EQ(BROK_GetBitsPerSample(h), c.bits);
  EXPECT_EQ(BROK_GetFileSize(h), size);
  // For mono files of 8 or 16 bits the reader is expected to repeat the sample in the second
  // output; at other mono depths the second output is 0.
  const bool fastMono = c.channels == 1 && (c.bits == 8 || c.bits == 16);
  for (int64_t i = 0; i < kFrames; ++i) {
    // Starting at 1 shows that an expected 0 was really stored by the call.
    int16_t a = 1, b = 1;
    ASSERT_EQ(BROK_ReadFrame(h, &a, &b), 0);
    ASSERT_EQ(a, Kept(Signal(i, 0), c.bits)) << "frame " << i;
    const int16_t second = c.channels == 2 ? Kept(Signal(i, 1), c.bits) : (fastMono ? a : 0);
    ASSERT_EQ(b, second) << "frame " << i;
  }
  EXPECT_EQ(BROK_Close(h), 0);
  EXPECT_TRUE(log.texts().empty());
}

// Takes the bytes in the machine's own order, as both tools emit them. An incomplete last value is
// dropped. Unused when the host tools are switched off, hence the attribute.
[[maybe_unused]] std::vector<int32_t> AsInt32(const std::string& raw) {
  std::vector<int32_t> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// Samples are interleaved: frame 2, channel 1 of a stereo file is at index 5. The length is
// checked first so that the loop cannot index past the end. A failed ASSERT leaves only this
// helper, not the calling test.
[[maybe_unused]] void ExpectTop16(const std::vector<int32_t>& samples, const WriteCase& c, const char* reader) {
  ASSERT_EQ(samples.size(), size_t{kFrames} * c.channels) << reader;
  for (int64_t i = 0; i < kFrames; ++i) {
    for (int ch = 0; ch < c.channels; ++ch) {
      ASSERT_EQ(samples[static_cast<size_t>(i * c.channels + ch)] >> 16, Kept(Signal(i, ch), c.bits))
          << reader << ", frame " << i << " channel " << ch;
    }
  }
}

// sox and python3-soundfile read the file as 32-bit integers; the top 16 bits must be the
// samples written. (sox does not take 12 or 20 bits in a WAV; soundfile reads them as 16
// and 24.)
#if QEL_TEST_HOST_TOOLS  // the oracles are sox and python3 on the build machine
TEST_P(BrokWrite, IndependentReadersAgree) {
  const WriteCase c = GetParam();
  wavetest::ScratchDir dir;
  std::string path = WriteSignal(dir, c);

  if (c.bits % 8 == 0 && wavetest::HaveTool("sox --version")) {
    std::string soxOut;
    ASSERT_TRUE(wavetest::Run("sox -D '" + path + "' -t s32 - 2>/dev/null", &soxOut));
    ExpectTop16(AsInt32(soxOut), c, "sox");
  }

  // The sox comparison has already run by now, and its failures still count if the test is skipped
  // here.
  if (!wavetest::HaveTool("/usr/bin/python3 -c 'import soundfile'")) GTEST_SKIP() << "python3-soundfile not installed";
  std::string info;
  ASSERT_TRUE(wavetest::Run("/usr/bin/python3 -c \"import soundfile as sf, sys; i = sf.info(sys.argv[1]); "
                            "print(i.samplerate, i.channels, i.subtype, i.frames)\" '" + path + "'",
                            &info));
  // 8-bit samples are unsigned in WAV and signed in AIFF, so the names differ. Other depths go by
  // their container: 12 bits is PCM_16, 20 bits is PCM_24.
  const std::string subtype = c.bits == 8 ? (std::string(c.ext) == ".aif" ? "PCM_S8" : "PCM_U8")
                                          : "PCM_" + std::to_string((c.bits + 7) / 8 * 8);
  EXPECT_EQ(info, std::to_string(kRate) + " " + std::to_string(c.channels) + " " + subtype + " " +
                      std::to_string(kFrames) + "\n");
  std::string sfOut;
  ASSERT_TRUE(wavetest::Run("/usr/bin/python3 -c \"import soundfile as sf, sys; "
                            "sys.stdout.buffer.write(sf.read(sys.argv[1], dtype='int32', always_2d=True)[0].tobytes())\" '" +
                                path + "'",
                            &sfOut));
  ExpectTop16(AsInt32(sfOut), c, "soundfile");
}
#endif

INSTANTIATE_TEST_SUITE_P(
    DepthsAndKinds, BrokWrite,
    ::testing::Values(WriteCase{".wav", 8, 1}, WriteCase{".wav", 8, 2}, WriteCase{".wav", 12, 1},
                      WriteCase{".wav", 16, 1}, WriteCase{".wav", 16, 2}, WriteCase{".wav", 20, 2},
                      WriteCase{".wav", 24, 1}, WriteCase{".wav", 24, 2}, WriteCase{".wav", 32, 2},
                      WriteCase{".aif", 8, 1}, WriteCase{".aif", 8, 2}, WriteCase{".aif", 16, 1},
                      WriteCase{".aif", 16, 2}, WriteCase{".aif", 24, 2}, WriteCase{".aif", 32, 1},
                      WriteCase{".aif", 32, 2}),
    [](const auto& param) {
      // Test names may not contain a dot, so the extension is taken from its second character,
      // giving for example wav12bit1ch.
      return std::string(param.param.ext + 1) + std::to_string(param.param.bits) + "bit" +
             std::to_string(param.param.channels) + "ch";
    });

TEST(BrokWrite, KindFollowsTheExtension) {
  struct Row {
    const char* name;
    int format;
  };
  // Case is ignored, the last extension decides, and anything not recognised as AIFF becomes WAVE.
  // The files are created with 0 frames, which is a valid length.
  const Row rows[] = {{"a.aiff", BROK_FORMAT_AIFF}, {"a.AIF", BROK_FORMAT_AIFF},
                      {"a.aifc", BROK_FORMAT_AIFF}, {"a.wav", BROK_FORMAT_WAVE},
                      {"noext", BROK_FORMAT_WAVE},  {"a.ai", BROK_FORMAT_WAVE},
                      {"a.aif.wav", BROK_FORMAT_WAVE}};
  wavetest::ScratchDir dir;
  for (const Row& row : rows) {
    std::string path = dir.File(row.name);
    BrokHandle h = BROK_CreateWrite(path.c_str(), 8000, 1, 16, 0);
    ASSERT_NE(h, nullptr) << row.name;
    EXPECT_EQ(BROK_GetFileFormat(h), row.format) << row.name;
    BROK_Close(h);
  }
  // A dot in a folder name does not make an extension.
  std::filesystem::create_directory(dir.File("x.aif"));
  std::string inFolder = dir.File("x.aif/plain");
  BrokHandle h = BROK_CreateWrite(inFolder.c_str(), 8000, 1, 16, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BROK_GetFileFormat(h), BROK_FORMAT_WAVE);
  BROK_Close(h);
}

TEST(BrokWrite, StereoWavSizeFields) {
  wavetest::ScratchDir dir;
  std::string path = dir.File("s.wav");
  const int32_t n = 1000;
  BrokHandle h = BROK_CreateWrite(path.c_str(), 44100, 2, 16, n);
  ASSERT_NE(h, nullptr);
  // The size is already the announced one, 4044 bytes, before any frame is written.
  EXPECT_EQ(BROK_GetFileSize(h), 44 + 4 * n);
  for (int i = 0; i < n; ++i) BROK_WriteFrame(h, 1, 2);
  ASSERT_EQ(BROK_Close(h), 0);
  wavetest::Bytes b = wavetest::ReadFile(path);
  ASSERT_EQ(b.size(), size_t{44 + 4 * n});
  auto le32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; };
  // The RIFF size leaves out the first 8 bytes of the file: 4044 - 8 = 4036. The data size at
  // offset 40 counts samples only, 4000.
  EXPECT_EQ(le32(4), 36 + 4 * n);
  EXPECT_EQ(le32(40), 4 * n);
}

// Fewer frames than announced: the header is finalised for the frames that are there.
TEST(BrokWrite, ShortWriteLeavesAConsistentHeader) {
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  for (const char* name : {"short.wav", "short.aif"}) {
    std::string path = dir.File(name);
    BrokHandle h = BROK_CreateWrite(path.c_str(), 8000, 2, 16, 100);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 40; ++i) BROK_WriteFrame(h, static_cast<int16_t>(i), 0);
    ASSERT_EQ(BROK_Close(h), 0);
    BrokHandle r = BROK_OpenRead(path.c_str());
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(BROK_GetNumSamples(r), 40);
    BROK_Close(r);
  }
  EXPECT_TRUE(log.texts().empty());
}

TEST(BrokWrite, RefusalsReportTheirMessagesAndCreateNothing) {
  wavetest::ScratchDir dir;
  struct Row {
    const char* name;
    int32_t rate, channels, bits, frames;
    std::vector<std::string> messages;
  };
  // Each row breaks one rule and expects the specific message first, then the general header one.
  // In big.wav each argument is acceptable alone, but 300000000 frames of 8 bytes make 2.4
  // billion, over the 2147483647 a signed 32-bit size can hold.
  const std::vector<Row> rows = {
      {"rate.wav", 9, 1, 16, 10,
       {"E2006110779 : This sampling frequency is not available.", "E2006110119 : Can not create file header."}},
      {"rate.aif", 0, 1, 16, 10,
       {"E2006110873 : Sampling frequency is wrong.", "E2006110119 : Can not create file header."}},
      {"bits.wav", 8000, 1, 33, 10,
       {"E2006110782 : This quantization bits is not available.", "E2006110119 : Can not create file header."}},
      {"channels.aif", 8000, 0, 16, 10,
       {"E2006110875 : The number of channels is wrong.", "E2006110119 : Can not create file header."}},
      {"frames.wav", 8000, 1, 16, -1,
       {"E2006110783 : The number of samples is wrong.", "E2006110119 : Can not create file header."}},
      {"big.wav", 48000, 2, 32, 300000000,
       {"E2006110601 : File size becomes over 2GB.", "E2006110119 : Can not create file header."}},
  };
  for (const Row& row : rows) {
    // A new log for each row, so messages do not carry over from the row before.
    qeltest::MessageLog log;
    std::string path = dir.File(row.name);
    EXPECT_EQ(BROK_CreateWrite(path.c_str(), row.rate, row.channels, row.bits, row.frames), nullptr);
    EXPECT_EQ(log.texts(), row.messages) << row.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << row.name;
  }
  // One log collects all three calls, so their order matters in the expected list: the missing
  // folder alone accounts for the three "Can not create file." entries.
  qeltest::MessageLog log;
  EXPECT_EQ(BROK_CreateWrite(nullptr, 8000, 1, 16, 1), nullptr);
  std::string noFolder = dir.File("missing/x.wav");
  EXPECT_EQ(BROK_CreateWrite(noFolder.c_str(), 8000, 1, 16, 1), nullptr);
  EXPECT_EQ(BROK_WriteFrame(nullptr, 0, 0), -1);
  const std::vector<std::string> expected = {
      "E2006110112 : NULL pointer is passed.", "E2006110109 : Can not create file.",
      "E2006110805 : Can not create file.", "E2006110118 : Can not create file.",
      "E2006110136 : NULL pointer is passed."};
  EXPECT_EQ(log.texts(), expected);
}

}  // namespace
