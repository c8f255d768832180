// The command-line grammar, driven through the core with a scripted engine.
#include <gtest/gtest.h>

#include "encoder/fakes.h"

namespace enc_test {
namespace {

// Each test starts with an empty temporary folder, a scripted engine and a scripted user
// interface. The app is declared last because it is built from engine and ui, so they exist before
// it and outlive it. Parse passes the temporary folder as the current folder, which is where
// output goes when no output directory is given.
struct CommandLine : ::testing::Test {
  TempDir tmp;
  FakeEngine engine;
  FakeUi ui;
  EncoderApp app{engine, ui};

  CommandLineResult Parse(std::vector<std::string> tokens) { return app.ParseCommandLine(tokens, tmp.Dir()); }
  // Joins file name and loop text with a space, in list order, so that one comparison checks both
  // the order of the rows and the loop given to each.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& row : app.Targets().Rows()) names.push_back(row.filename + " " + row.loop);
    return names;
  }
};

// A new target goes to the top of the list and encoding runs from the top down, so b.wav, named
// last, is encoded first and is vokRuns[0].
TEST_F(CommandLine, TargetsAreEncodedInReverseOrderIntoTheCurrentFolder) {
  const auto result = Parse({tmp / "a.wav", tmp / "b.wav"});
  EXPECT_TRUE(result.namedAnything);
  EXPECT_TRUE(app.StartedFromCommandLine());
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->AllEncoded());
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"vok b.wav", "vok a.wav"}));
  EXPECT_EQ(engine.vokRuns[0].output, tmp / "b.vok");
  EXPECT_TRUE(ui.overwriteAsked.empty());
}

TEST_F(CommandLine, OutputDirectoryOnlyCountsAsTheLastToken) {
  struct Case {
    std::vector<std::string> tokens;
    std::string expectedDir;
  };
  const std::string out = tmp / "out";
  // The "=" is optional, and a slash is added only where the value lacks one, so the first two
  // rows give the same folder. In the third row the option comes before a target, so it is ignored
  // and the current folder stays.
  const std::vector<Case> cases = {
      {{tmp / "x.wav", "-odir=" + out}, out + "/"},
      {{tmp / "x.wav", "-odir" + out + "/"}, out + "/"},
      {{"-odir=" + out, tmp / "x.wav"}, tmp.Dir()},
  };
  for (const auto& c : cases) {
    // A new engine and app for each case keep the targets and output folder of one case out of the
    // next. The folder on disk is shared, so the first case creates it and the second finds it
    // there.
    FakeEngine e;
    FakeUi u;
    EncoderApp a(e, u);
    a.ParseCommandLine(c.tokens, tmp.Dir());
    EXPECT_EQ(a.OutputDirectory(), c.expectedDir);
    const auto report = a.EncodeNow();
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(e.vokRuns.size(), 1u);
    EXPECT_EQ(e.vokRuns[0].output, c.expectedDir + "x.vok");
  }
  // The missing folder was created without asking a second time.
  EXPECT_TRUE(std::filesystem::is_directory(out));
}

// A bare "-odir" as the last token still counts as the output directory, with an empty value. It
// does not fall back to the current folder, and the start is refused before the engine is called.
TEST_F(CommandLine, EmptyOutputDirectoryValueLeavesNothingToDo) {
  Parse({tmp / "x.wav", "-odir"});
  StartResult start{};
  EXPECT_FALSE(app.EncodeNow(&start).has_value());
  EXPECT_EQ(start, StartResult::NoOutputDir);
  EXPECT_TRUE(engine.calls.empty());
}

// Traced: the two numbers give x.wav "1000-50000", then y.wav becomes the first row and "-lpa"
// turns its text into "ALL". No option follows z.aif, which takes over the "ALL" still held from
// before.
TEST_F(CommandLine, LoopOptionsBuildTheLoopTextOfTheNewestTarget) {
  engine.facts["x.wav"] = WaveFacts{true, 44100, 1, 16, 50000};  // the loop end fits
  Parse({tmp / "x.wav", "-lps=1000", "-lpe=50000", tmp / "y.wav", "-lpa", tmp / "z.aif"});
  // The loop text is not reset between targets; each token writes it into the first row.
  EXPECT_EQ(Names(), (std::vector<std::string>{"z.aif ALL", "y.wav ALL", "x.wav 1000-50000"}));
  app.EncodeNow();
  // Runs follow the row order, so index 2 is x.wav, the target named first, and index 0 is z.aif.
  ASSERT_EQ(engine.vokRuns.size(), 3u);
  EXPECT_EQ(engine.vokRuns[2].loopStart, 1000u);
  EXPECT_EQ(engine.vokRuns[2].loopEnd, 50000u);
  EXPECT_TRUE(engine.vokRuns[2].truncate);
  EXPECT_EQ(engine.vokRuns[0].loopStart, 1u);  // "ALL": start above end loops the whole file
  EXPECT_EQ(engine.vokRuns[0].loopEnd, 0u);
}

TEST_F(CommandLine, ValueDirectlyAfterTheOptionName) {
  Parse({tmp / "x.wav", "-lps1000", "-lpe50000", "-keyabcdef"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"x.wav 1000-50000"}));
  EXPECT_EQ(app.Keycode(), "abcdef");
}

