// The reader's refusals and edge cases on small built files, with the exact messages.
#include <gtest/gtest.h>

#include "support/test_system.h"
#if QEL_TEST_POSIX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "support/message_log.h"
#include "wave_fixture.h"

namespace {

using wavetest::Bytes;
using wavetest::FileBuilder;

// Builds small WAV and AIFF files from hand-written bytes, opens them through the BROK functions
// and compares the handle, samples, markers, loops and logged messages with fixed expectations.
// The flow is the same in most tests: a builder makes the bytes, a scratch directory turns them
// into a path, and a message log created before the calls collects what they report. Message lists
// are compared whole, so text, number and order all matter. The string here is the closing message
// of a refusal during header decoding; a more specific one precedes it.
const std::string kNoHeader = "E2006110127 : Can not decode file header.";

// Gives n distinct samples, -7, 993, 1993, 2993 for n = 4, as little-endian bytes. The cast wraps
// once i reaches 33, so keep n at 33 or less if the values matter.
Bytes Samples16(int n) {
  std::vector<int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(i * 1000 - 7));
  return wavetest::Le16(v);
}

// The valid mono 16-bit file that the WAVE cases start from; only the rate varies, so a refusal
// comes from the rate or from a byte the case changes afterwards.
Bytes SimpleWav(uint32_t rate = 8000) {
  return FileBuilder(false).Chunk("fmt ", wavetest::FmtBody(1, rate, 16)).Chunk("data", Samples16(4)).Finish();
}

// The rate is passed as the ten raw bytes of an 80-bit extended number, so that NaN, negative and
// huge values can be put in. The frame count 4 in COMM must follow the length of v.
Bytes SimpleAiff(std::array<uint8_t, 10> rate) {
  std::vector<int16_t> v = {100, -200, 300, -400};
  return FileBuilder(true)
      .Chunk("COMM", wavetest::CommBody(1, 4, 16, rate))
      .Chunk("SSND", wavetest::SsndBody(wavetest::Be16(v)))
      .Finish();
}

