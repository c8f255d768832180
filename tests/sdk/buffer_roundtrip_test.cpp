// The buffer API against the encoder tool on the same input: its encode gives the tool's
// bytes, its decode the tool's samples, and the loop and keycode options mean the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/buffer_fixture.h"

namespace bufapi_test {
namespace {

// Runs the same sound through the buffer API and the command-line encoder and demands identical
// results. Each row holds one set of options twice, as fields for the API and as toolArgs for the
// tool, so the two must be changed together. The parameterised test compares the encoded bytes,
// then decodes the tool's file both ways and compares samples, header facts and loop points. The
// other tests check decoding only, for VEM streams and for the example files, the latter also
// through the example program's WAV and raw output.
struct EncodeCase {
  const char* name;
  int channels;
  uint32_t rate;
  uint32_t frames;
  int32_t loopMode;
  uint32_t loopStart;
  uint32_t loopEnd;
  int32_t keep;
  const char* keycode;
  std::vector<std::string> toolArgs;  // what asks the tool for the same
};

// A local static is built on the first call, so the table is ready whenever test registration asks
// for it.
const std::vector<EncodeCase>& EncodeCases() {
  static const std::vector<EncodeCase> cases = {
      {"MonoPlain", 1, 22050, 20000, QELB_LOOP_NONE, 0, 0, 0, nullptr, {}},
      {"StereoPlain", 2, 44100, 30001, QELB_LOOP_NONE, 0, 0, 0, nullptr, {}},
      // A loop start off the alignment makes the encoder insert silence in front.
      {"StereoLoopCut", 2, 32000, 24000, QELB_LOOP_RANGE, 1001, 17777, 0, nullptr, {"--loop=1001-17777"}},
      {"MonoLoopKept",
       1,
       22050,
       24000,
       QELB_LOOP_RANGE,
       333,
       20000,
       1,
       nullptr,
       {"--loop=333-20000", "--keep-after-loop-end"}},
      {"StereoWholeLoop", 2, 22050, 9000, QELB_LOOP_WHOLE, 0, 0, 0, nullptr, {"--loop=all"}},
      {"MonoKeyed", 1, 16000, 12345, QELB_LOOP_NONE, 0, 0, 0, "level-seven", {"--key=level-seven"}},
      {"StereoKeyedLoop", 2, 48000, 15000, QELB_LOOP_RANGE, 64, 14000, 0, "abc", {"--loop=64-14000", "--key=abc"}},
  };
  return cases;
}

class BufferRoundTrip : public BufferApi, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(BufferRoundTrip, EncodeGivesTheToolsBytesAndDecodeItsSamples) {
  const EncodeCase& c = GetParam();
  Scratch dir;
  // The frame count doubles as the seed, which gives each case a sound of its own.
  const std::vector<int16_t> pcm = Sound(c.frames, c.channels, c.rate, c.frames);
  ASSERT_TRUE(WriteWav(dir / "in.wav", pcm, c.channels, c.rate));
  std::vector<std::string> args = c.toolArgs;
  // The names are relative because Tool runs the encoder inside the scratch folder.
  args.insert(args.end(), {"--quiet", "--output", "tool.vok", "in.wav"});
  ASSERT_EQ(Tool(dir, "vokencoder", args), 0) << Slurp(dir / "tool-err.txt");
  const std::string tool = Slurp(dir / "tool.vok");
  ASSERT_FALSE(tool.empty());

  QelbEncodeOptions options;
  // Fills the whole struct first, so a field not set below keeps its default.
  QELB_DefaultEncodeOptions(&options);
  options.loopMode = c.loopMode;
  options.loopStart = c.loopStart;
  options.loopEnd = c.loopEnd;
  options.keepAfterLoopEnd = c.keep;
  options.keycode = c.keycode;
  size_t size = 0;
  ASSERT_EQ(QELB_GetEncodedSize(c.frames, c.channels, &options, &size), QELB_OK);
  // Checked against the tool's file, since EncodeAll sizes its own buffer with the same query and
  // a wrong answer should show up here by itself.
  EXPECT_EQ(size, tool.size()) << "the size query";
  QelbResult result = QELB_OK;
  const std::string api = EncodeAll(pcm, c.channels, c.rate, options, &result);
  ASSERT_EQ(result, QELB_OK) << QELB_ResultText(result);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both streams; the two sizes say
  // enough.
  EXPECT_TRUE(api == tool) << "the encode differs from the tool's (" << api.size() << " and " << tool.size()
                           << " bytes)";

