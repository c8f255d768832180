// vokencoder -jN against -j1 on one batch: the same outputs byte for byte, the same report
// and messages in the same order, the same exit status; and a stop while several rows are
// in flight leaves every old output as it was.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "audiofile/brok.h"
#include "encoder/fakes.h"
#include "encoder/tool_run.h"
#include "support/tool_process.h"

namespace enc_test {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(QEL_EXAMPLES_DIR) + "/";
const std::string kTool = std::string(QEL_BIN_DIR) + "/vokencoder";

using enc_test::Slurp;
using enc_test::Put;

// Every file of a folder with its bytes (temporary files included, so none may be left).
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = Slurp(entry.path().string());
  return files;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ParallelJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mono speech, a stereo loop, an AIFF; a copy of speech under a second folder that
    // writes the same output name; a file the reader refuses; a file with a loop end past
    // its end.
    fs::create_directories(tmp / "in");
    for (const char* name : {"speech.wav", "music_loop.wav", "chime.aif"}) fs::copy_file(kExamples + name, tmp / ("in/" + std::string(name)));
    fs::copy_file(kExamples + "speech.wav", tmp / "in/voice.wav");
    fs::copy_file(kExamples + "music_loop.wav", tmp / "in/loop2.wav");
    Put(tmp / "other/speech.wav", Slurp(kExamples + "music_loop.wav"));
    Put(tmp / "in/broken.wav", std::string("RIFF\x10\0\0\0WAVEjunkjunk", 20));
  }

  // Runs the batch with the given job count into out-<jobs>, an old output already there.
  qeltest::ToolResult Batch(const std::vector<std::string>& batch, int jobs) {
    const std::string out = "out" + std::to_string(jobs);
    Put(tmp / (out + "/voice.vok"), "old voice");
    Put(tmp / (out + "/voice.vem"), "old voice");
    std::vector<std::string> args = batch;
    args.push_back("-j" + std::to_string(jobs));
    args.push_back("-odir=" + out);
    qeltest::ToolResult run = qeltest::RunTool(qeltest::ToolProcess{kTool, tmp.Dir(), args});
    // The output folder's name is the only difference the texts may show.
    run.out = Replace(run.out, out + "/", "OUT/");
    run.err = Replace(run.err, out + "/", "OUT/");
    return run;
  }

  TempDir tmp;
};

TEST_F(ParallelJob, OutputsReportAndStatusMatchOneAtATime) {
  const std::vector<std::vector<std::string>> batches = {
      // VOK: plain and looped rows (the loop text applies to the file named before it and
      // every later one), a refused file, a loop end past the file, two rows of one output.
      {"in/speech.wav", "in/broken.wav", "other/speech.wav", "in/chime.aif", "-lpa", "in/music_loop.wav",
       "-lps=1000", "-lpe=20000", "in/loop2.wav", "-lpe=99999999", "in/voice.wav"},
      // VEM: mono rows encoded, stereo rows skipped (warned once), a looped row (warned
      // once), a refused file, a keycode.
      {"in/speech.wav", "in/music_loop.wav", "in/broken.wav", "in/voice.wav", "-lpa", "in/loop2.wav",
       "in/chime.aif", "-vem", "-key=secret"},
  };
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.back());
    const qeltest::ToolResult one = Batch(batch, 1);
    EXPECT_EQ(one.status, 1) << one.err;
    for (int jobs : {2, 3, 16}) {
      SCOPED_TRACE(jobs);
      const qeltest::ToolResult many = Batch(batch, jobs);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
      EXPECT_EQ(Contents(tmp / ("out" + std::to_string(jobs))), Contents(tmp / "out1"));
      fs::remove_all(tmp / ("out" + std::to_string(jobs)));
    }
    fs::remove_all(tmp / "out1");
  }
}

TEST_F(ParallelJob, JobCountsOutOfRuleAreUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in/speech.wav", "-j0"}, {"in/speech.wav", "-j17"}, {"in/speech.wav", "--jobs=x"},
        {"in/speech.wav", "--jobs"}}) {
    SCOPED_TRACE(args.back());
    const qeltest::ToolResult run = qeltest::RunTool(qeltest::ToolProcess{kTool, tmp.Dir(), args});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Try 'vokencoder --help'"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(tmp / "speech.vok"));
  }
  const qeltest::ToolResult run =
      qeltest::RunTool(qeltest::ToolProcess{kTool, tmp.Dir(), {"in/speech.wav", "--jobs", "2", "-odir=out"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(tmp / "out/speech.vok"));
}

TEST_F(ParallelJob, AStopAbandonsEveryRowInFlight) {
  // Rows long enough that all four are in flight when the signal comes during the first
  // row's progress, even when the test process gets the processor late: none may replace
  // its old output, whichever had finished encoding.
  const int frames = 44100 * 200;
  const std::string longWav = tmp / "long.wav";
  BrokHandle w = BROK_CreateWrite(longWav.c_str(), 44100, 2, 16, frames);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < frames; ++i) BROK_WriteFrame(w, static_cast<int16_t>(i * 37), static_cast<int16_t>(i * 11));
  ASSERT_EQ(BROK_Close(w), 0);
  std::vector<std::string> args;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "long" + std::to_string(i);
    fs::create_hard_link(longWav, tmp / ("in/" + name + ".wav"));
    args.push_back("in/" + name + ".wav");
    Put(tmp / ("out/" + name + ".vok"), "old " + name);
  }
  args.insert(args.end(), {"-j4", "-odir=out", "--progress"});
  qeltest::ToolProcess launch{kTool, tmp.Dir(), args};
  launch.signal = SIGTERM;
  launch.signalAfter = "Encoding... ";
  const qeltest::ToolResult run = qeltest::RunTool(launch);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "long" + std::to_string(i);
    expected[name + ".vok"] = "old " + name;
    EXPECT_NE(run.err.find("vokencoder: not encoded (stopped) " + (tmp / ("in/" + name + ".wav"))), std::string::npos)
        << run.err;
  }
  EXPECT_EQ(Contents(tmp / "out"), expected);  // no temporary file left either
}

}  // namespace
}  // namespace enc_test
