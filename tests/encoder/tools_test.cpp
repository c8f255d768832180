// The real engine and the command-line tools on the example files.

#include <sys/stat.h>

#include "support/test_system.h"
#if QEL_TEST_POSIX
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "apps/encoder/real_engine.h"
#include "apps/encoder/stream_info.h"
#include "apps/encoder/vem_run.h"
#include "audiofile/brok.h"
#include "encoder/fakes.h"
#include "encoder/tool_run.h"

namespace enc_test {
namespace {

// Runs vokencoder and vokinfo as separate processes on the example recordings and checks exit
// status, printed text and written files, then calls VemEncodeFile and VemDecodeFile directly
// through the VemRunTest fixture. Each test owns a TempDir, and Tool runs inside it, so outputs
// given without a folder land there and vanish from the view of other tests. Lengths are compared
// through Frames, which counts sample frames with the BROK reader, while encoded headers are read
// back with ReadStreamInfo. A few POSIX tests build their own shell command instead of using Tool,
// because they need background jobs or environment prefixes.
const std::string kExamples = std::string(QEL_EXAMPLES_DIR) + "/";

TEST(Tools, EncodesTheExamplesAndDecodesThemBackToTheirLength) {
  TempDir tmp;
  const std::vector<std::string> inputs = {"music_loop.wav", "speech.wav", "chime.aif"};
  std::vector<std::string> args;
  for (const auto& name : inputs) args.push_back(kExamples + name);
  args.push_back("-odir=" + (tmp / "vok"));
  ToolRun run = Tool(tmp, "vokencoder", args);
  // Fatal, because the rest of the test reads the files this run should have written; the message
  // shows the tool's own standard error.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Filename    : "), std::string::npos);
  // Newest target first: the AIFF file is encoded first.
  EXPECT_LT(run.out.find("chime.aif"), run.out.find("music_loop.wav"));

  // Only speech.wav goes through -vem: it is mono, and the format takes no stereo input such as
  // music_loop.wav.
  run = Tool(tmp, "vokencoder", {kExamples + "speech.wav", "-vem", "-odir=" + (tmp / "vem")});
  ASSERT_EQ(run.status, 0) << run.err;

  for (const auto& name : inputs) {
    // The output keeps the input's name up to the dot: chime.aif gives the stem chime, so
    // vok/chime.vok is expected and is decoded to chime.wav.
    const std::string stem = name.substr(0, name.find('.'));
    const std::string vok = tmp / ("vok/" + stem + ".vok");
    // Checking the header before decoding separates a bad encode from a bad decode when the test
    // fails.
    const StreamInfo info = ReadStreamInfo(vok);
    ASSERT_TRUE(info.valid) << vok;
    run = Tool(tmp, "vokencoder", {"--decode", vok, tmp / (stem + ".wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Frames(tmp / (stem + ".wav")), Frames(kExamples + name)) << name;
  }
  // The output name ends in .aif here, so the decoder has to write an AIFF container, whose first
  // four bytes are FORM, instead of the WAV written in the loop above.
  run = Tool(tmp, "vokencoder", {"--decode", tmp / "vem/speech.vem", tmp / "speech_vem.aif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(tmp / "speech_vem.aif").substr(0, 4), "FORM");
  EXPECT_EQ(Frames(tmp / "speech_vem.aif"), Frames(kExamples + "speech.wav"));
}

TEST(Tools, MissingInputFailsAndNamesTheFile) {
  TempDir tmp;
  const ToolRun run = Tool(tmp, "vokencoder", {tmp / "missing.wav"});
  EXPECT_NE(run.status, 0);
  // The heading, the advice and the full path are matched as one string, so their order and line
  // breaks are part of what the test fixes.
  EXPECT_NE(run.err.find("Error!\nPlease check the audio file.\n" + (tmp / "missing.wav")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("E2006110802 : Can not open file."), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing.vok"));
}

TEST(Tools, UsageHelpAndNothingToDo) {
  TempDir tmp;
  ToolRun run = Tool(tmp, "vokencoder", {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("-odir"), std::string::npos);
  // An option without any input file is an error with a message, whereas the empty command line
  // below must give exactly status 2.
  run = Tool(tmp, "vokencoder", {"-vem"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Please enter encoding items."), std::string::npos);
  run = Tool(tmp, "vokencoder", {});
  EXPECT_EQ(run.status, 2);
}

TEST(Tools, StereoFileWithVemIsSkippedWithAReason) {
  TempDir tmp;
  // One refused file must not cancel the other: speech.vem is still written, yet the exit status
  // is 1 so that a calling script notices the skipped file.
  const ToolRun run = Tool(tmp, "vokencoder", {kExamples + "music_loop.wav", kExamples + "speech.wav", "-vem"});
  EXPECT_EQ(run.status, 1);
  // The inputs lie in the examples folder, but without -odir the output appears in the folder the
  // tool was run from.
  EXPECT_TRUE(std::filesystem::exists(tmp / "speech.vem"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "music_loop.vem"));
  EXPECT_NE(run.err.find("VEM Format is MONO only.\nSkip STEREO files."), std::string::npos);
  EXPECT_NE(run.err.find("Input file is Mono only."), std::string::npos);
}

TEST(Tools, PathWithASpaceIsOneArgument) {
  TempDir tmp;
  std::filesystem::copy_file(kExamples + "speech.wav", tmp / "my speech.wav");
  // Tool quotes each argument for the shell. Unquoted, this path would arrive as two names, and
  // neither would exist.
  const ToolRun run = Tool(tmp, "vokencoder", {tmp / "my speech.wav", "-vem"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(tmp / "my speech.vem"));
}

#if QEL_TEST_POSIX  // POSIX only: the shell's background jobs
TEST(Tools, TwoToolsStartedTogetherBothFinish) {
  TempDir tmp;
  const std::string tool = Quote(kBin + "vokencoder");
  const std::string input = Quote(kExamples + "speech.wav");
  // The jobs and both waits sit in the same parentheses because a shell can wait only for its own
  // children. $! saves each job's process id right after it starts, and wait returns that job's
  // status, so one tool failing with 1 gives 1 + 0 = 1. The output folders differ, so the two runs
  // share the input but not the output path.
  const std::string command = "cd " + Quote(tmp.Dir()) + " && (" + tool + " " + input + " -vem -odir=a >a.log 2>&1 & p1=$!; " +
                              tool + " " + input + " -vem -odir=b >b.log 2>&1 & p2=$!; wait $p1; r1=$?; wait $p2; r2=$?; " +
                              "exit $((r1 + r2)))";
  const int raw = std::system(("bash -c " + Quote(command)).c_str());
  // WEXITSTATUS has a meaning only when the shell ended normally, so this check has to come first.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << Slurp(tmp / "a.log") << Slurp(tmp / "b.log");
  EXPECT_EQ(Slurp(tmp / "a/speech.vem"), Slurp(tmp / "b/speech.vem"));
  // Slurp returns an empty string for a file it can't open, so two missing outputs would compare
  // equal above; the size check rules that out.
  EXPECT_GT(Slurp(tmp / "a/speech.vem").size(), 36u);
}
#endif

// The tool's output depends on its command line alone: a settings file beside the tool or
// in the settings folder changes nothing and is never written; --settings reads one.
#if QEL_TEST_POSIX  // POSIX only: the shell's environment prefixes and the XDG folders
TEST(Tools, SettingsFilesAreReadOnlyWhenNamedAndNeverWritten) {
  TempDir tmp;
  // A private copy of the tool, so the settings file beside it is this test's own.
  std::filesystem::create_directory(tmp / "bin");
  std::filesystem::copy_file(kBin + "vokencoder", tmp / "bin/vokencoder");
  // These values would show if the file were read: DC mode turns the encoding type from 0x11 into
  // 0x10, and keeping what follows the loop end makes chime.vok longer.
  const std::string dcOn = "oldkey\n1\n1\n1\n[EOF]\n";  // hidden, DC-compatible, keep after the loop end
  const std::string input = Quote(kExamples + "speech.wav");
  const std::string loop = Quote(kExamples + "chime.aif");
  struct Setup {
    const char* name;
    bool beside;
    bool inConfig;
  };
  // The row without any settings file must stay first, since its outputs become the reference for
  // the other three.
  const Setup setups[] = {
      {"none", false, false}, {"beside", true, false}, {"config", false, true}, {"both", true, true}};
  std::string firstVem;
  std::string firstVok;
  std::string firstOut;
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    const std::string out = tmp / (std::string("out-") + s.name);
    std::filesystem::create_directories(out);
    // Clears what the previous row left, so only the files this row asks for are present when the
    // tool starts.
    std::filesystem::remove_all(tmp / "cfg");
    std::filesystem::remove(tmp / "bin/VokEncoder.ini");
    if (s.beside) Put(tmp / "bin/VokEncoder.ini", dcOn);
    if (s.inConfig) Put(tmp / "cfg/VokEncoder/VokEncoder.ini", dcOn);
    // Both variables point into the scratch folder, which keeps the user's real settings out of
    // the test. The home folder is never created here, so finding it afterwards would mean the
    // tool wrote there. The prefix applies to a single command, so it is part of the tool string
    // that is used twice below.
    const std::string env = "XDG_CONFIG_HOME=" + Quote(tmp / "cfg") + " HOME=" + Quote(tmp / "home") + " ";
    const std::string tool = env + Quote(tmp / "bin/vokencoder") + " ";
    const std::string command = "cd " + Quote(out) + " && " + tool + input + " -vem -key=newkey >vem.txt 2>&1 && " +
                                tool + loop + " -lpauto >vok.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(out + "/vem.txt") << Slurp(out + "/vok.txt");
    const std::string vem = Slurp(out + "/speech.vem");
    const std::string vok = Slurp(out + "/chime.vok");
    std::string said = Slurp(out + "/vem.txt") + Slurp(out + "/vok.txt");
    // Each row has its own output folder, so its path is replaced by OUT before the reports are
    // compared. The loop ends because the replacement does not contain the path.
    for (size_t at; (at = said.find(out)) != std::string::npos;) said.replace(at, out.size(), "OUT");
    if (firstVem.empty()) {
      firstVem = vem;
      firstVok = vok;
      firstOut = said;
      EXPECT_EQ(ReadStreamInfo(out + "/speech.vem").encodingType, 0x11);  // the default: not DC-compatible
    }
    EXPECT_EQ(vem, firstVem);
    EXPECT_EQ(vok, firstVok);
    EXPECT_EQ(said, firstOut);  // the hidden flag does not hide the report either
    // Nothing written anywhere: no file beside the tool, no settings folder, the old file as it was.
    EXPECT_EQ(std::filesystem::exists(tmp / "bin/VokEncoder.ini"), s.beside);
    if (s.beside) {
      EXPECT_EQ(Slurp(tmp / "bin/VokEncoder.ini"), dcOn);
    }
    EXPECT_EQ(std::filesystem::exists(tmp / "cfg"), s.inConfig);
    if (s.inConfig) {
      EXPECT_EQ(Slurp(tmp / "cfg/VokEncoder/VokEncoder.ini"), dcOn);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "home"));
  }
  // --settings reads the named file: its DC mode and keep-after-the-loop-end reach the
  // outputs (the keycode does not), and it is left as it was.
  Put(tmp / "mine.ini", dcOn);
  // The last row left a file beside the tool. Removing it makes the named file the one under test
  // and lets the final check detect a newly created one.
  std::filesystem::remove(tmp / "bin/VokEncoder.ini");
  const std::string out = tmp / "named";
  std::filesystem::create_directories(out);
  // The two commands use both spellings of the option, with the path as a separate argument and
  // after an equals sign, and the long forms --vem and --loop=auto.
  const std::string command = "cd " + Quote(out) + " && " + Quote(tmp / "bin/vokencoder") + " --settings " +
                              Quote(tmp / "mine.ini") + " --vem " + input + " >/dev/null 2>&1 && " +
                              Quote(tmp / "bin/vokencoder") + " --settings=" + Quote(tmp / "mine.ini") +
                              " --loop=auto " + loop + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const StreamInfo vem = ReadStreamInfo(out + "/speech.vem");
  EXPECT_EQ(vem.encodingType, 0x10);
  // No key is given on the command line, so a scrambled stream would mean that oldkey had been
  // taken from the settings file.
  EXPECT_FALSE(vem.scrambled);
  const StreamInfo vok = ReadStreamInfo(out + "/chime.vok");
  // Without the inserted samples, the total equals the whole source, so nothing after the loop end
  // was cut.
  EXPECT_EQ(vok.totalSamples - vok.insertSamples, static_cast<uint32_t>(Frames(kExamples + "chime.aif")));
  // A loop end above zero shows that the reference run did find the loop, so its smaller total
  // below comes from cutting there.
  EXPECT_GT(ReadStreamInfo(tmp / "out-none/chime.vok").loopEndSample, 0u);
  EXPECT_LT(ReadStreamInfo(tmp / "out-none/chime.vok").totalSamples, vok.totalSamples);  // cut by default
  EXPECT_EQ(Slurp(tmp / "mine.ini"), dcOn);
  EXPECT_FALSE(std::filesystem::exists(tmp / "bin/VokEncoder.ini"));
}
#endif

TEST(Tools, InfoShowsAcceptedFilesAndRefusals) {
  TempDir tmp;
  ToolRun run = Tool(tmp, "vokinfo", {"--json", kExamples + "music_loop.wav", kExamples + "chime.aif"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Matched as one string, so key order and number format count too: 44100 frames at 22050 Hz must
  // print as 2.000.
  EXPECT_NE(run.out.find("\"rate\":22050,\"channels\":2,\"frames\":44100,\"duration\":2.000,\"loop\":{\"start\":2205,"
                         "\"end\":44100},\"messages\":[],\"bits\":16,\"markers\":[],\"samplerLoops\":[{\"start\":2205,"
                         "\"end\":44100}]"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"loop\":{\"start\":1600,\"end\":12800}"), std::string::npos) << run.out;
  // rfind with position 0 can match only at the start of the text, so this tests a prefix.
  EXPECT_EQ(run.out.rfind("[\n{\"file\":", 0), 0u) << run.out;
  // The file starts with RIFX where the other WAV files here have RIFF, and it stops right after
  // the format chunk's name.
  std::ofstream(tmp / "bad.wav") << "RIFX0000WAVEfmt ";
  run = Tool(tmp, "vokinfo", {tmp / "bad.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("E2006110883 : Can not confirm the file identifier."), std::string::npos) << run.out;
}

// A FIFO given as an input is refused at once by every tool that reads inputs, naming it;
// an existing output stays as it was.
#if QEL_TEST_POSIX  // POSIX only: a FIFO
TEST(Tools, FifoInputsAreRefusedAtOnce) {
  TempDir tmp;
  const std::string fifo = tmp / "pipe.wav";
  // Opening a FIFO for reading normally blocks until a writer opens it, and none does here. A tool
  // therefore has to look at the file type before it opens the path; otherwise Tool's time limit
  // ends it with status 124.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(tmp / "out.wav") << "old";
  struct Row {
    const char* tool;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"vokinfo", {fifo}},
      {"vokinfo", {"--json", fifo}},
      {"vokencoder", {fifo, "-odir=" + tmp.Dir()}},
      {"vokencoder", {"--decode", fifo, tmp / "out.wav"}},
  };
  for (const Row& r : rows) {
    const ToolRun run = Tool(tmp, r.tool, r.args);
    EXPECT_EQ(run.status, 1) << r.tool << " (124: it hung)\n" << run.out << run.err;
    // Both streams are searched together because the rows cover two tools and several modes, and
    // the test does not fix which stream carries the message.
    EXPECT_NE((run.out + run.err).find(fifo + " is not a regular file"), std::string::npos) << r.tool << "\n" << run.out << run.err;
  }
  EXPECT_EQ(Slurp(tmp / "out.wav"), "old");
}
#endif

// Fixture for calling the encoder in-process: messages collects what it reports, and a test sets
// stop to ask for an early end.
struct VemRunTest : ::testing::Test {
  TempDir tmp;
  std::vector<std::string> messages;
  std::atomic<bool> stop{false};
  // The first callback ignores its number, the second stores each message in order, and the third
  // reads stop at the time it is called, so a change made after construction still takes effect.
  VemRunHooks hooks{[](int) {}, [this](const std::string& m) { messages.push_back(m); }, [this] { return stop.load(); }};
};

TEST_F(VemRunTest, RefusalsLeaveAnExistingOutputUntouched) {
  std::ofstream(tmp / "out.vem") << "old";
  VemRun run;
  run.pattern = PresetPattern(0);
  run.output = tmp / "out.vem";
  run.input = kExamples + "music_loop.wav";
  EXPECT_EQ(VemEncodeFile(run, hooks), -1);
  run.input = tmp / "none.wav";
  EXPECT_EQ(VemEncodeFile(run, hooks), -1);
  // Compared before the stopped run below, so the list holds exactly one message for each of the
  // two refusals, in call order.
  EXPECT_EQ(messages, (std::vector<std::string>{"Input file is Mono only.", "Can't open a file.(" + (tmp / "none.wav") + ")"}));
  EXPECT_EQ(Slurp(tmp / "out.vem"), "old");
  // Set before the call, so the callback answers true from the first time it is asked.
  stop = true;  // a stopped run leaves no partial file either
  run.input = kExamples + "speech.wav";
  EXPECT_EQ(VemEncodeFile(run, hooks), -1);
  EXPECT_EQ(Slurp(tmp / "out.vem"), "old");
  // Counts the entries in the folder: out.vem alone gives 1, so a leftover temporary file would
  // make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Dir()), {}), 1);
}

TEST_F(VemRunTest, KeycodeAndDcModeReachTheHeader) {
  VemRun run;
  run.pattern = PresetPattern(3);
  run.input = kExamples + "speech.wav";
  run.output = tmp / "k.vem";
  run.keycode = "secret";
  run.dcCompatible = true;
  const int64_t size = VemEncodeFile(run, hooks);
  ASSERT_GT(size, 0);
  // The return value is the size of the finished file in bytes, not a sample count; failures
  // return -1, as the test above shows.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(tmp / "k.vem")), size);
  const StreamInfo info = ReadStreamInfo(tmp / "k.vem");
  EXPECT_TRUE(info.vem);
  EXPECT_TRUE(info.scrambled);
  // 0x10 marks the DC-compatible mode; the default is 0x11.
  EXPECT_EQ(info.encodingType, 0x10);
  EXPECT_EQ(info.totalSamples, static_cast<uint32_t>(Frames(kExamples + "speech.wav")));
  // Decoding with the keycode gives the full length back.
  EXPECT_GT(VemDecodeFile(tmp / "k.vem", tmp / "k.wav", "secret", hooks), 44);
  EXPECT_EQ(Frames(tmp / "k.wav"), Frames(kExamples + "speech.wav"));
}

}  // namespace
}  // namespace enc_test

