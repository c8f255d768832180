// vokencoder's two grammars and what it says: the strict long options (exact names, files
// in line order, --loop for every file that follows), the compatible grammar's warnings
// where prefix matching reads a token otherwise than it looks, the line per output, the
// failure lines with their reasons, the JSON report, and decoding through pipes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "apps/encoder/cli_grammar.h"
#include "apps/encoder/sha256.h"
#include "apps/encoder/stream_info.h"
#include "encoder/fakes.h"
#include "encoder/tool_run.h"
#include "platform/endian.h"
#include "support/tool_process.h"

namespace enc_test {
namespace {

namespace fs = std::filesystem;
using qel::encoder::ReadToolLine;
using qel::encoder::ToolLine;

// Checks the command line of vokencoder at two levels. The ToolLine tests call ReadToolLine in
// process and inspect the ToolLine it returns, while the StrictCli tests run the tool in a
// temporary folder and compare its exit status, its messages and the files it leaves. Within a
// StrictCli test the order of runs matters, since later steps compare or decode what earlier ones
// wrote. Report contents and digests are checked by python3 and sha256sum where host tools are
// enabled, so the expected values do not come from the encoder itself.
const std::string kExamples = std::string(QEL_EXAMPLES_DIR) + "/";

// A 16-bit mono WAV of a sine with one smpl loop (start, end as written in the chunk).
void WriteLoopedWav(const std::string& path, int64_t frames, uint32_t loopStart, uint32_t loopEnd) {
  // One channel of 16-bit samples takes two bytes a frame. The size is therefore always even, and
  // the smpl chunk can follow the data without a RIFF pad byte.
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 2);
  // 36 bytes of fixed smpl fields plus one 24-byte loop record; a second loop would need another
  // 24 here and a larger loop count below.
  const uint32_t smplBytes = 36 + 24;
  // The header takes 44 bytes and the smpl chunk 8 bytes of id and size before its body: 30000
  // frames give 44 + 60000 + 8 + 60 = 60112 bytes. Zero filling matters, because the smpl fields
  // not stored below are left at zero.
  std::string bytes(44 + dataBytes + 8 + smplBytes, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own id and size field, hence 8 less than the whole file; it does
  // cover the smpl chunk at the end.
  qel::StoreLe32(p + 4, static_cast<uint32_t>(bytes.size() - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  // A plain PCM format chunk: 16 bytes long, format tag 1, one channel. The later fields must
  // agree with each other: 22050 Hz times 2 bytes a frame is the 44100 bytes a second stored
  // below.
  qel::StoreLe32(p + 16, 16);
  qel::StoreLe16(p + 20, 1);
  qel::StoreLe16(p + 22, 1);
  qel::StoreLe32(p + 24, 22050);
  qel::StoreLe32(p + 28, 44100);
  qel::StoreLe16(p + 32, 2);
  qel::StoreLe16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  qel::StoreLe32(p + 40, dataBytes);
  for (int64_t i = 0; i < frames; ++i) {
    // An amplitude of 6000 stays well inside the 16-bit range, so the cast cannot overflow. At
    // 0.07 radians a sample one period is about 90 samples.
    const auto sample = static_cast<int16_t>(6000.0 * std::sin(static_cast<double>(i) * 0.07));
    qel::StoreLe16(p + 44 + i * 2, static_cast<uint16_t>(sample));
  }
  uint8_t* s = p + 44 + dataBytes;
  std::memcpy(s, "smpl", 4);
  qel::StoreLe32(s + 4, smplBytes);
  // Offsets are counted from the chunk body at s + 8: the loop count lies at 28 and the first loop
  // record at 36. Inside that record the start is at 8 and the end at 12.
  qel::StoreLe32(s + 8 + 28, 1);  // one loop
  qel::StoreLe32(s + 8 + 36 + 8, loopStart);
  qel::StoreLe32(s + 8 + 36 + 12, loopEnd);
  Put(path, bytes);
}

// Splits at newlines without keeping them. A final newline adds no empty last line, so "a\nb\n"
// gives two entries, and empty text gives none; callers must check for that before taking back().
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every way the strict grammar is selected, read and refused, in one table.
TEST(ToolLine, StrictGrammarTable) {
  // One command line and what must come of it. The strict flag is compared for every row, even a
  // refused one; inputs and check count only when no error is expected.
  struct Row {
    std::vector<std::string> args;
    bool strict;
    std::vector<std::pair<std::string, std::string>> inputs;  // path, loop
    // A part of the first error is enough, so a row may leave out the tail of a long message.
    std::string error;                                        // "" : none expected
    std::function<bool(const ToolLine&)> check;
  };
  // For rows with nothing more to check than the fields of the row itself.
  const auto any = [](const ToolLine&) { return true; };
  const std::vector<Row> rows = {
      // Options of both grammars select neither.
      {{"a.wav", "--progress", "-j2", "--key=abcd"},
       false,
       {},
       "",
       [](const ToolLine& l) {
         // The options common to both grammars are taken out of the line, so only the file name is
         // left among the compatible tokens.
         return l.progress && l.jobs == 2 && l.key == "abcd" && l.compatTokens == std::vector<std::string>{"a.wav"};
       }},
      {{"a.wav", "--jobs", "3", "--key", "wxyz"},
       false,
       {},
       "",
       [](const ToolLine& l) { return l.jobs == 3 && l.key == "wxyz"; }},
      // Each strict option, with "=" and as the next argument.
      {{"--output", "o.vok", "a.wav"},
       true,
       {{"a.wav", "---"}},
       "",
       [](const ToolLine& l) { return l.output == "o.vok"; }},
      {{"--output=o.vok", "a.wav"},
       true,
       {{"a.wav", "---"}},
       "",
       [](const ToolLine& l) { return l.output == "o.vok"; }},
      {{"a.wav", "b.wav", "--output-dir", "d"},
       true,
       {{"a.wav", "---"}, {"b.wav", "---"}},
       "",
       [](const ToolLine& l) { return l.outputDir == "d"; }},
      {{"--output-dir=d", "a.wav"}, true, {{"a.wav", "---"}}, "", [](const ToolLine& l) { return l.outputDir == "d"; }},
      {{"--vem", "--bap", "p.bap", "a.wav"},
       true,
       {{"a.wav", "---"}},
       "",
       [](const ToolLine& l) { return l.vem && l.bap == "p.bap"; }},
      {{"--quiet", "--verbose", "--json", "--dc", "--keep-after-loop-end", "--settings=s.ini", "a.wav"},
       true,
       {{"a.wav", "---"}},
       "",
       [](const ToolLine& l) {
         // --quiet and --verbose on one line are accepted together here, not refused as a
         // conflict.
         return l.quiet && l.verbose && l.json && l.dc && l.keepAfterLoopEnd && l.settings == "s.ini";
       }},
      // --loop applies to every file that follows it, in line order.
      {{"a.wav", "--loop=auto", "b.wav", "c.wav", "--loop=all", "d.wav", "--loop", "10-20", "e.wav", "--loop=none",
        "f.wav"},
       true,
       {{"a.wav", "---"}, {"b.wav", "auto"}, {"c.wav", "auto"}, {"d.wav", "ALL"}, {"e.wav", "10-20"}, {"f.wav", "---"}},
       "",
       any},
      {{"--loop=20-10", "a.wav"}, true, {}, "--loop: \"20-10\" is not auto, all, none or START-END", any},
      {{"--loop=5-5", "a.wav"}, true, {}, "--loop: \"5-5\"", any},
      {{"--loop=some", "a.wav"}, true, {}, "--loop: \"some\"", any},
      // "--" ends the options: what follows is a file, even "-lps" or "--vem".
      {{"--", "-lps=1.wav", "--vem"},
       true,
       {{"-lps=1.wav", "---"}, {"--vem", "---"}},
       "",
       [](const ToolLine& l) { return !l.vem; }},
      // Exact names only.
      {{"--out=o.vok", "a.wav", "--vem"}, true, {}, "unknown option --out=o.vok", any},
      {{"--vemx", "a.wav", "--dc"}, true, {}, "unknown option --vemx", any},
      {{"--output"}, true, {}, "--output needs a value", any},
      {{"--output=o.vok", "a.wav", "b.wav"}, true, {}, "--output names the output of one input; 2 are given", any},
      {{"--output=o.vok", "--output-dir=d", "a.wav"}, true, {}, "--output and --output-dir: give one", any},
      // Mixing the grammars names both.
      {{"a.wav", "--output-dir", "d", "-odir=o"}, true, {}, "--output-dir and -odir=o cannot be mixed", any},
      {{"-lps=5", "a.wav", "--loop=auto"}, true, {}, "--loop=auto and -lps=5 cannot be mixed", any},
      {{"--", "a.wav"}, true, {{"a.wav", "---"}}, "", any},
      {{"-vem", "--json", "a.wav"}, true, {}, "--json and -vem cannot be mixed", any},
      {{"--dc", "-key=abc", "a.wav"}, true, {}, "--dc and -key=abc cannot be mixed", any},
      // The compatible grammar passes everything else on in order.
      {{"a.wav", "-lps=1", "-lpe=9", "b.wav", "-odir=o"},
       false,
       {},
       "",
       [](const ToolLine& l) {
         // The order has to survive, since the compatible grammar gives meaning to position:
         // -odir, for one, counts only as the last argument.
         return l.compatTokens == std::vector<std::string>{"a.wav", "-lps=1", "-lpe=9", "b.wav", "-odir=o"};
       }},
      // Decode: several inputs, -key as ever, compatible options refused.
      {{"--decode", "a.vok", "b.vem", "-", "--output-dir", "d", "-key=abc", "-j2"},
       true,
       {{"a.vok", "---"}, {"b.vem", "---"}, {"-", "---"}},
       "",
       [](const ToolLine& l) { return l.decode && l.key == "abc" && l.jobs == 2; }},
      {{"--decode", "a.vok", "-lps=4"}, false, {}, "-lps=4 is not an option of --decode", any},
      {{"--decode"}, false, {}, "--decode needs an input file", any},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolLine line = ReadToolLine(row.args, 16);
    EXPECT_EQ(line.strict, row.strict);
    if (row.error.empty()) {
      // The message after << is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(line.errors.empty()) << line.errors.front();
    } else {
      // Must be an ASSERT: the next line takes front(), which is undefined on an empty list. A
      // failure here ends the whole table, not just this row.
      ASSERT_FALSE(line.errors.empty());
      EXPECT_NE(line.errors.front().find(row.error), std::string::npos) << line.errors.front();
      // A refused line promises nothing about its other fields, so the inputs and check of such a
      // row are not looked at.
      continue;
    }
    // Lines of the compatible grammar keep their files in compatTokens, so their rows leave the
    // inputs empty and test the tokens through check.
    if (row.strict) {
      std::vector<std::pair<std::string, std::string>> inputs;
      for (const auto& in : line.inputs) inputs.emplace_back(in.path, in.loop);
      EXPECT_EQ(inputs, row.inputs);
    }
    EXPECT_TRUE(row.check(line));
  }
}

// Each row is read by the compatible grammar without errors, and only its warnings differ. The
// longest matching name is cut off and the rest becomes the value: "-keycode=secret" leaves
// "code=secret" after "-key", with the equals sign still in it.
TEST(ToolLine, CompatibleGrammarWarnsWhereThePrefixReadsOtherwise) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // each found in one warning, in order
  };
  const std::vector<Row> rows = {
      {{"a.wav", "-keycode=secret"}, {"-keycode=secret is read as -key with the value \"code=secret\""}},
      {{"a.wav", "-odirectory=o"}, {"-odirectory=o is read as -odir with the value \"ectory=o\""}},
      {{"a.wav", "-vemx"}, {"-vemx is read as -vem"}},
      {{"a.wav", "-lpall"}, {"-lpall is read as -lpa"}},
      {{"a.wav", "-lpautomatic"}, {"-lpautomatic is read as -lpauto"}},
      {{"-odir=o", "a.wav"}, {"-odir counts only as the last argument"}},
      {{"a.wav", "b.wav", "-lpauto"}, {"-lpauto takes the loop of the last file named only"}},
      // As they look: no warning.
      {{"a.wav", "-key=code=x", "-odirout", "-keyabc", "-lpauto", "-lpa", "-odir=o"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const ToolLine line = ReadToolLine(row.args, 16);
    EXPECT_FALSE(line.strict);
    EXPECT_TRUE(line.errors.empty());
    // Comparing the count first makes an unexpected warning fail too, which is how the row with an
    // empty list proves silence. It also keeps the index below inside line.warnings.
    ASSERT_EQ(line.warnings.size(), row.warnings.size()) << (line.warnings.empty() ? "" : line.warnings.front());
    for (size_t i = 0; i < row.warnings.size(); ++i) {
      EXPECT_NE(line.warnings[i].find(row.warnings[i]), std::string::npos) << line.warnings[i];
    }
  }
}

// The fixed digests cover an empty message, a short one, and one of 56 bytes, the shortest length
// whose padding no longer fits into a single 64-byte block.
TEST(Sha256, KnownDigestsAndTheBlockEdges) {
  EXPECT_EQ(qel::encoder::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qel::encoder::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qel::encoder::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  TempDir tmp;
  // Lengths around one block and the length field, against the system's sha256sum.
#if QEL_TEST_HOST_TOOLS
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000003u}) {
    // Padding adds at least 9 bytes, one marker and an 8-byte length. So 55 bytes just fill one
    // block and 56 need a second, 119 just fill two and 120 need a third. The last length runs
    // through many blocks and ends in a partial one.
    std::string bytes(n, '\0');
    // Because 131 is odd, the pattern goes through all 256 byte values before it repeats, so bytes
    // above 0x7F are hashed as well.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    Put(tmp / "f.bin", bytes);
    const std::string command = "sha256sum " + Quote(tmp / "f.bin") + " > " + Quote(tmp / "sum.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    // sha256sum prints 64 hex digits and then the file name, which is cut off here.
    const std::string expected = Slurp(tmp / "sum.txt").substr(0, 64);
    EXPECT_EQ(qel::encoder::Sha256Hex(bytes), expected) << n;
    // The file variant must agree with the one in memory. An unreadable file turns into an empty
    // string and shows up as a mismatch instead of an exception.
    EXPECT_EQ(qel::encoder::Sha256OfFile(tmp / "f.bin").value_or(""), expected) << n;
  }
#endif

  // A missing file must give no value, not the digest of empty data.
  EXPECT_FALSE(qel::encoder::Sha256OfFile(tmp / "none.bin").has_value());
}

// Fixture for the tests that run the tool. GoogleTest builds a new one for each test, so no test
// sees the files of another, and the relative paths on the command lines are meant from inside
// tmp.
class StrictCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // copy_file does not create the folder it copies into, so this comes first.
    fs::create_directories(tmp / "in");
    for (const char* name : {"speech.wav", "music_loop.wav", "chime.aif"})
      fs::copy_file(kExamples + name, tmp / ("in/" + std::string(name)));
  }
  TempDir tmp;
};

// One set of files goes through both grammars and must come out as the same bytes. The later runs
// check the line per output, silence, the -odir prefix reading and the refusal of mixed options.
TEST_F(StrictCli, FilesAreEncodedAndReportedInLineOrder) {
  ToolRun run = Tool(tmp, "vokencoder",
                     {"--output-dir", "out", "in/speech.wav", "in/chime.aif", "--", "in/music_loop.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole text is compared, so the sizes of the speech and music streams are pinned: a change
  // to the encoder that alters them must update this test. The size of the chime is read from
  // disk.
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                "in/speech.wav -> out/speech.vok (17356 bytes, 30724 samples, 22050 Hz, 1 channel, no loop)",
                "in/chime.aif -> out/chime.vok (" + std::to_string(fs::file_size(tmp / "out/chime.vok")) +
                    " bytes, 16000 samples, 16000 Hz, 1 channel, no loop)",
                "in/music_loop.wav -> out/music_loop.vok (49702 bytes, 44100 samples, 22050 Hz, 2 channels, no loop)",
            }));
  // The same files by the compatible grammar: the same bytes, encoded newest first.
  run = Tool(tmp, "vokencoder", {"in/speech.wav", "in/chime.aif", "in/music_loop.wav", "-odir=compat"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The compatible grammar reports the last file named first, the opposite of the strict run
  // above.
  EXPECT_LT(run.out.find("music_loop.vok ("), run.out.find("speech.vok ("));
  for (const char* name : {"speech.vok", "chime.vok", "music_loop.vok"}) {
    EXPECT_TRUE(Slurp(tmp / ("out/" + std::string(name))) == Slurp(tmp / ("compat/" + std::string(name)))) << name;
  }
  // --output names the one output; --quiet says nothing; a loop cut is counted.
  fs::create_directories(tmp / "one");
  // The folder "one" is made by the test because --output does not create a missing folder; the
  // failure table below expects an error for that. --output-dir needs no such step.
  run = Tool(tmp, "vokencoder", {"--loop=1600-8000", "in/chime.aif", "--output", "one/named.vok"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The source has 16000 samples and the loop ends at 8000, so 8000 are kept and 8000 cut. Both
  // loop points are multiples of 32, so the heard loop equals the asked one.
  EXPECT_EQ(run.out, "in/chime.aif -> one/named.vok (" + std::to_string(fs::file_size(tmp / "one/named.vok")) +
                         " bytes, 8000 samples, 16000 Hz, 1 channel, loop 1600-8000, heard 1600-8000, 8000 samples cut "
                         "after the loop end)\n");
  run = Tool(tmp, "vokencoder",
             {"--quiet", "--keep-after-loop-end", "--loop=1600-8000", "in/chime.aif", "--output=one/kept.vok"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // The total includes samples the encoder inserted. Taking them off must give back all 16000
  // source samples, which shows that the tail after the loop end was kept.
  EXPECT_EQ(qel::encoder::ReadStreamInfo(tmp / "one/kept.vok").totalSamples -
                qel::encoder::ReadStreamInfo(tmp / "one/kept.vok").insertSamples,
            16000u);
  // The compatible grammar encodes as it reads, and says where that is not as it looks.
  run = Tool(tmp, "vokencoder", {"in/speech.wav", "-odirectory=o"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("vokencoder: warning: -odirectory=o is read as -odir with the value \"ectory=o\""),
            std::string::npos)
      << run.err;
  // The warning is not just talk: the folder really gets the name left over after "-odir".
  EXPECT_TRUE(fs::exists(tmp / "ectory=o/speech.vok"));
  // A usage error names both grammars' options and writes nothing.
  run = Tool(tmp, "vokencoder", {"in/speech.wav", "--vem", "-odir=mixed"});
  // Status 2 stands for a refused command line, while a file that fails during the run gives
  // status 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("vokencoder: --vem and -odir=mixed cannot be mixed"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(tmp / "mixed"));
}

// --loop=auto gives every file on the line the loop -lpauto gives it alone: a smpl loop,
// another smpl loop, and cue markers.
TEST_F(StrictCli, LoopAutoKeepsEveryFilesOwnLoop) {
  // Gives the line a second smpl loop whose points differ from those of music_loop.wav, so a loop
  // carried over from one file to another would change the bytes.
  WriteLoopedWav(tmp / "in/own.wav", 30000, 4096, 20000);
  const std::vector<std::string> names = {"music_loop.wav", "own.wav", "chime.aif", "speech.wav"};
  // --loop=auto has to stand before the files, as it applies only to those that follow it.
  std::vector<std::string> args = {"--output-dir=auto", "--loop=auto"};
  for (const auto& n : names) args.push_back("in/" + n);
  ToolRun run = Tool(tmp, "vokencoder", args);
  ASSERT_EQ(run.status, 0) << run.err;
  int looped = 0;
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const std::string stem = n.substr(0, n.find('.'));
    // With a single file on the line, the last file named is that file, so -lpauto gives the
    // reference result. -odir comes last because it counts only there.
    run = Tool(tmp, "vokencoder", {"in/" + n, "-lpauto", "-odir=alone"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents; the trace
    // names the file.
    EXPECT_TRUE(Slurp(tmp / ("auto/" + stem + ".vok")) == Slurp(tmp / ("alone/" + stem + ".vok")));
    const auto info = qel::encoder::ReadStreamInfo(tmp / ("auto/" + stem + ".vok"));
    // Equal bytes alone would also hold if both runs lost the loop, so the loops are counted from
    // the streams themselves.
    looped += info.looped ? 1 : 0;
  }
  EXPECT_EQ(looped, 3);  // speech.wav has no loop or markers
  // The compatible grammar's -lpauto on the same line loops only the last file named.
  args = {"in/music_loop.wav", "in/own.wav", "in/chime.aif", "-lpauto", "-odir=compat"};
  run = Tool(tmp, "vokencoder", args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("-lpauto takes the loop of the last file named only"), std::string::npos) << run.err;
  // own.wav has a loop, yet it is not the last file named and comes out without one; chime.aif is
  // the last and keeps its loop.
  EXPECT_FALSE(qel::encoder::ReadStreamInfo(tmp / "compat/own.vok").looped);
  EXPECT_TRUE(qel::encoder::ReadStreamInfo(tmp / "compat/chime.vok").looped);
}

// A loop end inside a block is heard to the block's end when the tail is kept (the line
// says so; --verbose warns, in the JSON too); with the tail cut the stream ends at the loop
// end, and so does every pass.
#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST_F(StrictCli, HeardLoopStandsBesideTheAskedOne) {
  struct Case {
    std::vector<std::string> options;
    std::string loop;  // on the line
    bool warned;
  };
  // Blocks hold 32 samples, so an end at 8007 falls inside the block from 8000 to 8032. With the
  // tail kept, each pass plays on to 8032, 25 samples too far. With the tail cut, 16000 - 8007 =
  // 7993 samples go and the heard end stays 8007.
  const Case cases[] = {
      {{"--keep-after-loop-end"}, "loop 1600-8007, heard 1600-8032", false},
      {{"--keep-after-loop-end", "--verbose"}, "loop 1600-8007, heard 1600-8032", true},
      {{"--verbose"}, "loop 1600-8007, heard 1600-8007, 7993 samples cut after the loop end", false},
  };
  const std::string warning =
      "heard loop 1600-8032 differs from the asked 1600-8007: each pass plays 25 samples after the loop end, to the "
      "end of its 32-sample block";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    std::vector<std::string> args = c.options;
    for (const char* a : {"--loop=1600-8007", "in/chime.aif", "--output", "h.vok"}) args.emplace_back(a);
    ToolRun run = Tool(tmp, "vokencoder", args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The text before and after the loop anchors the match, so the loop part must be complete and
    // end the line.
    EXPECT_NE(run.out.find(" channel, " + c.loop + ")\n"), std::string::npos) << run.out;
    // Comparing two truth values tests both ways: the warning must appear where it is expected and
    // be absent elsewhere.
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.warned) << run.err;
    // The same command runs again with the report as JSON on standard output, replacing h.vok with
    // the same encoding.
    args.insert(args.begin(), "--json");
    run = Tool(tmp, "vokencoder", args);
    ASSERT_EQ(run.status, 0) << run.err;
    Put(tmp / "heard.json", run.out);
    // The script takes the report's path, the expected heard end and the expected number of
    // heard-loop warnings. A warning must stand twice: bare in the output's own list, and with the
    // input's name in front in the list of the whole document.
    const std::string script = R"PY(
import json, sys
doc = json.load(open(sys.argv[1]))
(o,) = doc["outputs"]
assert o["loopAsked"] == "1600-8007", o
assert o["loopHeard"] == {"start": 1600, "end": int(sys.argv[2])}, o
warned = [w for w in o["warnings"] if w.startswith("heard loop")]
assert len(warned) == int(sys.argv[3]), o
assert (doc["warnings"] == ["in/chime.aif: " + warned[0]]) if warned else doc["warnings"] == [], doc["warnings"]
print("ok")
)PY";
    Put(tmp / "heard.py", script);
    const std::string command = "python3 " + Quote(tmp / "heard.py") + " " + Quote(tmp / "heard.json") + " " +
                                (c.loop.find("8032") != std::string::npos ? "8032" : "8007") + " " +
                                (c.warned ? "1" : "0") + " > " + Quote(tmp / "py.txt") + " 2>&1";
    // A failed assertion makes python3 exit with a nonzero status; its message was sent to py.txt
    // and is shown with the report.
    EXPECT_EQ(std::system(command.c_str()), 0) << Slurp(tmp / "py.txt") << "\n" << run.out;
  }
}
#endif

#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
// Runs two good files and a missing one, then has the report checked against the files written.
// One failure sets status 1 but must not drop the two finished outputs from the report.
TEST_F(StrictCli, JsonReportMatchesTheOutputsOnDisk) {
  const ToolRun run = Tool(
      tmp, "vokencoder",
      {"--json", "--output-dir", "out", "in/speech.wav", "--loop=auto", "in/music_loop.wav", "in/missing.wav"});
  EXPECT_EQ(run.status, 1);
  Put(tmp / "report.json", run.out);
  // The script changes into the test folder first because the paths in the report are relative to
  // where the tool ran. Digests are computed twice, by hashlib and by sha256sum. Only
  // music_loop.wav follows --loop=auto, so speech.wav must show "---" and no heard loop.
  const std::string script = R"PY(
import hashlib, json, os, subprocess, sys
os.chdir(sys.argv[1])
doc = json.load(open("report.json"))
assert doc["status"] == 1, doc["status"]
assert doc["inputs"] == ["in/speech.wav", "in/music_loop.wav", "in/missing.wav"], doc["inputs"]
assert [o["output"] for o in doc["outputs"]] == ["out/speech.vok", "out/music_loop.vok"], doc["outputs"]
for o in doc["outputs"]:
    data = open(o["output"], "rb").read()
    assert o["bytes"] == len(data) == os.path.getsize(o["output"]), o
    assert o["sha256"] == hashlib.sha256(data).hexdigest(), o
    assert o["sha256"] == subprocess.check_output(["sha256sum", o["output"]]).split()[0].decode(), o
speech, music = doc["outputs"]
assert speech["loopAsked"] == "---" and speech["loopHeard"] is None, speech
assert music["loopAsked"] == "2205-44100" and music["loopHeard"] == {"start": 2205, "end": 44100}, music
assert (music["samples"], music["rate"], music["channels"]) == (44100, 22050, 2), music
assert doc["failures"] == [{"input": "in/missing.wav", "result": "failed", "step": "reading the input",
                            "reason": "No such file or directory"}], doc["failures"]
assert doc["warnings"] == [], doc["warnings"]
print("ok")
)PY";
  Put(tmp / "check.py", script);
  const std::string command = "python3 " + Quote(tmp / "check.py") + " " + Quote(tmp.Dir()) + " > " +
                              Quote(tmp / "py.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << Slurp(tmp / "py.txt") << "\n" << run.out;
  // The failure line goes to standard error even with --json, and nothing else may be there.
  EXPECT_EQ(run.err, "vokencoder: failed in/missing.wav: reading the input: No such file or directory\n");
}
#endif

// A name that is not UTF-8 keeps the report one valid document: its bytes come out as
// \udcXX, as vokinfo writes them.
#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST_F(StrictCli, JsonReportOfANameThatIsNotUtf8IsValid) {
  // The bytes FF and FE cannot occur in valid UTF-8. No such file exists, so the name has to
  // appear both among the inputs and in the failure.
  const ToolRun run = Tool(tmp, "vokencoder", {"--json", "--output-dir", "out", "in/\xff\xfe.wav"});
  EXPECT_EQ(run.status, 1);
  Put(tmp / "report.json", run.out);
  Put(tmp / "check.py", R"PY(
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert doc["inputs"] == ["in/\udcff\udcfe.wav"], doc["inputs"]
assert doc["failures"][0]["input"] == "in/\udcff\udcfe.wav", doc["failures"]
print("ok")
)PY");
  const std::string command = "python3 " + Quote(tmp / "check.py") + " " + Quote(tmp / "report.json") + " > " +
                              Quote(tmp / "py.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << Slurp(tmp / "py.txt") << "\n" << run.out;
}
#endif

// One line per failure naming the file, the step and the system's reason; the libraries'
// coded lines only with --verbose.
TEST_F(StrictCli, FailureLinesNameTheFileTheStepAndTheReason) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // Passed to the launcher as the file size limit; 0 is used by the rows that do not test a full
    // disk. 3000 is far below the 17356 bytes of speech.vok, so the write breaks off partway.
    int64_t fileSizeLimit;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"missing file",
       {"--output-dir=out", "in/none.wav"},
       0,
       "vokencoder: failed in/none.wav: reading the input: No such file or directory"},
      {"missing folder",
       {"--output-dir=out", "in/nodir/speech.wav"},
       0,
       "vokencoder: failed in/nodir/speech.wav: reading the input: No such file or directory"},
      {"missing output folder",
       {"in/speech.wav", "--output=gone/deeper/x.vok"},
       0,
       "vokencoder: failed in/speech.wav: writing gone/deeper/x.vok: No such file or directory"},
      {"full disk, VOK",
       {"--output-dir=out", "in/speech.wav"},
       3000,
       "vokencoder: failed in/speech.wav: writing out/speech.vok: File too large"},
      {"full disk, VEM",
       {"--vem", "--output-dir=out", "in/speech.wav"},
       3000,
       "vokencoder: failed in/speech.wav: writing out/speech.vem: File too large"},
      {"not mono",
       {"--vem", "--output-dir=out", "in/music_loop.wav"},
       0,
       "vokencoder: skipped in/music_loop.wav: encoding: VEM Format is MONO only. Skip STEREO files."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both passes expect the same last line; --verbose may only add lines ahead of it.
    for (bool verbose : {false, true}) {
      std::vector<std::string> args = row.args;
      if (verbose) args.insert(args.begin(), "--verbose");
      // Launched through ToolProcess directly so that the file size limit can be set for the run.
      qeltest::ToolProcess launch{kBin + "vokencoder", tmp.Dir(), args};
      launch.fileSizeLimit = row.fileSizeLimit;
      const qeltest::ToolResult run = qeltest::RunTool(launch);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      const std::vector<std::string> lines = Lines(run.err);
      // Stops before back() would be called on an empty list.
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), row.line) << run.err;
      // Only the plain missing-file and missing-folder rows must show extra lines with --verbose.
      // The size-limit and stereo rows are left open on that point.
      if (!verbose) {
        EXPECT_EQ(lines.size(), 1u) << run.err;
      } else if (row.fileSizeLimit == 0 && std::string(row.name) != "not mono") {
        EXPECT_GT(lines.size(), 1u) << run.err;  // the coded lines come first
      }
    }
  }
}

// Several inputs with an output folder and jobs, a WAV to standard output and a stream
// from standard input: the same bytes as one file at a time.
TEST_F(StrictCli, DecodeSeveralFilesAndThroughPipes) {
  // Everything below reads from enc/, so a failed encoding ends the test here. This run also
  // creates the folder that the --output of the next one needs.
  ASSERT_EQ(Tool(tmp, "vokencoder", {"--output-dir=enc", "in/speech.wav", "in/music_loop.wav", "in/chime.aif"}).status,
            0);
  ASSERT_EQ(Tool(tmp, "vokencoder", {"--vem", "--key=secret", "in/speech.wav", "--output=enc/words.vem"}).status, 0);
  fs::create_directories(tmp / "one");
  // Decodes each stream alone, with the output as second operand. These WAV files are the
  // reference for the parallel and piped runs that follow.
  for (const char* stem : {"speech", "music_loop", "chime"}) {
    const ToolRun run = Tool(tmp, "vokencoder",
                             {"--decode", "enc/" + std::string(stem) + ".vok", "one/" + std::string(stem) + ".wav"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The key is given once for the whole line, though only words.vem was encoded with one; the
  // three VOK files must still match their references.
  ToolRun run = Tool(tmp, "vokencoder",
                     {"--decode", "-j2", "--output-dir", "many", "enc/speech.vok", "enc/music_loop.vok",
                      "enc/chime.vok", "enc/words.vem", "--key=secret"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 4u) << run.out;
  EXPECT_NE(run.out.find("enc/chime.vok -> many/chime.wav ("), std::string::npos) << run.out;
  for (const char* stem : {"speech", "music_loop", "chime"}) {
    EXPECT_TRUE(Slurp(tmp / ("many/" + std::string(stem) + ".wav")) ==
                Slurp(tmp / ("one/" + std::string(stem) + ".wav")))
        << stem;
  }
  // words.vem was not decoded alone above, so it is measured against the source recording instead.
  EXPECT_EQ(Frames(tmp / "many/words.wav"), Frames(kExamples + "speech.wav"));
  // To standard output, from standard input, and both.
  run = Tool(tmp, "vokencoder", {"--decode", "enc/music_loop.vok", "-"}, "> out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Slurp(tmp / "out.wav") == Slurp(tmp / "one/music_loop.wav"));
  // Standard output carries the WAV bytes here, so the line about the result must move to standard
  // error or it would corrupt them.
  EXPECT_NE(run.err.find("enc/music_loop.vok -> standard output ("), std::string::npos) << run.err;
  run = Tool(tmp, "vokencoder", {"--decode", "-", "--output=in.wav"}, "< enc/chime.vok > said.txt");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Slurp(tmp / "in.wav") == Slurp(tmp / "one/chime.wav"));
  // With no output named, a stream read from standard input is written to standard output.
  run = Tool(tmp, "vokencoder", {"--decode", "--key=secret", "-"}, "< enc/words.vem > piped.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Slurp(tmp / "piped.wav") == Slurp(tmp / "many/words.wav"));
  // Two inputs that would write one output.
  run = Tool(tmp, "vokencoder", {"--decode", "enc/speech.vok", "other/speech.vem", "--output-dir=x"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("enc/speech.vok and other/speech.vem would both write x/speech.wav"), std::string::npos)
      << run.err;
  // Standard input is read once and standard output takes one stream; a missing input
  // names the reason.
  run = Tool(tmp, "vokencoder", {"--decode", "-", "-", "--output-dir=x"});
  EXPECT_EQ(run.status, 2) << run.err;
  run = Tool(tmp, "vokencoder", {"--decode", "enc/chime.vok", "enc/speech.vok", "--output=-"});
  EXPECT_EQ(run.status, 2) << run.err;
  // The command line itself is valid, so a missing input is a failure of the run with status 1,
  // not a usage error.
  run = Tool(tmp, "vokencoder", {"--decode", "enc/none.vok", "--output-dir=x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vokencoder: cannot decode enc/none.vok: reading the input: No such file or directory"),
            std::string::npos)
      << run.err;
  run = Tool(tmp, "vokencoder", {"--help"});
  // Pins two warnings that the help text has to keep; rewording them there means changing them
  // here.
  EXPECT_NE(run.out.find("A wrong keycode cannot be detected from the stream"), std::string::npos);
  EXPECT_NE(run.out.find("not an atomic replace"), std::string::npos);
}

}  // namespace
}  // namespace enc_test
