// The batch job: output naming, overwrite question, failures, stop, console report.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/encoder/text_util.h"
#include "encoder/fakes.h"
#include "support/test_system.h"

namespace enc_test {
namespace {

struct Job : ::testing::Test {
  TempDir tmp;
  FakeEngine engine;
  FakeUi ui;
  EncoderApp app{engine, ui};

  // Outputs land in the same temporary folder as the inputs, so a.wav is encoded to a.vok beside
  // it.
  void SetUp() override { app.SetOutputDirectory(tmp.Dir()); }
  // The content "old" differs from the "encoded" written by the fake engine, so Read can tell a
  // kept file from a replaced one.
  void Touch(const std::string& name) { std::ofstream(tmp / name) << "old"; }
  std::string Read(const std::string& name) {
    std::ifstream in(tmp / name);
    std::string text;
    std::getline(in, text);
    return text;
  }
};

TEST_F(Job, OverwriteAnswers) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    app.OfferTarget(tmp / name);
    // Takes just the first letter of the name, so "a.wav" gives "a.vok", the output that the job
    // will find in its way.
    Touch(std::string(name, 1) + ".vok");
  }
  // Rows d, c, b, a: No keeps d.vok, Yes replaces c.vok, Yes to All covers b and a.
  ui.overwrite = {OverwriteAnswer::No, OverwriteAnswer::Yes, OverwriteAnswer::YesToAll};
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->rows, (std::vector<RowResult>{RowResult::Skipped, RowResult::Encoded, RowResult::Encoded,
                                                  RowResult::Encoded}));
  // Four outputs exist but only three questions are asked: Yes to All on b.vok also settles a.vok.
  EXPECT_EQ(ui.overwriteAsked, (std::vector<std::string>{tmp / "d.vok", tmp / "c.vok", tmp / "b.vok"}));
  EXPECT_EQ(Read("d.vok"), "old");
  EXPECT_EQ(Read("a.vok"), "encoded");
  EXPECT_EQ(report->end, JobEnd::Completed);
}

// Cancel counts as a failure of the row, not as a stop. b.wav was offered last and is row 0, and
// the question comes before the engine is called, so b.vok keeps its content.
TEST_F(Job, CancelOnOverwriteEndsTheJobOnThatRow) {
  app.OfferTarget(tmp / "a.wav");
  app.OfferTarget(tmp / "b.wav");
  Touch("b.vok");
  ui.overwrite = {OverwriteAnswer::Cancel};
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->end, JobEnd::Failed);
  EXPECT_EQ(report->failedRow, 0);
  EXPECT_TRUE(app.Targets().Rows()[0].failed);
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(Read("b.vok"), "old");
}

TEST_F(Job, FailedRowShowsTheErrorWithItsPathAndStops) {
  app.OfferTarget(tmp / "a.wav");
  app.OfferTarget(tmp / "b.wav");
  // A negative result marks the failure; the message names the input, b.wav, because here the
  // audio file is to blame.
  engine.failWith["b.wav"] = -1;
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->end, JobEnd::Failed);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Error!\r\nPlease check the audio file.\r\n" + (tmp / "b.wav")}));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"vok b.wav"}));  // a.wav never starts
}

// The output is checked before the engine starts, so no run is recorded and only the message about
// the output appears.
TEST_F(Job, UnwritableExistingOutputFailsTheRow) {
  app.OfferTarget(tmp / "a.wav");
  std::filesystem::create_directory(tmp / "a.vok");  // never replaced: no regular file
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->end, JobEnd::Failed);
  // The output is at fault, and says so once; the audio file is not blamed.
  EXPECT_EQ(ui.messages, std::vector<std::string>{(tmp / "a.vok") + " is not a regular file"});
  EXPECT_TRUE(engine.vokRuns.empty());
}

TEST_F(Job, ReadOnlyOutputIsStillReplaced) {
  app.OfferTarget(tmp / "a.wav");
  Touch("a.vok");
  // Mode 0444 takes away write permission on the file itself; the job must not treat that as a
  // reason to fail the row.
  chmod((tmp / "a.vok").c_str(), 0444);
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->AllEncoded());
}

// Declining ends the attempt before any row runs, and the reason comes back through the start
// argument. The second attempt finds the answer queue empty, gets the default yes, and creates
// both missing levels.
TEST_F(Job, MissingOutputFolderIsOfferedForCreation) {
  app.OfferTarget(tmp / "a.wav");
  app.SetOutputDirectory(tmp / "new/deeper");
  ui.yesNo = {false};
  StartResult start{};
  EXPECT_FALSE(app.EncodeNow(&start).has_value());
  EXPECT_EQ(start, StartResult::DirDeclined);
  // The folder was set without a final slash, and the question shows it with one added.
  EXPECT_EQ(ui.questions, (std::vector<std::string>{"\"" + (tmp / "new/deeper/") + "\" is not found.\r\nCreate a directory?"}));
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "new/deeper"));
  EXPECT_EQ(engine.vokRuns[0].output, tmp / "new/deeper/a.vok");
}

