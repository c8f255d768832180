// vokencoder under bad input, faults and signals, run as a user runs it: the exit status,
// the message on standard error naming the file, and what is left in the output folder
// (old outputs unchanged where the run failed, never a temporary file).

#include <gtest/gtest.h>

#include "support/test_system.h"  // before the system headers it chooses
#if QEL_TEST_POSIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "encoder/fakes.h"
#include "encoder/tool_run.h"
#include "platform/endian.h"
#include "support/tool_process.h"

namespace enc_test {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(QEL_EXAMPLES_DIR) + "/";
const std::string kTool = std::string(QEL_BIN_DIR) + "/vokencoder";
constexpr int64_t kSpeechFrames = 30724;  // examples/speech.wav, mono

using ToolRun = qeltest::ToolResult;

// vokencoder in `dir`; a signal goes out once the first file is being encoded.
qeltest::ToolProcess Launch(const std::string& dir, std::vector<std::string> args) {
  qeltest::ToolProcess p{kTool, dir, std::move(args)};
  p.signalAfter = "Encoding... ";
  return p;
}

using qeltest::RunTool;

using enc_test::Slurp;
using enc_test::Put;

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A 16-bit PCM WAV of a sine, long enough that an encode is still running when a test
// reacts to its first progress line.
[[maybe_unused]] void WriteSineWav(const std::string& path, int channels, int64_t frames) {
  std::string bytes(44 + static_cast<size_t>(frames * channels * 2), '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
  std::memcpy(p, "RIFF", 4);
  qel::StoreLe32(p + 4, 36 + dataBytes);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  qel::StoreLe32(p + 16, 16);
  qel::StoreLe16(p + 20, 1);
  qel::StoreLe16(p + 22, static_cast<uint16_t>(channels));
  qel::StoreLe32(p + 24, 44100);
  qel::StoreLe32(p + 28, static_cast<uint32_t>(44100 * channels * 2));
  qel::StoreLe16(p + 32, static_cast<uint16_t>(channels * 2));
  qel::StoreLe16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  qel::StoreLe32(p + 40, dataBytes);
  for (int64_t i = 0; i < frames * channels; ++i) {
    const auto sample = static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i) * 0.05));
    qel::StoreLe16(p + 44 + i * 2, static_cast<uint16_t>(sample));
  }
  Put(path, bytes);
}

class CliFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "in");
    fs::copy_file(kExamples + "speech.wav", tmp / "in/speech.wav");
    Put(tmp / "out/speech.vok", "old vok");
    Put(tmp / "out/speech.vem", "old vem");
  }
  ToolRun Encoder(std::vector<std::string> args) { return RunTool(Launch(tmp.Dir(), std::move(args))); }
  // The old outputs as they were and nothing else.
  void ExpectOutputsUntouched() {
    EXPECT_EQ(Listing(tmp / "out"), (std::set<std::string>{"speech.vem", "speech.vok"}));
    EXPECT_EQ(Slurp(tmp / "out/speech.vok"), "old vok");
    EXPECT_EQ(Slurp(tmp / "out/speech.vem"), "old vem");
  }
  TempDir tmp;
};

TEST_F(CliFaults, RefusedOptionsAndPatternFilesStopTheJobBeforeAnythingIsWritten) {
  Put(tmp / "junk.bap", "1\r\n2\r\nx\r\n");
  Put(tmp / "empty.bap", "");
  fs::create_directories(tmp / "folder.bap");
  const std::string keyRule = "Please specify the length of keycode between 3 - 255.";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {{"-key=ab"}, 2, "vokencoder: -key: " + keyRule},
      {{"-vem", "-key=ab"}, 2, "vokencoder: -key: " + keyRule},
      {{"-key=" + std::string(256, 'k')}, 2, "vokencoder: -key: " + keyRule},
      {{"-vem", "-key=" + std::string(256, 'k')}, 2, "vokencoder: -key: " + keyRule},
      {{"-lps=-100", "-lpe=-5"}, 2, "vokencoder: -lps: \"-100\" is not a sample number"},
      {{"-lps=0", "-lpe=-5"}, 2, "vokencoder: -lpe: \"-5\" is not a sample number"},
      {{"-lps=abc"}, 2, "vokencoder: -lps: \"abc\" is not a sample number"},
      {{"-zzz"}, 2, "vokencoder: unknown option -zzz"},
      {{"-vem", "-bap=missing.bap"}, 1, "missing.bap is not found."},
      {{"-vem", "-bap=junk.bap"}, 1, "junk.bap is not a bit allocation pattern file"},
      {{"-vem", "-bap=empty.bap"}, 1, "empty.bap is not a bit allocation pattern file"},
      {{"-vem", "-bap=folder.bap"}, 1, "folder.bap is not a regular file"},
      {{"-odir="}, 2, "vokencoder: no output folder"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"in/speech.wav"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    if (row.args.back() != "-odir=") args.push_back("-odir=out");
    const ToolRun run = Encoder(args);
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    ExpectOutputsUntouched();
  }
}

