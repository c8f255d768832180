// vunmaker under bad tracks, usage errors and stop signals, run as a user runs it: the exit
// status, the message naming the file, and what is left in the output folder.
#include <gtest/gtest.h>

#include "support/test_system.h"  // before the system headers it chooses
#if QEL_TEST_POSIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "maker/maker_fixtures.h"
#include "support/shell.h"
#include "support/tool_process.h"

namespace {

using makertest::MakeSamples;
using makertest::ReadFile;
using makertest::ScratchDir;
using makertest::WriteWav;

struct MakerRun {
  int status;
  std::string err;
};

MakerRun RunMaker(const ScratchDir& dir, const std::string& args) {
  const std::string cmd = qeltest::ShellTimeLimit() + qeltest::ShellProgram(std::string(QEL_BIN_DIR) + "/vunmaker") +
                          " " + args + " >" + qeltest::ShellNull() + " 2>" + dir.File("stderr.txt");
  const int raw = std::system(cmd.c_str());
  const auto err = ReadFile(dir.File("stderr.txt"));
  std::filesystem::remove(dir.File("stderr.txt"));
  return MakerRun{qeltest::ShellStatus(raw), qeltest::ConsoleText(std::string(err.begin(), err.end()))};
}

const std::vector<uint8_t> kOldBytes = {'o', 'l', 'd'};

void WriteOld(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(kOldBytes.data(), 1, kOldBytes.size(), f);
  std::fclose(f);
}

// Every rate the wave reader accepts (10 Hz to 384 kHz) is made or refused with a message;
// below the block rate (20 Hz) a block holds no sample, which once made the tool spin for ever.
TEST(VunmakerFaults, EveryReadableRateIsMadeOrRefused) {
  ScratchDir dir("rates");
  struct Row {
    uint32_t rate;
    bool made;
  };
  const Row rows[] = {{10, false}, {15, false}, {19, false}, {20, true}, {8000, true}, {192000, true}, {384000, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    const std::string in = dir.File("r" + std::to_string(r.rate) + ".wav");
    WriteWav(in, r.rate, MakeSamples(2, 200, 1));
    const std::string out = dir.File("out.vun");
    WriteOld(out);
    MakerRun run = RunMaker(dir, "-q -o " + out + " " + in);
    EXPECT_NE(run.status, 124) << "hung";
    if (r.made) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(ReadFile(out), kOldBytes);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("This sampling frequency is not available (" + std::to_string(r.rate) + " Hz)."),
                std::string::npos)
          << run.err;
      EXPECT_EQ(ReadFile(out), kOldBytes);
    }
    EXPECT_EQ(dir.TempFiles(), 0);
  }
}

TEST(VunmakerFaults, BadTracksAndUsageErrorsAreRefused) {
  ScratchDir dir("bad");
  WriteWav(dir.File("six.wav"), 44100, MakeSamples(6, 3000, 1));
  WriteWav(dir.File("a.wav"), 44100, MakeSamples(1, 3000, 2));
  std::vector<std::vector<int16_t>> empty(2);
  WriteWav(dir.File("empty.wav"), 44100, empty);
  const std::string out = dir.File("out.vun");
  struct Row {
    const char* what;
    std::string args;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"six channels", "-o " + out + " " + dir.File("a.wav") + " " + dir.File("six.wav"), 1,
       dir.File("six.wav") + " has 6 channels; a track has one or two."},
      {"no samples", "-o " + out + " " + dir.File("empty.wav"), 1,
       "The file has no samples (" + dir.File("empty.wav") + ")."},
      {"unknown option", "--zzz -o " + out + " " + dir.File("a.wav"), 2, "--zzz"},
      {"no tracks", "-o " + out, 2, "tracks is required"},
      {"no output", dir.File("a.wav"), 2, "an output file is needed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WriteOld(out);
    MakerRun run = RunMaker(dir, r.args);
    EXPECT_EQ(run.status, r.status);
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(out), kOldBytes);
    EXPECT_EQ(dir.TempFiles(), 0);
  }
}

// A stop request in the middle of a long run: the job is cancelled, no temporary file is
// left, the old output is untouched and the status is the shell's 128 + signal.
#if QEL_TEST_POSIX  // POSIX only: signals
TEST(VunmakerFaults, StopSignalsCancelCleanly) {
  ScratchDir dir("signals");
  WriteWav(dir.File("long.wav"), 44100, MakeSamples(2, 1500000, 3));
  const std::string out = dir.File("out.vun");
  const std::string tool = std::string(QEL_BIN_DIR) + "/vunmaker";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    WriteOld(out);
    // The first progress line says the encoding runs: the signal then arrives mid-job.
    qeltest::ToolProcess p{tool, "", {"--progress", "-o", out, dir.File("long.wav")}};
    p.signal = signal;
    p.signalAfter = "%";
    const qeltest::ToolResult run = qeltest::RunTool(p);
    const std::string& err = run.err;
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_NE(err.find("Execution was canceled."), std::string::npos) << err;
    EXPECT_EQ(ReadFile(out), kOldBytes);
    EXPECT_EQ(dir.TempFiles(), 0);
  }
}
#endif

}  // namespace
