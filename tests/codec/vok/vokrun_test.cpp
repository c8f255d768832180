/*
 * Runs the vok encode and decode jobs on real files in a scratch folder and checks the results
 * byte by byte, sample by sample and message by message. The tests build a wave file from a
 * computed signal, encode it, inspect header fields at fixed offsets, then decode it and compare
 * with an independent reference decoder. The fixture routes the job's messages into a list, so a
 * test can require an exact text or silence. Counting the files in the folder shows whether a
 * failed, stopped or finished job left extras behind. The later tests cover stop requests made
 * from the progress callback and settings that belong to the thread that made them.
 */
#include "codec/vok/vokrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/brok.h"
#include "codec/vok/vok_reference.h"
#include "support/message_log.h"
#include "support/test_system.h"

namespace {

namespace fs = std::filesystem;
using voktest::Pcm;

class VokRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qeltest::MakeScratchFolder("vokrun_test_");
    ASSERT_FALSE(dir_.empty());
    // The lambda captures nothing so that it converts to a plain function pointer; the fixture
    // travels as the user pointer instead. Each text is copied into a std::string, so it need not
    // outlive the call.
    VokRun_SetMessageCallback([](void* obj, const char* text) { static_cast<VokRunTest*>(obj)->messages_.push_back(text); },
                              this);
    VokRun_SetKeycode(nullptr);
  }
  void TearDown() override {
    // The callback settings hold a pointer to this fixture and would outlive it, so they are
    // cleared before gtest destroys the object. The keycode is reset too, or a scrambling test
    // would change the streams of the next one.
    VokRun_SetMessageCallback(nullptr, nullptr);
    VokRun_SetProgressValueCallback(nullptr, nullptr);
    VokRun_SetKeycode(nullptr);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).generic_string(); }

  // A chord per channel, through the wave writer.
  std::string WriteWav(const std::string& name, int channels, int32_t frames, int32_t rate = 44100) {
    std::string path = Path(name);
    BrokHandle h = BROK_CreateWrite(path.c_str(), rate, channels, 16, frames);
    EXPECT_NE(h, nullptr);
    for (int32_t i = 0; i < frames; ++i) BROK_WriteFrame(h, Sample(0, i), Sample(1, i));
    EXPECT_EQ(BROK_Close(h), 0);
    return path;
  }
  // Time is counted at 44100 whatever rate the file declares, so a sample depends on channel and
  // index alone and a test can recompute it instead of keeping the input. The two amplitudes add
  // up to at most 14000, well inside 16 bits, so the cast can't overflow. Channel 0 uses 262 Hz
  // and channel 1 uses 393 Hz, which makes swapped channels show up.
  static int16_t Sample(int ch, int32_t i) {
    double t = i / 44100.0;
    return static_cast<int16_t>(8000 * std::sin(2 * M_PI * (262.0 + 131 * ch) * t) + 6000 * std::sin(2 * M_PI * 392.0 * t));
  }

  // A file that can't be opened gives an empty vector, the same as an empty file.
  static std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // Returns one vector per channel. A failed open is reported with EXPECT and an empty result,
  // because gtest's ASSERT macros can't be used in a function that returns a value.
  static Pcm ReadPcm(const std::string& path, int32_t* rate = nullptr) {
    BrokHandle h = BROK_OpenRead(path.c_str());
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    const int32_t channels = BROK_GetNumChannels(h);
    if (rate != nullptr) *rate = BROK_GetSampleRate(h);
    Pcm pcm(channels);
    for (int32_t i = 0; i < BROK_GetNumSamples(h); ++i) {
      int16_t a = 0, b = 0;
      BROK_ReadFrame(h, &a, &b);
      pcm[0].push_back(a);
      if (channels > 1) pcm[1].push_back(b);
    }
    BROK_Close(h);
    return pcm;
  }
  // Counts the direct entries of the folder without descending, so a temporary file left beside
  // the output raises the number.
  size_t FilesInDir() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  std::string dir_;
  std::vector<std::string> messages_;
};