TEST_F(CliFaults, KeyAndLoopLimitsAreRuledAtTheirEdges) {
  // Edges that hold encode; one sample past the file fails that row only.
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {{"-key=abc"}, 0, ""},
      {{"-vem", "-key=" + std::string(255, 'k')}, 0, ""},
      {{"-lps=0", "-lpe=" + std::to_string(kSpeechFrames)}, 0, ""},
      {{"-lps=0", "-lpe=" + std::to_string(kSpeechFrames + 1)}, 1,
       "The loop end is past the end of the file.\n\"" + (tmp / "in/speech.wav") + "\""},
  };
  for (const Row& row : rows) {
    Put(tmp / "out/speech.vok", "old vok");
    Put(tmp / "out/speech.vem", "old vem");
    std::vector<std::string> args = {"in/speech.wav"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("-odir=out");
    SCOPED_TRACE(args[1] + " " + args[2]);
    const ToolRun run = Encoder(args);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.status == 0) {
      const bool vem = row.args.front() == "-vem";
      EXPECT_NE(Slurp(tmp / (vem ? "out/speech.vem" : "out/speech.vok")), vem ? "old vem" : "old vok");
      EXPECT_EQ(Listing(tmp / "out").size(), 2u);
    } else {
      EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("vokencoder: failed " + (tmp / "in/speech.wav")), std::string::npos) << run.err;
      ExpectOutputsUntouched();
    }
  }
}

TEST_F(CliFaults, EveryRowNotEncodedIsNamedAndTheRestAreEncoded) {
  // Newest first: chime, broken, notes.txt (never a row), speech. The broken row no longer
  // hides the speech row after it.
  Put(tmp / "in/broken.wav", "RIFF\x10\0\0\0WAVEjunkjunk");
  fs::copy_file(kExamples + "chime.aif", tmp / "in/chime.aif");
  const ToolRun run = Encoder({"in/speech.wav", "notes.txt", "in/broken.wav", "in/chime.aif", "-odir=out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vokencoder: notes.txt: not a WAV or AIFF file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("vokencoder: failed " + (tmp / "in/broken.wav")), std::string::npos) << run.err;
  EXPECT_EQ(Listing(tmp / "out"), (std::set<std::string>{"chime.vok", "speech.vem", "speech.vok"}));
  EXPECT_NE(Slurp(tmp / "out/speech.vok"), "old vok");
}

TEST_F(CliFaults, AnOutputWrittenEarlierInTheJobIsNeverReplaced) {
  Put(tmp / "a/same.wav", Slurp(kExamples + "speech.wav"));
  Put(tmp / "b/same.wav", Slurp(kExamples + "music_loop.wav"));
  ASSERT_EQ(Encoder({"b/same.wav", "-odir=alone"}).status, 0);
  // Newest first: b/same.wav is encoded, then a/same.wav would write the same name.
  const ToolRun run = Encoder({"a/same.wav", "b/same.wav", "-odir=out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\"out/same.vok\" was written earlier in this job; it is not replaced."),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("vokencoder: failed " + (tmp / "a/same.wav")), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(tmp / "out/same.vok"), Slurp(tmp / "alone/same.vok"));
  EXPECT_EQ(Listing(tmp / "out"), (std::set<std::string>{"same.vok", "speech.vem", "speech.vok"}));
}

TEST_F(CliFaults, AFullDiskBlamesTheOutputWithTheSystemsReason) {
  // The file-size limit stands in for a full disk: writes past it fail with EFBIG.
  for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"-vem"}}) {
    std::vector<std::string> args = {"in/speech.wav"};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back("-odir=out");  // effective only as the last argument
    SCOPED_TRACE(format.empty() ? "VOK" : "VEM");
    qeltest::ToolProcess launch = Launch(tmp.Dir(), args);
    launch.fileSizeLimit = 3000;
    const ToolRun run = RunTool(launch);
    const std::string output = format.empty() ? "out/speech.vok" : "out/speech.vem";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Please check the audio file."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vokencoder: failed " + (tmp / "in/speech.wav")), std::string::npos) << run.err;
    ExpectOutputsUntouched();
  }
}

