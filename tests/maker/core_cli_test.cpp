/*
 * Drives the maker's core through a fake host and the command-line tool through a shell, then
 * checks messages, state and the files left on disk. The core has no window here: it calls the
 * host to show text, ask questions and arm or disarm a timer, and the tests call OnTimer in the
 * timer's place, so encoding advances by the tests' own ticks. The fake host's logs grow until a
 * test clears them, so a test either compares a whole log or looks at its last entry. The tool
 * tests go through RunTool or a shell line of their own. Inputs and outputs live in a ScratchDir,
 * and finished VUN files are parsed again or compared byte for byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/maker/maker_core.h"
#include "apps/maker/maker_text.h"
#include "maker/maker_fixtures.h"
#include "support/shell.h"
#include "vun/vun_walk.h"

namespace {

using namespace qel::maker;
using makertest::MakeSamples;
using makertest::ReadFile;
using makertest::ScratchDir;
using makertest::WavMarkers;
using makertest::WriteWav;

// Records what the dialog would show and answers its questions.
class FakeHost : public MakerHost {
 public:
  // Text and icon are logged together, so a right message under the wrong icon still fails a
  // comparison.
  void ShowMessage(const std::string& text, Icon icon) override { messages.push_back({text, icon}); }
  bool AskYesNo(const std::string& text) override {
    // The question is logged before the answer is given, so a test can tell "asked and declined"
    // from "not asked at all".
    questions.push_back(text);
    return answer;
  }
  bool AskOverwrite(const std::string& path) override {
    // Only the path reaches the log, which is why the overwrite check further down compares the
    // last question with the bare output path.
    questions.push_back(path);
    return answer;
  }
  void ShowPhraseDialog(const std::string& name, uint32_t total, const std::vector<Phrase>& phrases) override {
    // Keeps the table as rendered text, so tests search it for what a user would read; a second
    // call replaces the first table.
    phraseDialog = PhraseTableText(name, total, phrases);
  }
  // The interval is ignored, since no clock runs here. The flag alone tells RunTimer whether the
  // core still wants ticks.
  void ArmTimer(int) override { armed = true; }
  void DisarmTimer() override { armed = false; }

  struct Message {
    std::string text;
    Icon icon;
    // Memberwise equality lets EXPECT_EQ compare whole message logs, including their order and
    // length.
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> messages;
  std::vector<std::string> questions;
  std::string phraseDialog;
  // One answer serves both kinds of question; a test sets it before the call that will ask.
  bool answer = true;
  bool armed = false;
};

// Fires the timer while the core keeps it armed.
void RunTimer(MakerCore& core, FakeHost& host, int maxTicks = 1000000) {
  while (host.armed && maxTicks-- > 0) core.OnTimer();
}

// One session from an empty list to a finished file. The steps build on each other: the tracks
// added first are the ones encoded at the end.
TEST(MakerCore, FromAddingTracksToCompletion) {
  ScratchDir dir("core");
  WavMarkers cues;
  // A single cue at 3000 in 8000 frames gives two phrases, 0 to 3000 and 3000 to 8000, the count
  // that the dialog text and the finished file must both show.
  cues.cues = {3000};
  WriteWav(dir.File("a.wav"), 22050, MakeSamples(2, 8000, 1), cues);
  WriteWav(dir.File("b.wav"), 22050, MakeSamples(1, 8000, 2));
  WriteWav(dir.File("c.wav"), 44100, MakeSamples(1, 8000, 3));
  FakeHost host;
  MakerCore core(host);

  // With no track there is nothing to compute phrases from, so an error message must appear
  // instead of the dialog.
  core.ShowPhrases();
  EXPECT_EQ(host.messages, (std::vector<FakeHost::Message>{{"Please input the sound file.", Icon::kError}}));
  EXPECT_FALSE(core.Enabled().encode);
  // Later checks compare the whole log, so messages already checked have to go first.
  host.messages.clear();

  // Four names, two tracks: c.wav is refused for its 44100 Hz against the 22050 Hz of a.wav, and
  // notes.txt, which was never created, is passed over without a message. b.wav is mono beside a
  // stereo a.wav and is still accepted, so channel counts may differ.
  core.AddFiles({dir.File("a.wav"), dir.File("notes.txt"), dir.File("c.wav"), dir.File("b.wav")});
  EXPECT_EQ(core.tracks().size(), 2);
  // The suggested output is the first track's path with its extension replaced.
  EXPECT_EQ(core.outputPath(), dir.File("a.vun"));
  EXPECT_EQ(host.messages, (std::vector<FakeHost::Message>{
                               {std::string(kMsgDifferentTrack) + dir.File("c.wav"), Icon::kError}}));
  host.messages.clear();
  core.ShowPhrases();
  EXPECT_NE(host.phraseDialog.find("Number of Phrase(s) : 2"), std::string::npos);

  EnabledControls idle = core.Enabled();
  EXPECT_TRUE(idle.encode && idle.order && idle.removeAll && idle.showPhrase);
  EXPECT_FALSE(idle.up || idle.down || idle.remove || idle.play);  // no row selected
  // Row 1 is the second of two, so it has a row above it to move past.
  core.Select(1);
  EXPECT_TRUE(core.Enabled().up && core.Enabled().play);

  // The name has no extension; pressing Encode completes it, as the next check on outputPath
  // shows.
  core.SetOutputPath(dir.File("mix"));
  core.EncodeButton();
  EXPECT_EQ(core.outputPath(), dir.File("mix.vun"));
  ASSERT_TRUE(core.encoding());
  EnabledControls busy = core.Enabled();
  // The same button starts and cancels, so it has to stay enabled while the controls that would
  // change the job are off.
  EXPECT_STREQ(busy.encodeLabel, "&Cancel");
  EXPECT_TRUE(busy.encode);
  EXPECT_FALSE(busy.add || busy.trackList || busy.outputBox || busy.folderButton || busy.up || busy.order);
  core.DropFiles({dir.File("b.wav")});  // ignored while encoding
  EXPECT_EQ(core.tracks().size(), 2);
  core.OnTimer();
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows the
  // path changes with progress.
  EXPECT_EQ(core.StatusText().rfind("Encoding... \"" + dir.File("mix.vun") + "\" ", 0), 0u);
  RunTimer(core, host);
  EXPECT_FALSE(core.encoding());
  // The log was last cleared before encoding began, so this also proves that neither the encoding
  // nor the ignored drop produced a message.
  EXPECT_EQ(host.messages, (std::vector<FakeHost::Message>{{"\r\nCompleted.     \r\n", Icon::kInformation}}));
  // The size is read back from disk, so the status has to agree with the finished file and not
  // just with a running count.
  EXPECT_EQ(core.StatusText(), DoneStatus(dir.File("mix.vun"), std::filesystem::file_size(dir.File("mix.vun"))));
  EXPECT_EQ(core.StatusText().rfind("Done: " + dir.File("mix.vun") + " (", 0), 0u);
  EXPECT_EQ(core.ProgressText(), "  0.0%");
  EXPECT_STREQ(core.Enabled().encodeLabel, "&Encode");
  auto w = vuntest::WalkVun(ReadFile(dir.File("mix.vun")));
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.phrases.size(), 2u);
}

// Closing asks only when tracks would be lost; while encoding the window stays (Escape
// cancels the encoding instead).
TEST(MakerCore, ClosingWithTracksAsksFirst) {
  ScratchDir dir("close-core");
  WriteWav(dir.File("a.wav"), 22050, MakeSamples(1, 800, 1));
  FakeHost host;
  MakerCore core(host);
  // An empty list closes without a question; the empty log below proves that nothing was asked.
  EXPECT_TRUE(core.MayClose());
  EXPECT_TRUE(host.questions.empty());
  core.AddFiles({dir.File("a.wav")});
  host.answer = false;
  EXPECT_FALSE(core.MayClose());
  host.answer = true;
  EXPECT_TRUE(core.MayClose());
  // The vector holds two copies of the same text, one for the declined close and one for the
  // accepted close.
  EXPECT_EQ(host.questions, (std::vector<std::string>(2, kMsgQuitWithTracks)));
  // Agreeing to close does not empty the list; MayClose only answers.
  EXPECT_EQ(core.tracks().size(), 1);
}

// The order button re-adds the tracks as the add button would: the output box follows
// the new first track, and a track changed on disk since it was added is reported.
TEST(MakerCore, OrderButtonReAddsTheTracks) {
  ScratchDir dir("order-core");
  // All three files carry the same samples and rate, so order and path are the only things that
  // tell the tracks apart.
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(dir.File(name), 22050, MakeSamples(1, 800, 1));
  FakeHost host;
  MakerCore core(host);
  core.AddFiles({dir.File("a.wav"), dir.File("b.wav"), dir.File("c.wav")});
  ASSERT_EQ(core.tracks().size(), 3);
  // The list still holds what was read when b.wav was added. Only reading the file again during
  // Order can reveal the new rate.
  WriteWav(dir.File("b.wav"), 44100, MakeSamples(1, 800, 1));  // now another rate

  core.Order();  // reversed: c, b, a
  // c.wav comes first and sets the rate to 22050, b.wav now has 44100 and is dropped with a
  // message, and a.wav is accepted.
  ASSERT_EQ(core.tracks().size(), 2);
  EXPECT_EQ(core.tracks().at(0).path, dir.File("c.wav"));
  EXPECT_EQ(core.tracks().at(1).path, dir.File("a.wav"));
  EXPECT_EQ(core.outputPath(), dir.File("c.vun"));
  EXPECT_EQ(host.messages, (std::vector<FakeHost::Message>{
                               {std::string(kMsgDifferentTrack) + dir.File("b.wav"), Icon::kError}}));
  core.Order();  // unchanged order this time
  // The button does not simply flip the list on each press: after the first press gave c, a, the
  // second leaves c in front.
  EXPECT_EQ(core.tracks().at(0).path, dir.File("c.wav"));
}

TEST(MakerCore, RefusalsAndCancel) {
  ScratchDir dir("core2");
  // Two seconds of stereo at 48000 Hz, long enough that the five ticks below leave the encoding
  // unfinished and open to cancelling.
  WriteWav(dir.File("a.wav"), 48000, MakeSamples(2, 96000, 1));
  FakeHost host;
  MakerCore core(host);
  core.AddFiles({dir.File("a.wav")});

  // Joining an empty name to the folder leaves a trailing slash, so the path has no file part.
  core.SetOutputPath(dir.File(""));  // a folder, no file name
  core.EncodeButton();
  EXPECT_FALSE(core.encoding());
  EXPECT_EQ(host.messages.back(), (FakeHost::Message{"Please input the output file name.", Icon::kError}));

  const std::string out = dir.File("a.vun");
  core.SetOutputPath(out);
  {
    // Known contents in an existing output show later that neither the declined overwrite nor the
    // cancelled encoding touched the file.
    std::FILE* f = std::fopen(out.c_str(), "wb");
    std::fputs("keep me", f);
    std::fclose(f);
  }
  host.answer = false;  // declines the overwrite
  core.EncodeButton();
  EXPECT_FALSE(core.encoding());
  EXPECT_EQ(host.questions.back(), out);
  host.answer = true;
  core.EncodeButton();
  ASSERT_TRUE(core.encoding());
  for (int i = 0; i < 5; ++i) core.OnTimer();
  core.EncodeButton();  // Cancel
  EXPECT_FALSE(core.encoding());
  // Cancelling has to disarm the timer too; RunTimer and a real host would otherwise keep ticking
  // an encoding that is over.
  EXPECT_FALSE(host.armed);
  EXPECT_EQ(host.messages.back(), (FakeHost::Message{"Execution was canceled.", Icon::kError}));
  std::vector<uint8_t> kept = ReadFile(out);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  EXPECT_EQ(dir.TempFiles(), 0);

  // A FIFO at the output's name, or a track: refused at once, nothing asked or encoded.
#if QEL_TEST_POSIX  // POSIX only: a FIFO and a symbolic link
  const std::string fifo = dir.File("pipe.vun");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link names the input itself under another path, so comparing path strings would not notice
  // that the output is one of the tracks.
  std::filesystem::create_symlink(dir.File("a.wav"), dir.File("link.vun"));
  // host.answer is still true here, so an overwrite question would pass unnoticed but for this
  // count.
  const size_t asked = host.questions.size();
  for (const std::string& refused : {fifo, dir.File("link.vun")}) {
    core.SetOutputPath(refused);
    core.EncodeButton();
    EXPECT_FALSE(core.encoding());
    const std::string why = refused == fifo ? " is not a regular file" : " is one of the input files";
    EXPECT_EQ(host.messages.back(), (FakeHost::Message{refused + why, Icon::kError}));
  }
  EXPECT_EQ(host.questions.size(), asked);
  // The FIFO must still be a FIFO: it was neither removed nor replaced by a regular file.
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(dir.TempFiles(), 0);
#endif

  host.answer = false;
  core.DeleteAll();
  EXPECT_EQ(host.questions.back(), "Delete all items?");
  EXPECT_EQ(core.tracks().size(), 1);
  host.answer = true;
  core.DeleteAll();
  EXPECT_EQ(core.tracks().size(), 0);
}

// The command-line tool, run as a user would.
struct ToolRun {
  // Exit status as ShellStatus extracts it from the raw result of std::system; the failure rows
  // treat 124 as a run stopped by the time limit.
  int status;
  std::string out;
  std::string err;
};

// Runs the tool to its end and collects both streams through files in the scratch folder. The
// arguments reach the shell unquoted, so callers must pass paths without spaces or shell
// characters.
ToolRun RunTool(const ScratchDir& dir, const std::string& args) {
  // Under a time limit: a tool that hangs (on a FIFO, say) fails instead of stalling.
  std::string cmd = qeltest::ShellTimeLimit() + qeltest::ShellProgram(std::string(QEL_BIN_DIR) + "/vunmaker") + " " +
                    args + " >" + dir.File("stdout.txt") + " 2>" + dir.File("stderr.txt");
  int raw = std::system(cmd.c_str());
  auto out = ReadFile(dir.File("stdout.txt"));
  auto err = ReadFile(dir.File("stderr.txt"));
  // Both capture files are deleted before returning, so that a later Entries() count sees only
  // what the test and the tool left.
  std::filesystem::remove(dir.File("stdout.txt"));
  std::filesystem::remove(dir.File("stderr.txt"));
  return ToolRun{qeltest::ShellStatus(raw), qeltest::ConsoleText(std::string(out.begin(), out.end())),
                 qeltest::ConsoleText(std::string(err.begin(), err.end()))};
}

TEST(VunmakerTool, HelpPhrasesSuccessAndFailures) {
  ScratchDir dir("cli");
  WavMarkers cues;
  // Cues at 1000 and 2500 in 5000 frames give three phrases: 0 to 1000, 1000 to 2500 and 2500 to
  // 5000.
  cues.cues = {1000, 2500};
  WriteWav(dir.File("a.wav"), 44100, MakeSamples(2, 5000, 1), cues);
  WriteWav(dir.File("b.wav"), 44100, MakeSamples(1, 5000, 2));
  WriteWav(dir.File("r.wav"), 22050, MakeSamples(1, 5000, 3));
  WavMarkers many;
  // Cues at 10, 20, up to 4000 all lie inside the 5000 frames, so 400 cues make 401 phrases, the
  // number in the error expected below.
  for (uint32_t i = 1; i <= 400; ++i) many.cues.push_back(i * 10);
  WriteWav(dir.File("many.wav"), 44100, MakeSamples(1, 5000, 4), many);

  ToolRun help = RunTool(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--phrases"), std::string::npos);

  ToolRun phrases = RunTool(dir, "--phrases " + dir.File("a.wav"));
  EXPECT_EQ(phrases.status, 0);
  EXPECT_NE(phrases.out.find("Number of Phrase(s) : 3"), std::string::npos);
  // Positions are printed with a thousands separator, so the cue at 2500 appears as "2,500".
  EXPECT_NE(phrases.out.find("2,500"), std::string::npos);
  EXPECT_EQ(dir.Entries().size(), 4u);  // nothing written

  // The output is named without an extension, and the file read back below is out.vun.
  ToolRun ok = RunTool(dir, "-q -o " + dir.File("out") + " " + dir.File("a.wav") + " " + dir.File("b.wav"));
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto w = vuntest::WalkVun(ReadFile(dir.File("out.vun")));
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.layout.numTracks, 2);
  EXPECT_EQ(w.phrases.size(), 3u);

  struct Row {
    const char* what;
    std::string args;
    std::string message;
  };
#if QEL_TEST_POSIX
  // Created only after the entry count above. Opening a FIFO for reading with no writer blocks, so
  // the tool has to check the file type first to avoid hanging.
  ASSERT_EQ(::mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
#endif
  // The messages are matched as parts of the error output, so the tool may print more around them.
  const Row rows[] = {
    {"no tracks", "-o " + dir.File("x.vun"), "tracks is required"},
    {"another rate", "-o " + dir.File("x.vun") + " " + dir.File("a.wav") + " " + dir.File("r.wav"),
     "The number of samples or frequency are different\nfrom another waveforms.\n\n" + dir.File("r.wav")},
    {"missing input", "-o " + dir.File("x.vun") + " " + dir.File("gone.wav"),
     "Can not open file (" + dir.File("gone.wav") + ")."},
#if QEL_TEST_POSIX  // a FIFO
    {"FIFO input", "-o " + dir.File("x.vun") + " " + dir.File("pipe.wav"),
     dir.File("pipe.wav") + " is not a regular file."},
#endif
    {"over 359 phrases", "-o " + dir.File("x.vun") + " " + dir.File("many.wav"),
     "Too many phrases (401).\n359 phrases at most can be encoded."},
    {"output folder missing", "-o " + dir.File("no/x.vun") + " " + dir.File("a.wav"),
     "Can not create file (" + dir.File("no/x.vun") + ")."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ToolRun run = RunTool(dir, r.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, 124);  // the time limit: it hung
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.vun")));
    EXPECT_EQ(dir.TempFiles(), 0);
  }
}

}  // namespace

namespace {

// Two makers started together on one output (as a build system may do): every round ends
// with the whole file of one of them, never a mix, and no temporary file.
#if QEL_TEST_POSIX  // POSIX only: the shell's background jobs
TEST(VunmakerTool, TwoRunsOnOneOutputLeaveOneWholeFile) {
  // Sixty thousand stereo frames give both runs enough work to overlap.
  ScratchDir dir("race");
  WriteWav(dir.File("a.wav"), 44100, MakeSamples(2, 60000, 5));
  WriteWav(dir.File("b.wav"), 44100, MakeSamples(2, 60000, 6));
  ASSERT_EQ(RunTool(dir, "-q -o " + dir.File("ref_a.vun") + " " + dir.File("a.wav")).status, 0);
  ASSERT_EQ(RunTool(dir, "-q -o " + dir.File("ref_b.vun") + " " + dir.File("b.wav")).status, 0);
  const std::vector<uint8_t> refs[2] = {ReadFile(dir.File("ref_a.vun")), ReadFile(dir.File("ref_b.vun"))};
  // If the references were equal, a mixed file could not be told from a whole one.
  ASSERT_NE(refs[0], refs[1]);
  const std::string tool = std::string(QEL_BIN_DIR) + "/vunmaker -q -o " + dir.File("out.vun") + " ";
  // From the second round on out.vun already exists, so the two runs also compete to replace a
  // finished file.
  for (int round = 0; round < 6; ++round) {
    // The shell starts both tools in the background. A plain wait ends with status 0 whatever the
    // jobs returned, so the status only tells whether the shell itself finished within 120
    // seconds; the comparison of contents below judges the tools.
    const std::string both = "timeout -k 5 120 sh -c '" + tool + dir.File("a.wav") + " & " + tool + dir.File("b.wav") +
                             " & wait' >/dev/null 2>&1";
    ASSERT_EQ(std::system(both.c_str()), 0) << "round " << round;
    const std::vector<uint8_t> out = ReadFile(dir.File("out.vun"));
    EXPECT_TRUE(out == refs[0] || out == refs[1]) << "round " << round << ": " << out.size() << " bytes";
    EXPECT_EQ(dir.TempFiles(), 0) << "round " << round;
  }
}
#endif

}  // namespace