TEST_F(VokRunTest, LoopedStereoRoundTripThroughEncodeAndDecode) {
  qeltest::MessageLog library;  // what we write must read back without a message
  const std::string wav = WriteWav("in.wav", 2, 60000);
  const std::string vok = Path("out.vok");
  // The last three arguments are loop start, loop end and the truncation flag. Here the loop is
  // 1000 to 50000 and the 10000 samples after it are kept.
  const int64_t size = VokEncodeFile(wav.c_str(), vok.c_str(), 1000, 50000, 0);
  EXPECT_TRUE(messages_.empty());
  std::vector<uint8_t> s = ReadAll(vok);
  ASSERT_EQ(size, static_cast<int64_t>(s.size()));
  EXPECT_EQ(s.size() % 2048, 0u);
  EXPECT_EQ(s[7], 2);
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), 60024u);  // 24 samples of silence in front
  EXPECT_EQ(qel::LoadBe16(&s[0x20]), 24);
  // Blocks hold 32 samples, and the loop start is moved onto a block edge: 1000 + 24 = 1024 = 32 *
  // 32. The same 24 samples shift the loop end from 50000 to 50024 and the total from 60000 to
  // 60024.
  EXPECT_EQ(qel::LoadBe32(&s[0x28]), 1024u);
  EXPECT_EQ(qel::LoadBe32(&s[0x2C]) % 2048, 0u);
  EXPECT_EQ(qel::LoadBe32(&s[0x30]), 50024u);

  // Decode job: exactly the header's total, equal to a decoder written from the format.
  const std::string back = Path("back.aif");
  EXPECT_GT(VokDecodeFile(vok.c_str(), back.c_str()), 0);
  int32_t rate = 0;
  Pcm got = ReadPcm(back, &rate);
  EXPECT_EQ(rate, 44100);
  Pcm want = voktest::RefDecode(s);
  ASSERT_EQ(got.size(), 2u);
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(got[ch].size(), 60024u);
    EXPECT_TRUE(std::equal(got[ch].begin(), got[ch].end(), want[ch].begin())) << ch;
    double sig = 0, err = 0;
    for (int32_t i = 0; i < 60000; ++i) {
      sig += std::pow(double(Sample(ch, i)), 2);
      // Decoded sample i + 24 belongs to input sample i because of the silence in front; without
      // the offset the error would measure the shift rather than the coding loss.
      err += std::pow(double(Sample(ch, i)) - got[ch][i + 24], 2);
    }
    // 20 dB means the signal energy must exceed the error energy more than a hundredfold.
    EXPECT_GT(10 * std::log10(sig / err), 20.0) << ch;
  }
  EXPECT_EQ(FilesInDir(), 3u);  // no temporary files left behind
  EXPECT_TRUE(library.texts().empty());
}

TEST_F(VokRunTest, KeycodeScramblesAndTheDecodeJobUnscrambles) {
  const std::string wav = WriteWav("mono.wav", 1, 5000, 22050);
  const std::string vok = Path("mono.vok");
  VokRun_SetKeycode("run key");
  ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), 0, 0, 0), 0);
  std::vector<uint8_t> s = ReadAll(vok);
  EXPECT_EQ(s[7], 1);  // a mono file gives a mono stream
  EXPECT_EQ(s[0x13], 8);
  // 40 bytes come before the blocks, each block takes 18 bytes for 32 samples, and another 18
  // bytes close the stream. For 5000 samples, 5031 / 32 gives 157 blocks, so 40 + 2826 + 18 = 2884
  // bytes.
  EXPECT_EQ(s.size(), 40u + (5000 + 31) / 32 * 18 + 18);
  const std::string back = Path("back.wav");
  ASSERT_GT(VokDecodeFile(vok.c_str(), back.c_str()), 0);
  Pcm got = ReadPcm(back);
  // The reference decoder gets its key separately, from the same text and its length of 7, so a
  // match shows that the job applied the keycode in both directions.
  Pcm want = voktest::RefDecode(s, WUP_MakeKey("run key", 7));
  ASSERT_EQ(got[0].size(), 5000u);
  EXPECT_TRUE(std::equal(got[0].begin(), got[0].end(), want[0].begin()));
}