// Adds bytes behind a finished container, whose header size therefore does not count them. The
// first argument is a copy, so the caller's file stays usable for the next case.
Bytes Append(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One file and the whole outcome of opening it; the name also labels the trace and becomes the
// scratch file's name.
struct OpenCase {
  const char* name;
  Bytes file;
  std::vector<std::string> messages;  // empty: the file opens
};

// Each refused file has its expected messages in the order they are logged, the specific one
// first. The accepted oddities sit beside their refused neighbours, so that both sides of a limit
// are pinned.
std::vector<OpenCase> OpenCases() {
  using wavetest::CommBody;
  using wavetest::Extended;
  using wavetest::FmtBody;
  std::vector<OpenCase> cases;
  const Bytes wav = SimpleWav();

  // Container size against the chain of chunks and the real size.
  cases.push_back({"TrailingZerosAfterChain", Append(wav, Bytes(8, 0)), {}});
  // Same length as the case before, only the content of the tail differs: eight zeros are
  // tolerated, eight printable bytes are not.
  cases.push_back({"TrailingPrintableJunk", Append(wav, {'J', 'U', 'N', 'K', 'J', 'U', 'N', 'K'}),
                   {"E2006110801 : The size written in header is not same as actual file size.", kNoHeader}});
  {
    // The argument of Finish replaces the container size in the header, here 1000 for a file of a
    // few dozen bytes.
    Bytes b = FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("data", Samples16(4)).Finish(1000);
    // The chain of chunks ends exactly at the end of the file, and that agreement outweighs the
    // wrong header size.
    cases.push_back({"HeaderSizeWrongChainMatchesFile", b, {}});
    // A zero tail does not help here: it is accepted only while the header size agrees with the
    // chain, and now header, chain and file give three different sizes.
    cases.push_back({"AllThreeSizesDiffer", Append(b, Bytes(8, 0)),
                     {"E2006110801 : The size written in header is not same as actual file size.", kNoHeader}});
  }
  // A consistent but empty container: size 4 covers just the form type. The refusal ends with the
  // open message instead of the header one.
  cases.push_back({"TooSmall", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
                   {"E2006110803 : File size is too small.", "E2006110126 : Can not open file."}});
  {
    Bytes b = wav;
    // Turns "RIFF" into "XIFF", so neither container type is recognised.
    b[0] = 'X';
    cases.push_back({"UnknownIdentifier", b, {"E2006110883 : Can not confirm the file identifier.", kNoHeader}});
  }
  {
    Bytes b = wav;
    // Bytes 8 to 11 hold the form type. "RIFF" has already selected the WAVE path, so the AIFF
    // name is refused there rather than switching formats.
    b[8] = 'A', b[9] = 'I', b[10] = 'F', b[11] = 'F';
    cases.push_back({"RiffOfAiff", b, {"E2006110720 : 'WAVE' string can not be confirmed.", kNoHeader}});
  }

  // Pad bytes and unknown chunks.
  cases.push_back({"OddChunkThenPadByte",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("junk", {1, 2, 3}).Chunk("data", Samples16(4)).Finish(),
                   {}});
  // A well-sized "pad " chunk before the samples is stepped over; the data chunk behind it must
  // still be found.
  cases.push_back({"LowercasePadIsUnknown",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("pad ", Bytes(4, 0)).Chunk("data", Samples16(4)).Finish(),
                   {}});
  // The third argument of Chunk overrides the written size: 5000 claimed, 4 bytes present. The
  // lowercase name gets the message for unknown chunks, although everything needed was read before
  // it.
  cases.push_back({"LowercasePadBadSize",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("data", Samples16(4)).Chunk("pad ", Bytes(4, 0), 5000).Finish(),
                   {"E2006110767 : The size written in chunk is wrong.", kNoHeader}});
  // The uppercase name has a message of its own, whose text nevertheless spells 'pad ' in
  // lowercase; only the number and wording tell the two paths apart.
  cases.push_back({"UppercasePadBadSize",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("data", Samples16(4)).Chunk("PAD ", Bytes(4, 0), 5000).Finish(),
                   {"E2006110723 : The size written in 'pad ' chunk is wrong.", kNoHeader}});
  {
    // A LIST chunk is skipped whole: the broken label inside it is never looked at.
    Bytes list = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0};
    // The inner label claims 0x7FFFFFFF bytes with 4 present, so a reader that went into the list
    // would run far past the file.
    cases.push_back({"ListSkippedWhole",
                     FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("LIST", list).Chunk("data", Samples16(4)).Finish(),
                     {}});
  }

  // "fmt " relations, rates, depths.
  cases.push_back({"BlockSize4For16BitMono",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16, 4)).Chunk("data", Samples16(4)).Finish(),
                   {"E2006110728 : The relations among the block size, the quantization bit and the number of channels are not correct.", kNoHeader}});
  // The -1 keeps the builder's own block size. One 16-bit channel at 8000 Hz needs 16000 bytes per
  // second, so 8000 is wrong while the block size is right.
  cases.push_back({"WrongByteRate",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16, -1, 8000)).Chunk("data", Samples16(4)).Finish(),
                   {"E2006110727 : Wrong byte rate.", kNoHeader}});
  // The zero fields would be wrong as well, but the message is about the size: the chunk's length
  // is judged before its contents.
  cases.push_back({"FmtTooShort",
                   FileBuilder(false).Chunk("fmt ", Bytes(14, 0)).Chunk("data", Samples16(4)).Finish(),
                   {"E2006110726 : The size written in 'fmt ' chunk is wrong.", kNoHeader}});
  // The accepted range is 10 to 384000 Hz with both ends included; this case and the next three
  // stand on either side of each end.
  cases.push_back({"Wave9Hz", SimpleWav(9), {"E2006110772 : This sampling frequency is not available.", kNoHeader}});
  cases.push_back({"Wave10Hz", SimpleWav(10), {}});
  cases.push_back({"Wave384000Hz", SimpleWav(384000), {}});
  cases.push_back({"Wave384001Hz", SimpleWav(384001), {"E2006110772 : This sampling frequency is not available.", kNoHeader}});
  // Zero is reported as a wrong rate, with another number than a rate that is merely out of range.
  cases.push_back({"WaveRate0", SimpleWav(0), {"E2006110771 : Sampling frequency is wrong.", kNoHeader}});
  // No byte rate fits 32 bits for this rate.
  cases.push_back({"WaveRateAbove2G", SimpleWav(0x80000000u), {"E2006110727 : Wrong byte rate.", kNoHeader}});
  // 33 bits take five bytes a sample, so the 10 data bytes are two whole frames and only the depth
  // is refused. The parenthesis after the number is part of the compared text.
  cases.push_back({"Wave33Bits",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 33)).Chunk("data", Bytes(10, 0)).Finish(),
                   {"E2006110775) : This quantization bits is not available.", kNoHeader}});
  // With no "fmt " chunk the rate is never set, which gives the same message as a written rate of
  // 0.
  cases.push_back({"NoFmtChunk", FileBuilder(false).Chunk("fact", Bytes(4, 0)).Finish(),
                   {"E2006110771 : Sampling frequency is wrong.", kNoHeader}});
  // The block size comes from "fmt ", so a data chunk that precedes it cannot be measured; the
  // order of these two chunks matters.
  cases.push_back({"DataBeforeFmt",
                   FileBuilder(false).Chunk("data", Samples16(4)).Chunk("fmt ", FmtBody(1, 8000, 16)).Finish(),
                   {"E2006110766 : Unknown block size.", kNoHeader}});
  // 4000 bytes claimed, 8 present. A small excess is tolerated instead, as the cut file in
  // PastTheDataGivesZeros shows with 4 bytes.
  cases.push_back({"DataPastEndOfFile",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("data", Samples16(4), 4000).Finish(),
                   {"E2006110765 : The size written in 'data' chunk is wrong.", kNoHeader}});
  // The count of 100 would need 2400 bytes at 24 per cue point, but 4 follow it. The expected
  // message names 'MARK' although the chunk is "cue ".
  cases.push_back({"CueCountBeyondChunk",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("cue ", {100, 0, 0, 0, 0, 0, 0, 0}).Chunk("data", Samples16(4)).Finish(),
                   {"E2006110734 : The size written in 'MARK' chunk is wrong.", kNoHeader}});
  // Byte 28 starts the loop count in the 36-byte fixed part; two loops are announced and the chunk
  // ends before the first 24-byte record.
  cases.push_back({"SmplCountBeyondChunk",
                   FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("smpl", [] { Bytes b(36, 0); b[28] = 2; return b; }()).Chunk("data", Samples16(4)).Finish(),
                   {"E2006110744 : The size written in 'smpl' chunk is wrong.", kNoHeader}});

  // AIFF.
  cases.push_back({"Aiff44100", SimpleAiff(Extended(44100)), {}});
  // AIFF has the same limits as WAVE but its own message numbers.
  cases.push_back({"Aiff9Hz", SimpleAiff(Extended(9)), {"E2006110867 : This sampling frequency is not available.", kNoHeader}});
  cases.push_back({"Aiff384000Hz", SimpleAiff(Extended(384000)), {}});
  {
    // Exponent bits all ones with a nonzero fraction: a NaN in the 80-bit format.
    std::array<uint8_t, 10> nan = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
    // Exponent 0x43FE less the bias 0x3FFF is 1023, so this is 2^1023: finite even as a double,
    // but far beyond any integer type the rate could be converted to.
    std::array<uint8_t, 10> huge = {0x43, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0};
    std::array<uint8_t, 10> negative = Extended(44100);
    // The top bit of the first byte is the sign, giving -44100.
    negative[0] |= 0x80;
    // NaN and negative rates count as wrong, while the huge one is only unavailable, like 9 Hz.
    cases.push_back({"AiffNaNRate", SimpleAiff(nan), {"E2006110866 : Sampling frequency is wrong.", kNoHeader}});
    cases.push_back({"AiffHugeRate", SimpleAiff(huge), {"E2006110867 : This sampling frequency is not available.", kNoHeader}});
    cases.push_back({"AiffNegativeRate", SimpleAiff(negative), {"E2006110866 : Sampling frequency is wrong.", kNoHeader}});
  }
  {
    Bytes b = SimpleAiff(Extended(8000));
    b[11] = 'C';  // "AIFC"
    cases.push_back({"AifcRefused", b, {"E2006110820 : 'AIFF' string can not be confirmed.", kNoHeader}});
  }
  // The three-byte name is followed by a pad byte. Without stepping over it, the COMM identifier
  // would be read one byte early.
  cases.push_back({"AiffOddChunkThenPadByte",
                   FileBuilder(true).Chunk("NAME", {'a', 'b', 'c'}).Chunk("COMM", CommBody(1, 2, 16, Extended(8000))).Chunk("SSND", wavetest::SsndBody(Bytes(4, 1))).Finish(),
                   {}});
  // A COMM chunk needs 18 bytes: 2 for channels, 4 for frames, 2 for depth and 10 for the rate.
  cases.push_back({"CommTooShort",
                   FileBuilder(true).Chunk("COMM", Bytes(16, 0)).Chunk("SSND", wavetest::SsndBody(Bytes(4, 1))).Finish(),
                   {"E2006110826 : The size written in 'COMM' chunk is wrong.", kNoHeader}});
  {
    Bytes mark;
    wavetest::PutBe(mark, 3, 2);  // three markers announced, one present
    wavetest::PutBe(mark, 1, 2);
    wavetest::PutBe(mark, 10, 4);
    mark.insert(mark.end(), {2, 'a', 'b', 0});
    // Fails on the count: the single marker is well formed, with name length 2, two letters and a
    // pad byte, but two more are announced.
    cases.push_back({"MarkCountBeyondChunk",
                     FileBuilder(true).Chunk("COMM", CommBody(1, 2, 16, Extended(8000))).Chunk("MARK", mark).Chunk("SSND", wavetest::SsndBody(Bytes(4, 1))).Finish(),
                     {"E2006110840 : The size written in 'MARK' chunk is wrong.", kNoHeader}});
    Bytes longName;
    wavetest::PutBe(longName, 1, 2);
    wavetest::PutBe(longName, 1, 2);
    wavetest::PutBe(longName, 10, 4);
    // The count is right this time, but the name claims 40 bytes and 3 remain, which has its own
    // message.
    longName.insert(longName.end(), {40, 'a', 'b', 0});
    cases.push_back({"MarkNameBeyondChunk",
                     FileBuilder(true).Chunk("COMM", CommBody(1, 2, 16, Extended(8000))).Chunk("MARK", longName).Chunk("SSND", wavetest::SsndBody(Bytes(4, 1))).Finish(),
                     {"E2006110841 : Can not get marker name.", kNoHeader}});
  }
  // The bad chunk comes after COMM and SSND, so the walk goes on to the end and checks sizes even
  // when the sound has been found.
  cases.push_back({"AiffUnknownBadSize",
                   FileBuilder(true).Chunk("COMM", CommBody(1, 2, 16, Extended(8000))).Chunk("SSND", wavetest::SsndBody(Bytes(4, 1))).Chunk("zzzz", Bytes(2, 0), 900).Finish(),
                   {"E2006110862 : The size written in chunk is wrong.", kNoHeader}});
  // 0x80000000 is one more than a signed 32-bit count can hold.
  cases.push_back({"AiffFramesAbove2G",
                   FileBuilder(true).Chunk("COMM", CommBody(1, 0x80000000u, 16, Extended(8000))).Chunk("SSND", wavetest::SsndBody(Bytes(4, 1))).Finish(),
                   {"E2006110871 : The number of samples is wrong.", kNoHeader}});
  return cases;
}