// Parsing starts from VOK and no keycode, whatever was set before. Without "-vem" or "-key" on the
// line, neither the stored "secret" nor the VEM format survives.
TEST_F(CommandLine, CommandLineResetsFormatAndKeycodeFromSettings) {
  app.ApplyStoredSettings(StoredSettings{"secret", 0, 0, 0});
  app.SetFormat(kFormatVem);
  Parse({tmp / "x.wav"});
  EXPECT_EQ(app.Format(), kFormatVok);
  EXPECT_EQ(app.Keycode(), "");
  EXPECT_EQ(app.KeycodeBox(), "(none)");
}

// The report lists rows from the top, so m.wav comes first as Encoded and the two stereo files
// follow as Skipped. A skipped row lets the job end as Completed, yet AllEncoded is false.
TEST_F(CommandLine, VemOnStereoFilesWarnsOnceAndSkipsWithoutFailing) {
  engine.facts["s1.wav"] = WaveFacts{true, 44100, 2, 16, 1000};
  engine.facts["s2.wav"] = WaveFacts{true, 44100, 2, 16, 1000};
  engine.failWith["s1.wav"] = -1;  // the VEM run refuses stereo input
  engine.failWith["s2.wav"] = -1;
  Parse({tmp / "s1.wav", tmp / "s2.wav", tmp / "m.wav", "-vem", "-lpa"});
  const auto report = app.EncodeNow();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->end, JobEnd::Completed);
  EXPECT_EQ(report->rows, (std::vector<RowResult>{RowResult::Encoded, RowResult::Skipped, RowResult::Skipped}));
  EXPECT_FALSE(report->AllEncoded());
  // m.wav got "ALL" from -lpa: the loop warning once, the mono warning once.
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"VEM Format can not Loop setting.\r\nLoop setting is invalid.",
                                                   "VEM Format is MONO only.\r\nSkip STEREO files."}));
  EXPECT_EQ(ui.completedTitle, "Completed.");
}

TEST_F(CommandLine, AutoLoopRules) {
  struct Case {
    const char* name;
    LoopScan scan;
    const char* expected;
  };
  // The first two numbers of a scan are the loop's start and end, and the inner pair holds marker
  // positions. The markers are used when start and end are both 0, and are put in ascending order,
  // so 300 and 100 become "100-300".
  const std::vector<Case> cases = {
      {"loop", {1000, 50000, 1, {}}, "1000-50000"},
      {"start-zero", {0, 50000, 1, {}}, "---"},            // S = 0 with E: nothing written
      {"markers", {0, 0, 3, {300, 100}}, "100-300"},       // exchanged
      {"marker-at-0", {0, 0, 2, {0, 500}}, "---"},         // start 0: nothing
      {"one-marker", {0, 0, 1, {100, 0}}, "---"},
      {"no-end", {1000, 0, 1, {}}, "---"},
  };
  for (const auto& c : cases) {
    FakeEngine e;
    FakeUi u;
    EncoderApp a(e, u);
    // Scans are looked up by bare file name and must be in place before parsing, because "-lpauto"
    // writes the loop text during the parse, not at encoding.
    e.scans[std::string(c.name) + ".wav"] = c.scan;
    a.ParseCommandLine({tmp / (std::string(c.name) + ".wav"), "-lpauto"}, tmp.Dir());
    EXPECT_EQ(a.Targets().Rows()[0].loop, c.expected) << c.name;
  }
  // "-lpauto" is not "-lpa": no "ALL" from it.
  Parse({"-lpauto"});
  EXPECT_TRUE(app.Targets().Empty());
}

TEST_F(CommandLine, BadPatternFileIsReportedAndCounted) {
  const auto result = Parse({tmp / "x.wav", "-bap=" + (tmp / "missing.bap")});
  EXPECT_EQ(result.patternFailures, 1);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{(tmp / "missing.bap") + " is not found."}));
  EXPECT_EQ(app.Pattern().Choice(), 0);
}

TEST_F(CommandLine, ArgumentTextSplitting) {
  EXPECT_EQ(EncoderApp::SplitArgumentText("a.wav b.wav -vem"), (std::vector<std::string>{"a.wav", "b.wav", "-vem"}));
  // Several spaces make an empty token, which ends the parsing; no quoting.
  EXPECT_EQ(EncoderApp::SplitArgumentText("a.wav  b.wav"), (std::vector<std::string>{"a.wav"}));
  EXPECT_EQ(EncoderApp::SplitArgumentText("\"my file.wav\""), (std::vector<std::string>{"\"my", "file.wav\""}));
  EXPECT_TRUE(EncoderApp::SplitArgumentText("").empty());
}

// An option alone counts as naming something, so namedAnything does not promise a target. The
// empty list is noticed only by EncodeNow, which shows the message and gives the reason through
// start.
TEST_F(CommandLine, NothingNamedEncodesNothing) {
  const auto result = Parse({"-vem"});
  EXPECT_TRUE(result.namedAnything);
  StartResult start{};
  EXPECT_FALSE(app.EncodeNow(&start).has_value());
  EXPECT_EQ(start, StartResult::NoTargets);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Please enter encoding items."}));
}

}  // namespace
}  // namespace enc_test
