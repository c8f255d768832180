// The tools on damaged, scrambled and unusual inputs, run as a user runs them: exit
// status, the message naming the file, and what is left in the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "apps/encoder/stream_info.h"
#include "audiofile/brok.h"
#include "encoder/fakes.h"
#include "encoder/tool_run.h"

namespace enc_test {
namespace {

const std::string kSpeech = std::string(QEL_EXAMPLES_DIR) + "/speech.wav";
const std::string kOld = "old output, must survive";

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A copy of a file with some bytes replaced, and optionally cut to `keep` bytes.
std::string Patched(const std::string& from, const std::string& to, std::vector<std::pair<size_t, uint8_t>> bytes,
                    size_t keep = std::string::npos) {
  std::string data = Slurp(from).substr(0, keep);
  for (const auto& [at, value] : bytes) data[at] = static_cast<char>(value);
  WriteFile(to, data);
  return to;
}

// What is in a folder, without the captured output of the tool run.
std::set<std::string> Entries(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Dir())) {
    const std::string name = e.path().filename().string();
    if (name != "stdout.txt" && name != "stderr.txt") names.insert(name);
  }
  return names;
}

// The example speech encoded once: plain and scrambled, VOK and VEM.
struct Streams {
  TempDir dir;
  std::string vok = dir / "plain/speech.vok";
  std::string vem = dir / "plain_vem/speech.vem";
  std::string keyVok = dir / "key/speech.vok";
  std::string keyVem = dir / "key_vem/speech.vem";
  // Scrambled with the keys that flags 16 and above select (the flags still say 8).
  std::string derivedVok = dir / "derived/speech.vok";
  std::string builtinVem = dir / "builtin_vem/speech.vem";
  uint32_t total = 0;
};