TEST(BrokOpenRead, RefusalsAndAcceptedOddities) {
  wavetest::ScratchDir dir;
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    // WAVE and AIFF files alike are written as .bin, so the format has to be recognised from the
    // contents.
    std::string path = dir.Write(std::string(c.name) + ".bin", c.file);
    // A new log for each case keeps one case's messages out of the next comparison.
    qeltest::MessageLog log;
    BrokHandle h = BROK_OpenRead(path.c_str());
    // EXPECT rather than ASSERT, so one failing case does not hide the rest of the table.
    EXPECT_EQ(h != nullptr, c.messages.empty());
    EXPECT_EQ(log.texts(), c.messages);
    if (h != nullptr) {
      EXPECT_EQ(BROK_Close(h), 0);
    }
  }
}

// One log spans the whole test, so the calls must stay in the order of the expected list: four
// messages for the two failed opens, then one for each of the six calls with a null handle.
TEST(BrokOpenRead, MissingFileAndNullArguments) {
  qeltest::MessageLog log;
  EXPECT_EQ(BROK_OpenRead(nullptr), nullptr);
  EXPECT_EQ(BROK_OpenRead("/nonexistent/qel/none.wav"), nullptr);
  int16_t a, b;
  EXPECT_EQ(BROK_ReadFrame(nullptr, &a, &b), -1);
  EXPECT_EQ(BROK_GetSampleRate(nullptr), -1);
  EXPECT_EQ(BROK_GetNumChannels(nullptr), -1);
  EXPECT_EQ(BROK_GetNumSamples(nullptr), -1);
  EXPECT_EQ(BROK_GetFileSize(nullptr), -1);
  EXPECT_EQ(BROK_Close(nullptr), -1);
  const std::vector<std::string> expected = {
      "E2006110124 : NULL pointer is passed.", "E2006110109 : Can not open file.",
      "E2006110802 : Can not open file.",      "E2006110126 : Can not open file.",
      "E2006110134 : NULL pointer is passed.", "E2006110138 : NULL pointer is passed.",
      "E2006110139 : NULL pointer is passed.", "E2006110141 : NULL pointer is passed.",
      "E2006110142 : NULL pointer is passed.", "E2006110132 : NULL pointer is passed."};
  EXPECT_EQ(log.texts(), expected);
}