  // The tool's decode of its own file against the API's decode of the same bytes.
  std::vector<std::string> decodeArgs = {"--decode", "tool.vok", "tool.wav"};
  if (c.keycode != nullptr) decodeArgs.push_back(std::string("--key=") + c.keycode);
  ASSERT_EQ(Tool(dir, "vokencoder", decodeArgs), 0) << Slurp(dir / "tool-err.txt");
  int channels = 0;
  uint32_t rate = 0;
  const std::vector<int16_t> expected = ReadWav(dir / "tool.wav", &channels, &rate);
  ASSERT_FALSE(expected.empty());
  // Decodes the tool's bytes and not the API's, so this half still means something when the
  // encodes differ.
  const Decoded d = DecodeAll(tool, c.keycode);
  ASSERT_EQ(d.result, QELB_OK) << QELB_ResultText(d.result);
  EXPECT_EQ(d.info.kind, QELB_KIND_VOK);
  EXPECT_EQ(d.info.channels, channels);
  EXPECT_EQ(d.info.sampleRate, rate);
  EXPECT_EQ(d.info.frameCount * static_cast<size_t>(channels), expected.size());
  EXPECT_TRUE(d.pcm == expected) << "the decode differs from the tool's";
  EXPECT_EQ(d.info.scrambled, c.keycode != nullptr ? 1 : 0);
  EXPECT_EQ(d.info.needsKey, c.keycode != nullptr ? 1 : 0);