TEST_F(VokRunTest, TruncationAndWholeFileLoops) {
  const std::string wav = WriteWav("in.wav", 2, 3000);
  const std::string vok = Path("out.vok");
  // "ALL" (start above end) with truncation: the whole file, looped from 0 to N
  ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), 1, 0, 1), 0);
  std::vector<uint8_t> s = ReadAll(vok);
  // A loop start of 0 already lies on a block edge, so no silence is added and the total stays at
  // 3000.
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), 3000u);
  EXPECT_EQ(qel::LoadBe16(&s[0x22]), 1);
  EXPECT_EQ(qel::LoadBe32(&s[0x28]), 0u);
  EXPECT_EQ(qel::LoadBe32(&s[0x30]), 3000u);
  // truncation at a loop end inside the file
  ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), 100, 2000, 1), 0);
  s = ReadAll(vok);
  // The start at 100 needs 28 samples of silence to reach 128 = 4 * 32. The input is cut at 2000,
  // which gives 2028 samples.
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), 2000u + 28);
  // equal start and end with truncation: that many samples, no loop
  ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), 500, 500, 1), 0);
  s = ReadAll(vok);
  EXPECT_EQ(qel::LoadBe32(&s[0x0C]), 500u);
  // The first block starts 4 bytes after the value stored here, so 36 puts it at byte 40, where
  // the looped streams above keep their loop fields.
  EXPECT_EQ(qel::LoadBe16(&s[2]), 36);
  EXPECT_TRUE(messages_.empty());

  // truncation past the file's end fails and leaves the previous output alone
  const std::vector<uint8_t> before = ReadAll(vok);
  // 3001 is one past the 3000 frames of the input, the smallest end that must be refused.
  EXPECT_EQ(VokEncodeFile(wav.c_str(), vok.c_str(), 100, 3001, 1), -1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not open file (" + wav + ").\n"});
  EXPECT_EQ(ReadAll(vok), before);
  EXPECT_EQ(FilesInDir(), 2u);
}