// A FIFO (or a device, or a folder) is refused at once, naming it: the open never waits
// for a writer. Run in a child under an alarm, so a regression fails instead of hanging.
#if QEL_TEST_POSIX  // POSIX only: a FIFO, /dev/zero, fork
TEST(BrokOpenRead, FifoIsRefusedAtOnce) {
  // The process id keeps test runs that share the temporary directory apart.
  const std::string dir = ::testing::TempDir() + "qel_brok_fifo_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    // Failed expectations recorded in the child would be lost with it, so it counts failures and
    // hands the number over as its exit status; three paths with two checks give at most 6.
    int failures = 0;
    for (const std::string& path : {fifo, dir, std::string("/dev/zero")}) {
      qeltest::MessageLog log;
      failures += BROK_OpenRead(path.c_str()) == nullptr ? 0 : 1;
      // The path's own message must come first; the empty check guards the index. Later messages
      // are not compared.
      failures += !log.texts().empty() && log.texts()[0] == path + " is not a regular file." ? 0 : 1;
    }
    ::_exit(failures);
  }
  int status = 0;
  // The wait comes before the clean-up, since the child still opens these paths, and the clean-up
  // comes before the assertions below, which may leave the test early.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
  // The alarm's signal kills a blocked child, so it does not count as exited; its status is
  // meaningful only after this check.
  ASSERT_TRUE(WIFEXITED(status)) << "the open hung (ended by the alarm)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// The two values one BROK_ReadFrame call delivers, comparable so that whole vectors can be checked