#if QEL_TEST_POSIX  // POSIX only: signals
TEST_F(CliFaults, StopSignalsAbandonTheOutputAndExitWithTheirStatus) {
  // Ten minutes: the rows must still be running when the signal lands, however late the
  // test process gets the processor after the progress text.
  WriteSineWav(tmp / "in/long.wav", 2, 44100 * 600);
  // More rows than one: a signal that lands after the first row still stops the job.
  for (const char* name : {"long2.wav", "long3.wav"}) fs::create_hard_link(tmp / "in/long.wav", tmp / ("in/" + std::string(name)));
  Put(tmp / "out/long.vok", "old long");
  ::chmod((tmp / "out/long.vok").c_str(), 0444);
  const struct {
    int signal;
    int status;
  } rows[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    qeltest::ToolProcess launch = Launch(tmp.Dir(), {"in/long3.wav", "in/long2.wav", "in/long.wav", "-odir=out", "--progress"});
    launch.signal = row.signal;
    const ToolRun run = RunTool(launch);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find("vokencoder: not encoded (stopped) " + (tmp / "in/long3.wav")), std::string::npos)
        << run.err;
    EXPECT_EQ(Slurp(tmp / "out/long.vok"), "old long");
    struct stat info {};
    ASSERT_EQ(::stat((tmp / "out/long.vok").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);  // a read-only old output keeps its mode
    EXPECT_EQ(Listing(tmp / "out"), (std::set<std::string>{"long.vok", "speech.vem", "speech.vok"}));
  }
}
#endif

TEST_F(CliFaults, AReadOnlyOutputKeepsItsModeWhenTheEncodeFails) {
  Put(tmp / "in/broken.wav", "RIFF\x10\0\0\0WAVEjunkjunk");
  Put(tmp / "out/broken.vok", "old broken");
  ::chmod((tmp / "out/broken.vok").c_str(), 0444);
  const ToolRun run = Encoder({"in/broken.wav", "-odir=out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vokencoder: failed " + (tmp / "in/broken.wav")), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(tmp / "out/broken.vok"), "old broken");
  struct stat info {};
  ASSERT_EQ(::stat((tmp / "out/broken.vok").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
}

TEST_F(CliFaults, AClosedOutputPipeIsAWriteErrorWithAMessage) {
  qeltest::ToolProcess launch = Launch(tmp.Dir(), {"in/speech.wav", "-odir=out"});
  launch.closedStdout = true;
  const ToolRun run = RunTool(launch);  // exits, never killed by SIGPIPE
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vokencoder: cannot write to standard output: Broken pipe"), std::string::npos) << run.err;
  for (const std::string& name : Listing(tmp / "out")) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(CliFaults, ProgressGoesToStandardErrorOnlyWhenAsked) {
  // Off a terminal there is no progress unless --progress asks for it, and then as whole
  // lines on standard error: never "\r" in a log.
  ToolRun run = Encoder({"in/speech.wav", "-odir=out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ((run.out + run.err).find("Encoding... "), std::string::npos);
  EXPECT_NE(run.out.find("Filename    : "), std::string::npos);  // the report stays
  run = Encoder({"in/speech.wav", "-odir=out", "--progress"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Encoding... 100%\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Encoding... "), std::string::npos);
  EXPECT_EQ((run.out + run.err).find('\r'), std::string::npos);
}

}  // namespace
}  // namespace enc_test