TEST_F(VokRunTest, RefusalsLeaveNoFile) {
  const std::string vok = Path("out.vok");
  // no sample frames: failure without a message
  const std::string empty = WriteWav("empty.wav", 1, 0);
  EXPECT_EQ(VokEncodeFile(empty.c_str(), vok.c_str(), 0, 0, 0), -1);
  EXPECT_TRUE(messages_.empty());
  // more than two channels: refused by name before anything is configured
  const std::string three = WriteWav("three.wav", 3, 100);
  EXPECT_EQ(VokEncodeFile(three.c_str(), vok.c_str(), 0, 0, 0), -1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not encode 3 channels, only mono or stereo (" + three + ").\n"});
  messages_.clear();
  const std::string missing = Path("missing.wav");
  EXPECT_EQ(VokEncodeFile(missing.c_str(), vok.c_str(), 0, 0, 0), -1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not open file (" + missing + ").\n"});
  messages_.clear();
  const std::string wav = WriteWav("in.wav", 1, 100);
  const std::string noDir = Path("no/such/dir/out.vok");
  // The input opens here, but the output folder doesn't exist, so the message has to name the
  // output path.
  EXPECT_EQ(VokEncodeFile(wav.c_str(), noDir.c_str(), 0, 0, 0), -1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not open file (" + noDir + ").\n"});
  EXPECT_FALSE(fs::exists(vok));
  // The three inputs written above are the whole content: empty.wav, three.wav and in.wav.
  EXPECT_EQ(FilesInDir(), 3u);
}

TEST_F(VokRunTest, StopLeavesTheOldOutputUntouched) {
  const std::string wav = WriteWav("in.wav", 2, 200000);
  const std::string vok = Path("out.vok");
  { std::ofstream(vok) << "previous"; }
  // The stop is requested from inside the running job, once it reports 10 percent or more. The
  // input is long so that the job is still under way at that point.
  VokRun_SetProgressValueCallback(
      [](void*, int32_t percent) {
        if (percent >= 10) VokRun_RequestStop();
      },
      nullptr);
  EXPECT_EQ(VokEncodeFile(wav.c_str(), vok.c_str(), 0, 0, 0), -1);
  EXPECT_EQ(ReadAll(vok), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(FilesInDir(), 2u);
  // The callback would stop the next run as well, so it has to go before the encode that must
  // succeed.
  VokRun_SetProgressValueCallback(nullptr, nullptr);
  // the next run starts with the stop cleared
  EXPECT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), 0, 0, 0), 0);
}

// The decode job writes through the wave writer: a stopped decode drops its file, and the
// previous output stays byte for byte.
TEST_F(VokRunTest, StoppedDecodeLeavesTheOldOutputUntouched) {
  const std::string wav = WriteWav("in.wav", 2, 200000);
  const std::string out = Path("out.wav");
  { std::ofstream(out) << "previous"; }
  VokRun_SetProgressValueCallback(
      [](void*, int32_t percent) {
        if (percent >= 10) VokRun_RequestStop();
      },
      nullptr);
  // The decode job also takes a wave file as input, which lets this test do without an encode and
  // later compare the output with the input exactly.
  EXPECT_EQ(VokDecodeFile(wav.c_str(), out.c_str()), -1);
  VokRun_SetProgressValueCallback(nullptr, nullptr);
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(FilesInDir(), 2u);
  ASSERT_GT(VokDecodeFile(wav.c_str(), out.c_str()), 0);
  EXPECT_EQ(ReadPcm(out), ReadPcm(wav));
  EXPECT_EQ(FilesInDir(), 2u);
}

TEST_F(VokRunTest, DecodeJobReadsPcmAndRefusesWhatItCannotRead) {
  const std::string wav = WriteWav("in.wav", 2, 777, 32000);
  const std::string aif = Path("copy.aiff");
  ASSERT_GT(VokDecodeFile(wav.c_str(), aif.c_str()), 0);
  // PCM passes through without loss, so the samples must be identical even though the container
  // changes from wave to aiff.
  EXPECT_EQ(ReadPcm(aif), ReadPcm(wav));
  const std::string missing = Path("none.vok");
  EXPECT_EQ(VokDecodeFile(missing.c_str(), aif.c_str()), -1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not open file (" + missing + ").\n"});
  messages_.clear();
  const std::string tiny = Path("tiny.vok");
  { std::ofstream(tiny) << "0123456789"; }
  // The ten-byte file exists and opens, so this failure comes from reading the header and has a
  // message of its own.
  EXPECT_EQ(VokDecodeFile(tiny.c_str(), aif.c_str()), -1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not get vok hdr.\n"});
}

// A stream cut inside its frames (no end record): what is there is decoded and nothing
// more, with a message naming the file and both counts. Long enough to wrap the job's rings.
TEST_F(VokRunTest, CutStreamDecodesWhatItHoldsAndSaysWhereItEnded) {
  for (int channels : {1, 2}) {
    messages_.clear();
    const std::string wav = WriteWav("in.wav", channels, 70000);
    const std::string vok = Path("out.vok");
    ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), 0, 0, 0), 0);
    std::vector<uint8_t> s = ReadAll(vok);
    const size_t dataStart = qel::LoadBe16(&s[2]) + 4u;
    const size_t keptBlocks = 1500;  // 48000 samples per channel
    // The cut falls exactly between blocks. A mono stream keeps 40 + 1500 * 18 = 27040 bytes of
    // the 2188 blocks that 70000 samples need; stereo keeps twice as many block bytes for the same
    // 48000 samples per channel.
    s.resize(dataStart + keptBlocks * 18 * static_cast<size_t>(channels));
    { std::ofstream(vok, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size())); }
    const std::string back = Path("back.wav");
    // A short stream has its own result code, distinct from the -1 of a failure, and the output
    // file is still written and readable.
    ASSERT_EQ(VokDecodeFile(vok.c_str(), back.c_str()), VOKRUN_DECODE_SHORT) << channels;
    Pcm got = ReadPcm(back);
    Pcm want = voktest::RefDecode(s);
    ASSERT_EQ(got.size(), static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
      ASSERT_EQ(got[ch].size(), keptBlocks * 32) << channels;
      // std::equal takes its length from the first range, so the reference must be at least that
      // long before the comparison may run.
      ASSERT_GE(want[ch].size(), keptBlocks * 32);
      EXPECT_TRUE(std::equal(got[ch].begin(), got[ch].end(), want[ch].begin())) << channels;
    }
    EXPECT_EQ(messages_, std::vector<std::string>{vok + ": stream ends after 48000 of 70000 samples.\n"});
  }
}