TEST_F(Job, ProgressTextsAndTruncationRule) {
  app.OfferTarget(tmp / "a.wav");
  app.OfferTarget(tmp / "b.wav");
  app.Targets().Rows()[0].loop = "0-0";
  app.Targets().Rows()[1].loop = "---";
  app.SetTruncateOption(true);
  app.EncodeNow();
  // The total counts rows already done while the bracket names the current row: with two rows, 0%
  // at the first, 50% at the second, and 100% at the end.
  EXPECT_EQ(ui.totals, (std::vector<std::string>{"0% (1/2)", "50% (2/2)", "100% (2/2)"}));
  ASSERT_EQ(engine.vokRuns.size(), 2u);
  EXPECT_FALSE(engine.vokRuns[0].truncate);  // start 0 and equal to end: no loop to cut at
  EXPECT_FALSE(engine.vokRuns[1].truncate);
  app.Targets().Rows()[0].loop = "ALL";
  // Cleared so that index 0 is row 0 of the next run. The outputs of the first run now exist, and
  // the fake user answers yes to replacing them.
  engine.vokRuns.clear();
  app.EncodeNow();
  EXPECT_TRUE(engine.vokRuns[0].truncate);  // the run never truncates a whole-file loop itself
  app.SetTruncateOption(false);
  engine.vokRuns.clear();
  app.EncodeNow();
  EXPECT_FALSE(engine.vokRuns[0].truncate);
}

// The keycode line stays blank although a key was given, so the secret does not reach the console.
// Its value is still handed to the engine, as the last check shows.
TEST_F(Job, ConsoleReportAndProgressInCommandLineMode) {
  app.ParseCommandLine({tmp / "a.wav", "-keysecretkey", "-vem", "-odir=" + tmp.Dir()}, tmp.Dir());
  app.EncodeNow();
  const std::string bars(21, '|');
  const std::string expected = bars + " VokEncoder " + QEL_VERSION + " for " + qeltest::kSystemName + " " + bars + "\r\n" +
                               "Filename    : " + (tmp / "a.wav") + "\r\n" +
                               "Format      : VEM\r\n"
                               "Bit Aloc Pt.: 6 6 6 6 4 4 3 3 3 3 3 3 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0 0\r\n"
                               "Loop Info.  : ---\r\n"
                               "Keycode     : \r\n"
                               "Encoding... 50%\rEncoding... 100%\r";
  EXPECT_EQ(ui.console, expected);
  EXPECT_EQ(ui.console.find("secretkey"), std::string::npos);
  ASSERT_EQ(engine.vemRuns.size(), 1u);
  EXPECT_EQ(engine.vemRuns[0].keycode, "secretkey");
}

TEST_F(Job, HiddenFlagKeepsTheConsoleClosed) {
  // The second field is the hidden flag. The same kind of command line without it prints the
  // report, so only the flag keeps the console empty here.
  app.ApplyStoredSettings(StoredSettings{"", 1, 0, 0});
  app.ParseCommandLine({tmp / "a.wav"}, tmp.Dir());
  app.EncodeNow();
  EXPECT_TRUE(ui.console.empty());
}

TEST_F(Job, StopIsHonouredAfterTheCurrentRow) {
  struct StoppingUi : FakeUi {
    // The job takes this object in its constructor, so the pointer can only be set once the job
    // exists; until then it is null and no stop is requested.
    EncodeJob* job = nullptr;
    void FileStarted(std::string_view) override {
      // Asks for the stop before the engine is called for the row. The job passes the request on
      // to the engine, b.wav still finishes, and a.wav does not start.
      if (job) job->RequestStop();
    }
  } stopping;
  app.OfferTarget(tmp / "a.wav");
  app.OfferTarget(tmp / "b.wav");
  EncodeSettings settings;
  ASSERT_EQ(app.PrepareJob(&settings), StartResult::Ready);
  // Built directly from the prepared settings, because the stop has to be requested on the job
  // object itself and from this special user interface.
  EncodeJob job(settings, app.Targets(), engine, stopping);
  stopping.job = &job;
  const JobReport report = job.Run();
  EXPECT_EQ(report.end, JobEnd::Stopped);
  EXPECT_TRUE(engine.stopRequested);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"vok b.wav"}));
  EXPECT_TRUE(job.Finished());
}

// "take.2.wav" loses only ".wav" and becomes "take.2.vok". The dots in "/data/v1.0/" and "/out.d"
// must not be taken for an extension, and a slash is put after the output folder.
TEST_F(Job, OutputNameUsesTheLastDotOfTheFileNameOnly) {
  TargetRow row;
  row.filename = "take.2.wav";
  row.path = "/data/v1.0/";
  EncodeSettings settings;
  settings.outputDir = "/out.d";
  EXPECT_EQ(OutputPathFor(row, settings), "/out.d/take.2.vok");
  // The format alone decides the new extension, so ".aiff" gives way to ".vem" just as ".wav" did
  // to ".vok".
  settings.format = kFormatVem;
  row.filename = "noext.aiff";
  EXPECT_EQ(OutputPathFor(row, settings), "/out.d/noext.vem");
}

}  // namespace
}  // namespace enc_test