void Encode(Streams& made) {
  const std::vector<std::vector<std::string>> runs = {
      {kSpeech, "-odir=" + (made.dir / "plain")},
      {kSpeech, "-vem", "-odir=" + (made.dir / "plain_vem")},
      {kSpeech, "-key=secret", "-odir=" + (made.dir / "key")},
      {kSpeech, "-vem", "-key=secret", "-odir=" + (made.dir / "key_vem")},
  };
  for (const auto& args : runs) {
    const ToolRun run = Tool(made.dir, "vokencoder", args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  made.total = ReadStreamInfo(made.vok).totalSamples;
  // The VOK key of flags 16 and above is made from the total as 8 hex digits; the VEM
  // one is the built-in text.
  char derived[16];
  std::snprintf(derived, sizeof derived, "%08X", made.total);
  EXPECT_EQ(Tool(made.dir, "vokencoder", {kSpeech, std::string("-key=") + derived, "-odir=" + (made.dir / "derived")}).status, 0);
  EXPECT_EQ(Tool(made.dir, "vokencoder", {kSpeech, "-vem", "-key=qelvem", "-odir=" + (made.dir / "builtin_vem")}).status, 0);
}

// Made once per test process; the folder goes when the process ends.
const Streams& Encoded() {
  static Streams streams;
  static const bool made = (Encode(streams), true);
  (void)made;
  return streams;
}

// A stream that ends before its header's total: the samples it holds and no more, a
// message naming it with both counts, status 1. VOK and VEM alike.
TEST(DecodeFaults, StreamEndingEarlyGivesWhatItHoldsAndFails) {
  const Streams& s = Encoded();
  ASSERT_GT(s.total, 0u);
  const auto half = [](const std::string& path) { return Slurp(path).size() / 2; };
  struct Row {
    const char* name;
    std::string from;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    size_t keep;
    uint32_t claimed;
  };
  const std::vector<Row> rows = {
      {"cut.vok", s.vok, {}, half(s.vok), s.total},
      {"cut.vem", s.vem, {}, half(s.vem), s.total},
      // 40 bytes whose header claims 268 million samples.
      {"tiny.vok", s.vok, {{12, 0x0F}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}}, 40, 0x0FFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    const std::string input = Patched(row.from, tmp / row.name, row.bytes, row.keep);
    WriteFile(tmp / "out.wav", kOld);
    const ToolRun run = Tool(tmp, "vokencoder", {"--decode", input, "out.wav"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string lead = input + ": stream ends after ";
    const size_t at = run.err.find(lead);
    ASSERT_NE(at, std::string::npos) << run.err;
    long long held = -1;
    unsigned long claimed = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str() + at + lead.size(), "%lld of %lu samples", &held, &claimed), 2) << run.err;
    EXPECT_EQ(claimed, row.claimed);
    EXPECT_LT(held, row.claimed);
    EXPECT_EQ(Frames(tmp / "out.wav"), held) << "no invented samples";
    EXPECT_EQ(Entries(tmp), (std::set<std::string>{row.name, "out.wav"})) << "no temporary file";
  }
}

// Streams that need the keycode are refused without one (the old output untouched);
// streams whose key comes from elsewhere decode without it; with the keycode the
// scrambled stream decodes to exactly what the plain one gives.
TEST(DecodeFaults, KeycodeNeededOnlyWhereTheStreamAsksForIt) {
  const Streams& s = Encoded();
  struct Row {
    const char* name;
    std::string from;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    std::vector<std::string> keyArgs;
    int status;
    std::string said;     // on standard error (empty: nothing checked)
    std::string sameAs;   // decoded bytes must equal this stream's plain decode
  };
  const std::string refused = ": the stream is scrambled with a keycode; give the keycode to decode it";
  const std::vector<Row> rows = {
      {"scrambled.vok", s.keyVok, {}, {}, 1, refused, ""},
      {"scrambled.vem", s.keyVem, {}, {}, 1, refused, ""},
      {"keyed.vok", s.keyVok, {}, {"--key=secret"}, 0, "", s.vok},
      {"keyed.vem", s.keyVem, {}, {"-key=secret"}, 0, "", s.vem},
      {"keyed2.vok", s.keyVok, {}, {"--key", "secret"}, 0, "", s.vok},
      // Flags 16 and above: the key comes from the header's total.
      {"derived.vok", s.derivedVok, {{0x13, 16}}, {}, 0, "", s.vok},
      // VEM flags 16 and above: the built-in key.
      {"builtin.vem", s.builtinVem, {{0x13, 16}}, {}, 0, "", s.vem},
      // A version 3 header is never scrambled, whatever its flags say.
      {"v3.vok", s.keyVok, {{0x12, 3}}, {}, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    const std::string input = Patched(row.from, tmp / row.name, row.bytes);
    WriteFile(tmp / "out.wav", kOld);
    std::vector<std::string> args = {"--decode"};
    args.insert(args.end(), row.keyArgs.begin(), row.keyArgs.end());
    args.insert(args.end(), {input, "out.wav"});
    const ToolRun run = Tool(tmp, "vokencoder", args);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (!row.said.empty()) {
      EXPECT_NE(run.err.find(input + row.said), std::string::npos) << run.err;
    }
    if (row.status != 0) {
      EXPECT_EQ(Slurp(tmp / "out.wav"), kOld);
    } else {
      EXPECT_EQ(Frames(tmp / "out.wav"), s.total);
    }
    if (!row.sameAs.empty()) {
      ASSERT_EQ(Tool(tmp, "vokencoder", {"--decode", row.sameAs, "plain.wav"}).status, 0);
      EXPECT_TRUE(Slurp(tmp / "out.wav") == Slurp(tmp / "plain.wav")) << "the keycode gives the plain sound";
    }
    std::set<std::string> expected = {row.name, "out.wav"};
    if (!row.sameAs.empty()) expected.insert("plain.wav");
    EXPECT_EQ(Entries(tmp), expected) << "no temporary file";
  }
}

// Refusals before anything is written: unknown VOK types, and usage errors (status 2).
TEST(DecodeFaults, UnknownTypesAndBadArgumentsAreRefused) {
  const Streams& s = Encoded();
  struct Row {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // applied to a copy of the plain VOK
    std::vector<std::string> args;                  // {} : --decode NAME out.wav
    int status;
    std::string said;
  };
  const std::vector<Row> rows = {
      {"type0.vok", {{4, 0}}, {}, 1, "type0.vok: unknown stream type 0"},
      {"type1.vok", {{4, 1}}, {}, 1, "type1.vok: unknown stream type 1"},
      {"short-key.vok", {}, {"--decode", "-key=ab", "short-key.vok", "out.wav"}, 2,
       "Please specify the length of keycode between 3 - 255."},
      {"long-key.vok", {}, {"--decode", "--key=" + std::string(256, 'k'), "long-key.vok", "out.wav"}, 2,
       "Please specify the length of keycode between 3 - 255."},
      {"no-key.vok", {}, {"--decode", "no-key.vok", "out.wav", "--key"}, 2, "--key needs a keycode"},
      {"three.vok", {}, {"--decode", "three.vok", "out.wav", "extra.wav"}, 2, "at most one output file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    Patched(s.vok, tmp / row.name, row.bytes);
    WriteFile(tmp / "out.wav", kOld);
    const ToolRun run =
        Tool(tmp, "vokencoder", row.args.empty() ? std::vector<std::string>{"--decode", row.name, "out.wav"} : row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_EQ(Slurp(tmp / "out.wav"), kOld);
    EXPECT_EQ(Entries(tmp), (std::set<std::string>{row.name, "out.wav"}));
  }
}

// The reader side of the encoder: float WAV reads as the same 16-bit sound (so the VOK is
// byte for byte the one of the 16-bit file), other codings are refused, short data gives
// the frames there with a warning.
TEST(DecodeFaults, EncoderReadsFloatRefusesOtherCodingsAndWarnsOfShortData) {
  TempDir tmp;
  // A signal exactly representable in 16 bits and in float.
  std::vector<int16_t> samples(6000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 50000 - 25000);
  // claimFrames: the data size in frames (-1: what is there); keepBytes: the file cut there.
  const auto wav = [&](const std::string& name, uint16_t tag, uint16_t bits, bool extensible, int32_t claimFrames,
                       size_t keepBytes = std::string::npos) {
    std::string data;
    for (int16_t v : samples) {
      const double x = v / 32768.0;
      if (bits == 16 || tag == 6) {
        data += std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}.substr(0, bits / 8);
      } else if (bits == 32) {
        const float f = static_cast<float>(x);
        char b[4];
        std::memcpy(b, &f, 4);  // the test runs on little-endian hosts only, as the fixtures do
        data.append(b, 4);
      } else {
        char b[8];
        std::memcpy(b, &x, 8);
        data.append(b, 8);
      }
    }
    const auto le = [](uint32_t v, int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
      return out;
    };
    const uint16_t block = bits / 8;
    std::string fmt = le(extensible ? 0xFFFE : tag, 2) + le(1, 2) + le(22050, 4) + le(22050u * block, 4) +
                      le(block, 2) + le(bits, 2);
    if (extensible) {
      fmt += le(22, 2) + le(bits, 2) + le(0, 4) + le(tag, 2) +
             std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    const uint32_t dataSize = claimFrames < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(claimFrames * block);
    std::string body = "WAVEfmt " + le(static_cast<uint32_t>(fmt.size()), 4) + fmt + "data" + le(dataSize, 4) + data;
    WriteFile(tmp / name, ("RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body).substr(0, keepBytes));
    return tmp / name;
  };
  const std::string pcm = wav("pcm.wav", 1, 16, false, -1);
  ASSERT_EQ(Tool(tmp, "vokencoder", {pcm, "-odir=" + (tmp / "pcm")}).status, 0);
  const std::string want = Slurp(tmp / "pcm/pcm.vok");
  ASSERT_FALSE(want.empty());

  struct Row {
    const char* name;
    uint16_t tag;
    uint16_t bits;
    bool extensible;
    int32_t claimFrames;  // -1: what the data holds
    int status;
    std::string said;
    size_t keepBytes = std::string::npos;
    uint32_t total = 6000;  // of the VOK made; 6000: the same bytes as the 16-bit file's
  };
  const std::vector<Row> rows = {
      {"float32.wav", 3, 32, false, -1, 0, ""},
      {"float64.wav", 3, 64, false, -1, 0, ""},
      {"extfloat.wav", 3, 32, true, -1, 0, ""},
      {"alaw.wav", 6, 8, false, -1, 1, "format tag 6 (only PCM and IEEE float can be read)"},
      {"extalaw.wav", 6, 8, true, -1, 1, "format tag 6 (only PCM and IEEE float can be read)"},
      // Three frames claimed past the data (within the chunk walk's tolerance of 8 bytes).
      {"short.wav", 1, 16, false, 6003, 0, "short.wav: the sample data ends after 6000 of 6003 sample frames"},
      // A file cut in the middle of its data: header and data size claim all 6000 frames.
      {"cut.wav", 1, 16, false, -1, 0, "cut.wav: the sample data ends after 2500 of 6000 sample frames", 44 + 5001, 2500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = wav(row.name, row.tag, row.bits, row.extensible, row.claimFrames, row.keepBytes);
    const std::string outDir = tmp / (std::string(row.name) + ".out");
    std::filesystem::create_directories(outDir);
    const std::string output = outDir + "/" + std::string(row.name).substr(0, std::strlen(row.name) - 4) + ".vok";
    WriteFile(output, kOld);
    const ToolRun run = Tool(tmp, "vokencoder", {input, "-odir=" + outDir});
    EXPECT_EQ(run.status, row.status) << run.err;
    if (!row.said.empty()) {
      EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    }
    if (row.status == 0) {
      EXPECT_EQ(ReadStreamInfo(output).totalSamples, row.total) << "only the frames there";
      if (row.total == 6000) {
        EXPECT_TRUE(Slurp(output) == want) << "the same sound as the 16-bit file";
      }
    } else {
      EXPECT_EQ(Slurp(output), kOld);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outDir), std::filesystem::directory_iterator{}), 1)
        << "no temporary file";
  }
}

// vokinfo refuses what decoding refuses (random bytes after the stream mark among them),
// says so on standard error too, and fails when any file was refused.
TEST(VokinfoFaults, RefusesWhatTheDecoderRefuses) {
  const Streams& s = Encoded();
  TempDir tmp;
  const unsigned seed = 20261215;
  std::printf("random stream headers, seed %u\n", seed);
  std::mt19937 random(seed);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string bytes(200, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    bytes[0] = '\x80';
    bytes[1] = '\0';
    files.push_back(tmp / ("random" + std::to_string(i) + ".vem"));
    WriteFile(files.back(), bytes);
  }
  files.push_back(Patched(s.vok, tmp / "type0.vok", {{4, 0}}));
  files.push_back(Patched(s.vem, tmp / "stereo.vem", {{7, 2}}));
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = files;
    if (json) args.insert(args.begin(), "--json");
    const ToolRun run = Tool(tmp, "vokinfo", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("\"accepted\":true"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(", VEM,"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(", VOK,"), std::string::npos) << run.out;
    for (const std::string& f : files) EXPECT_NE(run.err.find("vokinfo: " + f + ": refused"), std::string::npos) << f;
  }
  // The streams themselves are accepted, with status 0.
  const ToolRun good = Tool(tmp, "vokinfo", {s.vok, s.vem, s.keyVok});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(good.err.empty()) << good.err;
}

// The headers the player refuses are refused by the info tool and by decoding alike, with
// the same reason, and decoding leaves an old output as it was.
TEST(VokinfoFaults, HeadersThePlayerRefusesAreRefusedByBoth) {
  const Streams& s = Encoded();
  TempDir tmp;
  ASSERT_EQ(Tool(tmp, "vokencoder", {kSpeech, "-lpa", "-odir=" + (tmp / "loop")}).status, 0);
  const std::string looped = tmp / "loop/speech.vok";
  const std::string bytes = Slurp(looped);
  constexpr size_t kLoopEndByte = 0x20 + 20;  // in the loop block of a version 4 header
  const auto be32 = [](size_t at, uint32_t v) {
    return std::vector<std::pair<size_t, uint8_t>>{{at, static_cast<uint8_t>(v >> 24)},
                                                   {at + 1, static_cast<uint8_t>(v >> 16)},
                                                   {at + 2, static_cast<uint8_t>(v >> 8)},
                                                   {at + 3, static_cast<uint8_t>(v)}};
  };
  const auto loadBe32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  struct Row {
    const char* name;
    std::string from;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    std::string reason;
    size_t keep = std::string::npos;
  };
  const std::vector<Row> rows = {
      {"rate99.vok", s.vok, be32(8, 99), "unsupported sample rate 99"},
      {"rate200001.vok", s.vok, be32(8, 200001), "unsupported sample rate 200001"},
      {"total0.vok", s.vok, be32(12, 0), "no samples"},
      {"rate0.vem", s.vem, be32(8, 0), "unsupported sample rate 0"},
      {"total0.vem", s.vem, be32(12, 0), "no samples"},
      {"short.vem", s.vem, {{3, 20}}, "VEM header too short"},
      {"loopend0.vok", looped, be32(kLoopEndByte, 0), "loop points that do not fit the stream"},
      // Cut before its loop end: the loop lies past the file.
      {"loopcut.vok", looped, {}, "loop points that do not fit the stream", loadBe32(kLoopEndByte) - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = Patched(row.from, tmp / row.name, row.bytes, row.keep);
    const ToolRun info = Tool(tmp, "vokinfo", {input});
    EXPECT_EQ(info.status, 1) << info.out;
    EXPECT_NE(info.err.find("vokinfo: " + input + ": refused: " + row.reason), std::string::npos) << info.err;
    WriteFile(tmp / "out.wav", kOld);
    const ToolRun decode = Tool(tmp, "vokencoder", {"--decode", input, "out.wav"});
    EXPECT_EQ(decode.status, 1) << decode.err;
    EXPECT_NE(decode.err.find(input + ": " + row.reason), std::string::npos) << decode.err;
    EXPECT_EQ(Slurp(tmp / "out.wav"), kOld);
  }
  // The loop as encoded is accepted by both.
  EXPECT_EQ(Tool(tmp, "vokinfo", {looped}).status, 0);
  EXPECT_EQ(Tool(tmp, "vokencoder", {"--decode", looped, "looped.wav"}).status, 0);
}

// Standard output full or closed: the report is lost, so the run fails; usage errors
// are status 2.
TEST(VokinfoFaults, LostReportAndUsageErrorsFail) {
  const Streams& s = Encoded();
  TempDir tmp;
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string stdoutTo;
    int status;
  };
  const std::vector<Row> rows = {
#if QEL_TEST_POSIX  // POSIX only: /dev/full and a closed descriptor
    {"full", {s.vok}, ">/dev/full", 1},
    {"closed", {s.vok}, ">&-", 1},
#endif
    {"no files", {}, "", 2},
    {"unknown option", {"--bogus", s.vok}, "", 2},
    {"help", {"--help"}, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun run = Tool(tmp, "vokinfo", row.args, row.stdoutTo);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.status == 1) {
      EXPECT_NE(run.err.find("cannot write the report"), std::string::npos) << run.err;
    }
  }
}

// A file name that is not UTF-8: the JSON stays valid UTF-8 (an independent converter
// checks it) and each stray byte comes back from its \udcXX escape.
#if QEL_TEST_HOST_TOOLS  // the oracle is iconv on the build machine
TEST(VokinfoFaults, JsonKeepsNonUtf8NamesRecoverable) {
  const Streams& s = Encoded();
  TempDir tmp;
  const std::string name = std::string("n\xE9\xFF\xC3-\xC3\xA9.vok");  // stray bytes, a cut sequence, then a real é
  Patched(s.vok, tmp / name, {});
  const ToolRun run = Tool(tmp, "vokinfo", {"--json", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::system(("iconv -f UTF-8 -t UTF-8 " + Quote(tmp / "stdout.txt") + " >/dev/null").c_str()), 0)
      << run.out;
  EXPECT_NE(run.out.find("\"file\":\"n\\udce9\\udcff\\udcc3-\xC3\xA9.vok\""), std::string::npos) << run.out;
}
#endif

}  // namespace
}  // namespace enc_test