// A decode set up and run on another thread (a file dropped on the window during an
// encode) leaves this thread's callbacks and keycode as they were.
TEST_F(VokRunTest, SettingsMadeOnAnotherThreadNeverReachThisThreadsRuns) {
  const std::string wav = WriteWav("in.wav", 1, 20000);
  const std::string first = Path("first.vok");
  int lastPercent = -1;
  VokRun_SetProgressValueCallback([](void* value, int32_t percent) { *static_cast<int*>(value) = percent; }, &lastPercent);
  VokRun_SetKeycode("secret");
  ASSERT_GT(VokEncodeFile(wav.c_str(), first.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(lastPercent, 100);

  std::vector<std::string> otherMessages;
  std::thread other([&] {
    VokRun_SetMessageCallback([](void* obj, const char* text) { static_cast<std::vector<std::string>*>(obj)->push_back(text); },
                              &otherMessages);
    // If settings were shared between threads, this callback would replace the one that fills
    // lastPercent, and the null keycode below would leave the second encode unscrambled. The
    // checks after the join would catch both.
    VokRun_SetProgressValueCallback([](void*, int32_t) {}, nullptr);
    VokRun_SetKeycode(nullptr);
    const std::string missing = Path("other.vok");
    VokDecodeFile(missing.c_str(), Path("other.wav").c_str());
    // and clears them afterwards, as the program does
    VokRun_SetMessageCallback(nullptr, nullptr);
    VokRun_SetProgressValueCallback(nullptr, nullptr);
  });
  // Joining first makes it safe to read otherMessages here and ensures the other thread's settings
  // were made and cleared before the second encode.
  other.join();
  EXPECT_EQ(otherMessages, std::vector<std::string>{"Can not open file (" + Path("other.vok") + ").\n"});

  // Reset so that the 100 checked below can only come from the second encode.
  lastPercent = -1;
  const std::string second = Path("second.vok");
  ASSERT_GT(VokEncodeFile(wav.c_str(), second.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(ReadAll(second), ReadAll(first)) << "the keycode of this thread still scrambles";
  EXPECT_EQ(lastPercent, 100);
  const std::string missing = Path("mine.vok");
  EXPECT_EQ(VokDecodeFile(missing.c_str(), Path("mine.wav").c_str()), -1);
  // Exactly one entry: the other thread's failed decode went to its own list and not to this one.
  EXPECT_EQ(messages_, std::vector<std::string>{"Can not open file (" + missing + ").\n"});
}

// A stop requested for an encode holds even when a decode starts on another thread before
// the encode looks at it; the decode, started after the request, runs to its end.
TEST_F(VokRunTest, DecodeStartedDuringAnEncodeLeavesTheEncodesStopRequest) {
  const std::string small = WriteWav("small.wav", 1, 3000);
  // Carries the state through the callback's user pointer, since a lambda with captures wouldn't
  // convert to a function pointer. It must outlive the encode that uses it.
  struct Staging {
    std::string decodeIn;
    std::string decodeOut;
    bool started = false;
    int64_t decoded = 0;
  } staging{Path("small.vok"), Path("small_back.wav")};
  ASSERT_GT(VokEncodeFile(small.c_str(), staging.decodeIn.c_str(), 0, 0, 0), 0);

  const std::string wav = WriteWav("in.wav", 2, 200000);
  const std::string vok = Path("out.vok");
  VokRun_SetProgressValueCallback(
      [](void* value, int32_t percent) {
        auto* s = static_cast<Staging*>(value);
        // Lets the staging happen once, even if progress is reported again after the request.
        if (s->started || percent < 10) return;
        s->started = true;
        VokRun_RequestStop();
        // The order matters: the stop is requested first, then the decode starts. Joining inside
        // the callback holds the encode until the decode is done, so the encode can notice the
        // request only afterwards. The join also makes the decoded result visible to this thread.
        std::thread([s] { s->decoded = VokDecodeFile(s->decodeIn.c_str(), s->decodeOut.c_str()); }).join();
      },
      &staging);
  EXPECT_EQ(VokEncodeFile(wav.c_str(), vok.c_str(), 0, 0, 0), -1);
  EXPECT_TRUE(staging.started);
  EXPECT_GT(staging.decoded, 0);
  EXPECT_FALSE(fs::exists(vok));
}

}  // namespace