// at once.
struct Frame {
  int16_t a, b;
  bool operator==(const Frame&) const = default;
};

// Reads the announced number of frames plus extra ones beyond the end. The length of the result
// therefore also pins BROK_GetNumSamples: a wrong count makes the comparison fail.
std::vector<Frame> ReadAll(const std::string& path, int extra = 0) {
  std::vector<Frame> out;
  BrokHandle h = BROK_OpenRead(path.c_str());
  // ASSERT cannot be used in a function that returns a value, hence the separate early return with
  // an empty list.
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return out;
  int n = BROK_GetNumSamples(h) + extra;
  for (int i = 0; i < n; ++i) {
    // Starts at zero, so a read that stores nothing shows up as {0, 0}.
    Frame f{};
    BROK_ReadFrame(h, &f.a, &f.b);
    out.push_back(f);
  }
  BROK_Close(h);
  return out;
}

// Googletest finds this through the namespace of Frame, so it must stay beside it; failures then
// print the samples instead of raw bytes.
void PrintTo(const Frame& f, std::ostream* os) { *os << "(" << f.a << ", " << f.b << ")"; }

// Sample conversion of every path, from bytes written by hand.
TEST(BrokReadFrame, DepthsReduceToTheirTop16Bits) {
  using wavetest::FmtBody;
  wavetest::ScratchDir dir;
  struct Row {
    const char* name;
    Bytes file;
    // Mono 8-bit and 16-bit WAVE files repeat the sample in both values; the 12-bit and 24-bit
    // mono rows leave the second at 0. With three or four channels the first two are delivered and
    // the others skipped.
    std::vector<Frame> frames;
  };
  // The low bytes are cut off without rounding: little-endian 56 34 12 becomes 0x1234. WAVE bytes
  // are unsigned, so 128 is silence and 255 gives (255 - 128) * 256 = 32512. AIFF bytes are
  // signed, so 0x01 gives 256 and 0xFF gives -256.
  const std::vector<Row> rows = {
      {"wav24mono", FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 24)).Chunk("data", {0x56, 0x34, 0x12, 0x00, 0x00, 0x80}).Finish(),
       {{0x1234, 0}, {-32768, 0}}},
      {"wav32stereo", FileBuilder(false).Chunk("fmt ", FmtBody(2, 8000, 32)).Chunk("data", {1, 2, 0xCD, 0xAB, 0xFF, 0xFF, 0xFF, 0x7F}).Finish(),
       {{static_cast<int16_t>(0xABCD), 0x7FFF}}},
      // 12 bits in 16-bit words read as 16-bit (general path: mono gives the sample and 0).
      {"wav12in16", FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 12)).Chunk("data", {0x30, 0x12, 0xF0, 0xFF}).Finish(),
       {{0x1230, 0}, {-16, 0}}},
      {"wav8mono", FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 8)).Chunk("data", {0, 128, 255}).Finish(),
       {{-32768, -32768}, {0, 0}, {32512, 32512}}},
      {"wav16mono", FileBuilder(false).Chunk("fmt ", FmtBody(1, 8000, 16)).Chunk("data", {0x34, 0x12}).Finish(),
       {{0x1234, 0x1234}}},
      {"wav4ch16", FileBuilder(false).Chunk("fmt ", FmtBody(4, 8000, 16)).Chunk("data", wavetest::Le16({1, 2, 3, 4, 5, 6, 7, 8})).Finish(),
       {{1, 2}, {5, 6}}},
      {"wav3ch24", FileBuilder(false).Chunk("fmt ", FmtBody(3, 8000, 24)).Chunk("data", {0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0}).Finish(),
       {{1, 2}, {4, 5}}},
      {"aiff8stereo", FileBuilder(true).Chunk("COMM", wavetest::CommBody(2, 2, 8, wavetest::Extended(8000))).Chunk("SSND", wavetest::SsndBody({0x80, 0x7F, 0x01, 0xFF})).Finish(),
       {{-32768, 32512}, {256, -256}}},
      {"aiff24mono", FileBuilder(true).Chunk("COMM", wavetest::CommBody(1, 1, 24, wavetest::Extended(8000))).Chunk("SSND", wavetest::SsndBody({0x12, 0x34, 0x56, 0}, 2)).Finish(),
       {{0x1234, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qeltest::MessageLog log;
    EXPECT_EQ(ReadAll(dir.Write(std::string(row.name) + ".bin", row.file)), row.frames);
    // None of these depths and channel counts, 12 bits included, may cause a message.
    EXPECT_TRUE(log.texts().empty());
  }
}

// Past the end of the sample data every frame is silence; the chunk after the data and a
// data chunk cut short by the end of the file are never read as samples.
TEST(BrokReadFrame, PastTheDataGivesZeros) {
  using wavetest::FmtBody;
  wavetest::ScratchDir dir;
  Bytes followed = FileBuilder(false).Chunk("fmt ", FmtBody(2, 8000, 16)).Chunk("data", wavetest::Le16({1, 2, 3, 4})).Chunk("note", {'x', 'x', 'x', 'x'}).Finish();
  // Three extra frames of 4 bytes are exactly the 12 bytes of the "note" chunk, header and text,
  // so samples read from it would show up here.
  EXPECT_EQ(ReadAll(dir.Write("followed.wav", followed), 3), (std::vector<Frame>{{1, 2}, {3, 4}, {0, 0}, {0, 0}, {0, 0}}));

  // The data size claims 4 bytes more than the file holds (within the walk's tolerance):
  // the count is the two frames there, and reading on gives silence.
  Bytes cut = FileBuilder(false).Chunk("fmt ", FmtBody(2, 8000, 16)).Chunk("data", wavetest::Le16({1, 2, 3, 4}), 12).Finish();
  // The claimed 12 bytes would be three frames. The third result comes from the one extra read,
  // which proves that the count was 2.
  EXPECT_EQ(ReadAll(dir.Write("cut.wav", cut), 1), (std::vector<Frame>{{1, 2}, {3, 4}, {0, 0}}));
}

TEST(BrokMarkers, CuePointsSamplerLoopsAndAiffMarkers) {
  using wavetest::PutLe;
  wavetest::ScratchDir dir;
  qeltest::MessageLog log;
  Bytes cue;
  PutLe(cue, 2, 4);
  for (uint32_t id : {1u, 2u}) {
    PutLe(cue, id, 4);
    // Differs on purpose from the sample offset below, 200 against 2000 for the second point, so
    // the test shows which field the marker position is taken from.
    PutLe(cue, id * 100, 4);  // position field
    wavetest::PutId(cue, "data");
    PutLe(cue, 0, 4);
    PutLe(cue, 0, 4);
    PutLe(cue, id * 1000, 4);  // sample offset
  }
  // The fixed part of the sampler chunk, all zero but for the loop count at byte 28; the one loop
  // record follows as six 4-byte fields.
  Bytes smpl(36, 0);
  smpl[28] = 1;
  PutLe(smpl, 7, 4);
  PutLe(smpl, 0, 4);
  PutLe(smpl, 500, 4);
  // The file stores the last sample played, while BROK_GetLoop gives the position after it: 99999
  // becomes 100000.
  PutLe(smpl, 99999, 4);
  PutLe(smpl, 0, 4);
  PutLe(smpl, 0, 4);
  // There are only two samples, yet markers at 1000 and 2000 and a loop from 500 are accepted:
  // positions are not held against the length.
  Bytes wav = FileBuilder(false).Chunk("fmt ", wavetest::FmtBody(1, 8000, 16)).Chunk("cue ", cue).Chunk("smpl", smpl).Chunk("data", Samples16(2)).Finish();
  BrokHandle h = BROK_OpenRead(dir.Write("m.wav", wav).c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(BROK_GetNumMarkers(h), 2);
  int32_t id;
  int64_t pos, start, end;
  ASSERT_EQ(BROK_GetMarker(h, 1, &id, &pos), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(pos, 2000);
  ASSERT_EQ(BROK_GetNumLoops(h), 1);
  ASSERT_EQ(BROK_GetLoop(h, 0, &start, &end), 0);
  EXPECT_EQ(start, 500);
  EXPECT_EQ(end, 100000);
  // Index 1 is one past the only loop. The log is expected to be empty at the end, so this -1 must
  // come without a message.
  EXPECT_EQ(BROK_GetLoop(h, 1, &start, &end), -1);
  BROK_Close(h);

  Bytes mark;
  wavetest::PutBe(mark, 2, 2);
  wavetest::PutBe(mark, 1, 2);
  wavetest::PutBe(mark, 44, 4);
  mark.insert(mark.end(), {3, 'b', 'e', 'g'});  // even: no pad
  wavetest::PutBe(mark, 2, 2);
  wavetest::PutBe(mark, 88, 4);
  mark.insert(mark.end(), {2, 'e', 'n', 0});  // odd: one pad byte
  // Eight bytes of note and gain settings come before the loops; then two loops follow, each as
  // mode, begin and end in 2 bytes.
  Bytes inst(8, 0);
  for (int v : {1, 1, 2, 0, 0, 0}) wavetest::PutBe(inst, static_cast<uint32_t>(v), 2);
  Bytes aiff = FileBuilder(true).Chunk("COMM", wavetest::CommBody(1, 2, 16, wavetest::Extended(8000))).Chunk("MARK", mark).Chunk("INST", inst).Chunk("SSND", wavetest::SsndBody(Bytes(4, 0))).Finish();
  h = BROK_OpenRead(dir.Write("m.aif", aiff).c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(BROK_GetNumMarkers(h), 2);
  ASSERT_EQ(BROK_GetMarker(h, 1, &id, &pos), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(pos, 88);
  int32_t mode, begin, last;
  ASSERT_EQ(BROK_GetInstLoop(h, 0, &mode, &begin, &last), 0);
  EXPECT_EQ(mode, 1);
  // Begin and end are marker ids, 1 and 2, not the positions 44 and 88 of those markers.
  EXPECT_EQ(begin, 1);
  EXPECT_EQ(last, 2);
  BROK_Close(h);
  EXPECT_TRUE(log.texts().empty());
}

// A marker name is a length byte and its text, padded to an even total: an even-length
// name (an empty one too) takes a pad byte, an odd-length one none. Each name set puts
// such names before further markers, so a wrong pad shifts every later marker.
TEST(BrokMarkers, AiffMarkerNamesOfEveryParity) {
  wavetest::ScratchDir dir;
  qeltest::MessageLog log;
  const std::vector<std::vector<std::string>> nameSets = {
      {"", "ab", "xyz", ""},
      {"ab", "", "abcd", "q"},
      {"", "", ""},
  };
  for (const auto& names : nameSets) {
    Bytes mark;
    wavetest::PutBe(mark, static_cast<uint32_t>(names.size()), 2);
    for (size_t i = 0; i < names.size(); ++i) {
      // Ids count from 1 and positions in steps of 100, so a marker read from shifted bytes gives
      // values that do not fit its index.
      wavetest::PutBe(mark, static_cast<uint32_t>(i + 1), 2);
      wavetest::PutBe(mark, static_cast<uint32_t>(100 * (i + 1)), 4);
      mark.push_back(static_cast<uint8_t>(names[i].size()));
      mark.insert(mark.end(), names[i].begin(), names[i].end());
      // The length byte counts in the total: "" takes 1 + 1 pad, "ab" 3 + 1 pad, and "xyz" fills 4
      // without one.
      if (names[i].size() % 2 == 0) mark.push_back(0);
    }
    Bytes aiff = FileBuilder(true)
                     .Chunk("COMM", wavetest::CommBody(1, 2, 16, wavetest::Extended(8000)))
                     .Chunk("MARK", mark)
                     .Chunk("SSND", wavetest::SsndBody(Bytes(4, 0)))
                     .Finish();
    BrokHandle h = BROK_OpenRead(dir.Write("names.aif", aiff).c_str());
    ASSERT_NE(h, nullptr) << names.size();
    ASSERT_EQ(BROK_GetNumMarkers(h), static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      int32_t id = 0;
      int64_t pos = 0;
      ASSERT_EQ(BROK_GetMarker(h, static_cast<int32_t>(i), &id, &pos), 0);
      EXPECT_EQ(id, static_cast<int32_t>(i + 1)) << "marker " << i << " of " << names.size();
      EXPECT_EQ(pos, static_cast<int64_t>(100 * (i + 1))) << "marker " << i << " of " << names.size();
    }
    // Closed before the next round, which writes the same file name again.
    BROK_Close(h);
  }
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