  // Loop points in frames of the decoded output: the asked ones moved by the silence put
  // in front; the frames after a cut loop end are gone.
  if (c.loopMode == QELB_LOOP_NONE) {
    EXPECT_EQ(d.info.loopStart, QELB_NO_LOOP);
    EXPECT_EQ(d.info.loopEnd, QELB_NO_LOOP);
    EXPECT_EQ(d.info.frameCount, c.frames);
  } else {
    // A whole loop leaves both loop fields of its row at 0, so the expected points come from the
    // frame count.
    const uint32_t start = c.loopMode == QELB_LOOP_WHOLE ? 0 : c.loopStart;
    const uint32_t end = c.loopMode == QELB_LOOP_WHOLE ? c.frames : c.loopEnd;
    EXPECT_EQ(d.info.loopStart, start + d.info.insertFrames);
    EXPECT_EQ(d.info.loopEnd, end + d.info.insertFrames);
    // The start must land on a multiple of 64 frames in mono and 32 in stereo. For stereo, 1001 is
    // 31 * 32 + 9, so 23 frames of silence bring it to 1024.
    EXPECT_EQ((start + d.info.insertFrames) % (c.channels == 1 ? 64 : 32), 0u);
    // With a cut loop only the frames up to its end remain, 17777 of 24000 in StereoLoopCut.
    // MonoLoopKept keeps all 24000, and a whole loop has nothing behind its end.
    const uint32_t kept = c.keep != 0 || c.loopMode == QELB_LOOP_WHOLE ? c.frames : c.loopEnd;
    EXPECT_EQ(d.info.frameCount, kept + d.info.insertFrames);
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, BufferRoundTrip, ::testing::ValuesIn(EncodeCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// VEM streams decode through the buffer API to the tool's samples, keyed or not.
TEST_F(BufferApi, VemDecodeGivesTheToolsSamples) {
  Scratch dir;
  const std::vector<int16_t> pcm = Sound(20000, 1, 16000, 7);
  ASSERT_TRUE(WriteWav(dir / "speech.wav", pcm, 1, 16000));
  // The cast is needed because a bare nullptr and a string literal give the list no common type.
  for (const char* keycode : {static_cast<const char*>(nullptr), "vem-key"}) {
    SCOPED_TRACE(keycode != nullptr ? keycode : "no keycode");
    // Both rounds write the same file names, so the stream has to be read back before the next
    // round replaces it.
    std::vector<std::string> args = {"--vem", "--quiet", "--output", "s.vem", "speech.wav"};
    if (keycode != nullptr) args.push_back(std::string("--key=") + keycode);
    ASSERT_EQ(Tool(dir, "vokencoder", args), 0) << Slurp(dir / "tool-err.txt");
    std::vector<std::string> decodeArgs = {"--decode", "s.vem", "s.wav"};
    if (keycode != nullptr) decodeArgs.push_back(std::string("--key=") + keycode);
    ASSERT_EQ(Tool(dir, "vokencoder", decodeArgs), 0) << Slurp(dir / "tool-err.txt");
    const std::vector<int16_t> expected = ReadWav(dir / "s.wav");
    // Also catches a WAV file that cannot be read, for which ReadWav returns nothing.
    ASSERT_EQ(expected.size(), pcm.size());
    const std::string stream = Slurp(dir / "s.vem");
    const Decoded d = DecodeAll(stream, keycode);
    ASSERT_EQ(d.result, QELB_OK) << QELB_ResultText(d.result);
    EXPECT_EQ(d.info.kind, QELB_KIND_VEM);
    EXPECT_EQ(d.info.channels, 1);
    EXPECT_EQ(d.info.sampleRate, 16000u);
    EXPECT_EQ(d.info.loopStart, QELB_NO_LOOP);
    EXPECT_TRUE(d.pcm == expected) << "the decode differs from the tool's";
    // Only the keyed stream can show this refusal; the plain one decodes without a keycode.
    if (keycode != nullptr) {
      const Decoded refused = DecodeAll(stream, nullptr);
      EXPECT_EQ(refused.result, QELB_ERROR_KEY_NEEDED);
    }
  }
}

// The example files of the tree (a stereo loop, mono speech), and the example program's
// WAV output against the tool's.
TEST_F(BufferApi, ExampleFilesAndTheExampleProgram) {
  Scratch dir;
  for (const char* name : {"music_loop.wav", "speech.wav"}) {
    SCOPED_TRACE(name);
    const std::string in = std::string(QEL_EXAMPLES_DIR) + "/" + name;
    ASSERT_EQ(Tool(dir, "vokencoder", {"--quiet", "--loop=auto", "--output", "t.vok", in}), 0)
        << Slurp(dir / "tool-err.txt");
    ASSERT_EQ(Tool(dir, "vokencoder", {"--decode", "t.vok", "t.wav"}), 0);
    const std::string stream = Slurp(dir / "t.vok");
    const Decoded d = DecodeAll(stream);
    ASSERT_EQ(d.result, QELB_OK);
    EXPECT_TRUE(d.pcm == ReadWav(dir / "t.wav"));
    ASSERT_EQ(Tool(dir, "qel_example_decode", {"t.vok", "api.wav"}), 0) << Slurp(dir / "tool-err.txt");
    // Whole files are compared, so the WAV headers must agree as well as the samples.
    EXPECT_TRUE(Slurp(dir / "api.wav") == Slurp(dir / "t.wav")) << "the example's WAV differs from the tool's";
    ASSERT_EQ(Tool(dir, "qel_example_decode", {"t.vok", "api.raw"}), 0);
    const std::string raw = Slurp(dir / "api.raw");
    // Two bytes a sample and nothing else, so no header. The check is fatal because the loop below
    // indexes raw by the sample count.
    ASSERT_EQ(raw.size(), d.pcm.size() * 2);
    bool same = true;
    for (size_t i = 0; i < d.pcm.size(); ++i) {
      // The unsigned copy gives clean bytes for negative samples: -2 becomes 0xFFFE and must be
      // stored as FE, then FF. One flag gathers the outcome, so a fault gives one message instead
      // of thousands.
      const auto v = static_cast<uint16_t>(d.pcm[i]);
      same = same && static_cast<uint8_t>(raw[2 * i]) == (v & 0xFF) && static_cast<uint8_t>(raw[2 * i + 1]) == (v >> 8);
    }
    EXPECT_TRUE(same) << "the raw output is not the samples in little-endian order";
  }
}

}  // namespace
}  // namespace bufapi_test
