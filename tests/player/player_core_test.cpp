// The player's logic over a fake engine: the list and its filters, folder drops, the play
// routine's texts, container cycling, continuous play, the tick's volume and the settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/player/player_core.h"
#include "apps/player/vyr.h"
#include "fake_engine.h"
#include "support/test_system.h"

namespace {

namespace fs = std::filesystem;
using namespace vokplayer;
using playertest::FakeEngine;

// A scratch folder that lives as long as the object, so each test that writes files starts from an
// empty place. Declare it before whatever uses the paths: destruction deletes the tree with
// everything in it.
class TempDir {
 public:
  TempDir() { path_ = qeltest::MakeScratchFolder("player_test."); }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes the parent folders first, so a name such as "drop/s1/deep/three.vok" works in an empty
// scratch folder. The stream is a temporary that closes at the end of its statement, so the bytes
// are in the file before the player looks at it.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Builds a container as a header with a big-endian count in bytes 4 to 7, a table of 8-byte
// entries that start with a big-endian offset, and four zero bytes behind the table. For count 3
// the size is 36 and each entry points at 32, the shared tail. Just the low byte of the offset is
// written, so count may be at most 30 (8 + 8 * 30 = 248).
std::vector<uint8_t> VyrBytes(uint32_t count) {
  std::vector<uint8_t> b(8 + 8 * count + 4, 0);
  b[7] = static_cast<uint8_t>(count);
  for (uint32_t i = 0; i < count; ++i) b[8 + 8 * i + 3] = static_cast<uint8_t>(8 + 8 * count);
  return b;
}

// Just the 8-byte header: the magic and the slot count, low byte first. That is enough for the
// count in the player's text, since the fake engine opens no file. The count is cut to one byte,
// so keep it at 255 or less.
std::vector<uint8_t> KobBytes(uint32_t slots) { return {'K', 'O', 'B', 0, static_cast<uint8_t>(slots), 0, 0, 0}; }

// Runs ticks until nothing plays or waits any more.
void RunToIdle(PlayerCore& core, FakeEngine& engine, int limit = 2000) {
  // Ticks before it looks, so the state left by the caller is never taken for the end without at
  // least one step. Reaching the limit is not reported here; the caller's own expectations have to
  // notice it.
  for (int i = 0; i < limit; ++i) {
    core.Tick();
    // Three places can still hold work: a start waiting to be answered or opened, the playing
    // mark, and the engine's handle. The fake's handle returns to 0 by itself once playServes
    // serves of playing are done.
    if (!core.pending() && core.playingMark() == 0 && engine.State() == 0) return;
  }
}

TEST(PlayerText, TypesAndFormats) {
  struct Row {
    const char* path;
    const char* type;
  } rows[] = {{"a.wav", "WAV"},  {"a.WAV", "WAV"},  {"a.aif", "AIFF"}, {"a.IFF", "AIFF"}, {"x/a.mez", "VOK"},
              {"a.VEM", "VEM"},  {"a.kob", "KOB"},  {"a.VYR", "VYR"},  {"a.vun", "VUN"},  {"a.aiff", ""},
              {"a.Wav", ""},     {"wav", ""},       {"a.vok.bak", ""}};
  // The suffix counts in all lower or all upper case, not mixed, and it needs its dot, so "a.Wav"
  // and "wav" have no type. ".aif" and ".iff" are AIFF while ".aiff" is not accepted.
  for (const Row& row : rows) EXPECT_STREQ(TypeText(TypeOf(row.path)), row.type) << row.path;

  EXPECT_EQ(Thousands(0), "0");
  EXPECT_EQ(Thousands(999), "999");
  EXPECT_EQ(Thousands(1000), "1,000");
  EXPECT_EQ(Thousands(-1234567), "-1,234,567");
  EXPECT_EQ(FileCountText(1234), " 1,234 file(s)");
  // 61 seconds of frames plus 2205 more, which at 44100 is 0.05 s, hence 1:01.05. A rate of 0, as
  // below, gives a zero length instead of a division.
  EXPECT_EQ(LengthText(44100 * 61 + 441 * 5, 44100), "1:01.05");
  EXPECT_EQ(LengthText(1000, 0), "0:00.00");
  // The pane's time is in hundredths of a second, padded to ten characters. A negative time shows
  // as zero; 72345 is 12 minutes (72000) and 3.45 seconds.
  EXPECT_EQ(PaneTimeText(-5), "   0:00.00");
  EXPECT_EQ(PaneTimeText(6000 * 12 + 345), "  12:03.45");
  EXPECT_STREQ(ChannelText(0), "-----");
  EXPECT_STREQ(ChannelText(1), "MONO");
  EXPECT_STREQ(ChannelText(2), "STEREO");
  EXPECT_EQ(FileNameOf("/a/b/c.vok"), "c.vok");
  EXPECT_EQ(FolderOf("/a/b/c.vok"), "/a/b/");
}

TEST(PlayerList, AddFilterSort) {
  FakeEngine engine;
  PlayerCore core(engine);
  core.AppendFiles({"/m/b.vok", "/m/b.vok", "/m/b.VOK", "/m/a.kob", "/m/c.vyr", "/m/d.vun", "/m/e.wav",
                    "/m/f.aiff", "/m/g.Wav", "/n/A.vem"});
  EXPECT_EQ(core.list().master().size(), 7u);  // one b.vok, both suffix cases, no .aiff/.Wav
  EXPECT_EQ(core.view().pane2, " 7 file(s)");

  // A filter narrows the visible rows and leaves the master list alone, which is why the count in
  // the pane stays at 7 and a later kFilterAll can bring the other files back.
  core.SetFilter(kFilterVok);
  ASSERT_EQ(core.list().rows().size(), 2u);
  EXPECT_EQ(core.list().rows()[1].fileName, "b.VOK");
  EXPECT_EQ(core.list().master().size(), 7u);  // KOB, VYR, VUN stay in the master list
  EXPECT_EQ(core.view().pane2, " 7 file(s)");
  core.SetFilter(kFilterWav);
  ASSERT_EQ(core.list().rows().size(), 1u);
  EXPECT_EQ(core.list().rows()[0].type, "WAV");

  core.SetFilter(kFilterAll);
  core.ClickColumn(kColumnFilename);
  EXPECT_EQ(core.list().rows()[0].fileName, "a.kob");  // case-insensitive: "A.vem" is not first
  EXPECT_EQ(core.list().rows()[1].fileName, "A.vem");
  // A second click on the same column turns the order round, so the last name, "e.wav", comes
  // first. The click on the path column after it sorts upwards again, with "/n/" at the end.
  core.ClickColumn(kColumnFilename);
  EXPECT_EQ(core.list().rows().front().fileName, "e.wav");
  core.ClickColumn(kColumnPath);
  EXPECT_EQ(core.list().rows().back().folder, "/n/");

  core.Select(0);
  core.DeleteSelected();
  EXPECT_EQ(core.list().master().size(), 6u);
  // The selection stays at index 0, now the row that moved up into the deleted one's place.
  EXPECT_EQ(core.view().selectedRow, 0);
  core.DeleteAll();
  EXPECT_TRUE(core.list().rows().empty());
}

// A dropped folder gives its own sound files at once; those in its direct subfolders come in if
// the question is answered yes. "s1/deep/three.vok" lies two levels down and is left out either
// way.
TEST(PlayerList, FolderDropAsksOnceAndGoesOneLevel) {
  TempDir dir;
  // One zero byte is no valid sound of any kind, so these files are taken by their names and not
  // by their contents.
  for (const char* name : {"top.vok", "top.txt", "s1/one.wav", "s2/two.vem", "s1/deep/three.vok"}) {
    WriteFile(dir / std::string("drop/") + name, {0});
  }
  for (bool yes : {true, false}) {
    FakeEngine engine;
    PlayerCore core(engine);
    std::vector<std::string> questions;
    core.onAsk = [&](const std::string& q) {
      questions.push_back(q);
      return yes;
    };
    core.DropItems({dir / "drop"});
    ASSERT_EQ(questions.size(), 1u);
    // rfind with position 0 is a "starts with" test. The expected text stops at "/drop/s" because
    // a folder may be listed in any order, so the question can name s1 or s2.
    EXPECT_EQ(questions[0].rfind("Found the SubFolder.\r\nSearch it?\r\n" + dir.path() + "/drop/s", 0), 0u);
    std::vector<std::string> names;
    for (const std::string& p : core.list().master()) names.push_back(FileNameOf(p));
    // Sorted for the same reason: the order in which the file system lists the folder must not
    // decide the result.
    std::sort(names.begin(), names.end());
    if (yes) {
      EXPECT_EQ(names, (std::vector<std::string>{"one.wav", "top.vok", "two.vem"}));
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"top.vok"});
    }
    EXPECT_EQ(core.view().selectedRow, -1);  // only files dropped directly select row 0
  }
}

TEST(PlayerCoreTest, VolumeSliderAndLabels) {
  // The slider counts downwards from full volume: position p gives -p up to 255, and the last
  // position, 256, jumps to -960.
  EXPECT_EQ(PlayerCore::VolumeFromSlider(0), 0);
  EXPECT_EQ(PlayerCore::VolumeFromSlider(255), -255);
  EXPECT_EQ(PlayerCore::VolumeFromSlider(256), -960);
  FakeEngine engine;
  PlayerCore core(engine);
  core.SetVolumeSlider(256);
  core.SetTransposeSlider(7);
  core.Tick();
  EXPECT_EQ(engine.volumes.back(), -960);
  EXPECT_EQ(core.view().volumeLabel, "-960");
  EXPECT_EQ(engine.semitones, 7);
  EXPECT_EQ(core.view().transposeLabel, "7");
  // The settings keep the slider's position, 256, and not the volume of -960 it stands for, so a
  // stored value can be put straight back on the slider.
  EXPECT_EQ(core.CurrentSettings(0, 0, 0, 0, 0).volumePosition, 256);
}

TEST(PlayerCoreTest, CommandLineFilePlaysAtFirstTickWithoutKey) {
  FakeEngine engine;
  PlayerCore core(engine);
  // Losing the focus with nothing typed puts the placeholder in the field. It is text for display,
  // and the start below must not hand it to the engine as a keycode.
  core.KeycodeFocus(false);
  EXPECT_EQ(core.view().keycodeField, "(none)");
  EXPECT_EQ(core.AddCommandLine({"/x/a.vok", "/x/notes.txt"}), 1);
  EXPECT_TRUE(core.autoPlay());
  // Adding the file just arms the automatic start; the engine is first asked on the next tick,
  // which also disarms it.
  EXPECT_TRUE(engine.plays.empty());
  core.Tick();
  ASSERT_EQ(engine.plays.size(), 1u);
  EXPECT_EQ(engine.plays[0].path, "/x/a.vok");
  EXPECT_EQ(engine.plays[0].key, "");  // "(none)" is no key
  EXPECT_FALSE(core.autoPlay());
  RunToIdle(core, engine);
  EXPECT_EQ(core.view().fileNameField, "a.vok");
  EXPECT_EQ(core.view().samplesField, "44,100");
  EXPECT_EQ(core.view().rateField, "22050Hz");
  EXPECT_EQ(core.view().channelField, "STEREO");
  // The fake's stream information is 44100 frames at 22050 Hz, which makes two seconds.
  EXPECT_EQ(core.view().lengthField, "0:02.00");
  EXPECT_EQ(core.lastPlayed(), "/x/a.vok");
}

TEST(PlayerCoreTest, ContinuousPlaysToTheLastRowThenStops) {
  FakeEngine engine;
  PlayerCore core(engine);
  core.AppendFiles({"/x/1.vok", "/x/2.wav", "/x/3.vem"});
  core.SetContinuous(true);
  core.ClickRow(1);  // a click plays with continuous on
  RunToIdle(core, engine);
  ASSERT_EQ(engine.plays.size(), 2u);
  EXPECT_EQ(engine.plays[1].path, "/x/3.vem");
  EXPECT_EQ(core.view().selectedRow, 2);
  // Enough ticks to run the meter's countdown out, and to show that no further start follows the
  // last row.
  for (int i = 0; i < 200; ++i) core.Tick();
  EXPECT_EQ(engine.plays.size(), 2u);
  EXPECT_FALSE(core.view().meterVisible);  // hidden once the countdown ran out
  // The pane keeps a time after the play has ended and does not go back to its initial text.
  EXPECT_NE(core.view().pane1, kInitialPaneTime);
}

// A click in the waveform plays the file last started again from the frame clicked: its
// row selected, so continuous play goes on below it, with the keycode given again. A VOK
// or VEM file, or nothing started yet, asks nothing of the engine.
TEST(PlayerCoreTest, PlayFromRestartsTheLastFileAtTheFrame) {
  FakeEngine engine;
  PlayerCore core(engine);
  // Nothing has been started yet, so there is no last file to start again.
  EXPECT_FALSE(core.PlayFrom(100));
  core.AppendFiles({"/x/1.wav", "/x/2.aif", "/x/3.vok", "/x/4.vem"});
  core.DoubleClickRow(1);
  RunToIdle(core, engine);
  ASSERT_EQ(engine.plays.size(), 1u);
  // Moves the selection off the row that played. PlayFrom must go by the file last started and
  // bring the selection back to row 1; otherwise continuous play would go on from row 3.
  core.Select(3);
  core.SetContinuous(true);
  core.SetKeycodeText("secret");
  ASSERT_TRUE(core.PlayFrom(12345));
  EXPECT_EQ(core.view().selectedRow, 1);
  EXPECT_EQ(core.view().fileNameField, "2.aif");
  RunToIdle(core, engine);
  // plays[0] is the double click; the restart is plays[1], and continuous play adds the rows below
  // it. The keycode was set after the first start, so finding it in plays[1] shows it is given
  // anew.
  ASSERT_GE(engine.plays.size(), 3u);
  EXPECT_EQ(engine.plays[1].path, "/x/2.aif");
  EXPECT_EQ(engine.plays[1].frame, 12345);
  EXPECT_EQ(engine.plays[1].key, "secret");
  EXPECT_EQ(engine.plays[2].path, "/x/3.vok");  // continuous: the row below
  EXPECT_EQ(engine.plays[2].frame, 0);
  EXPECT_EQ(core.lastPlayed(), "/x/4.vem");

  // From the beginning: a plain start.
  core.SetContinuous(false);
  core.DoubleClickRow(0);
  RunToIdle(core, engine);
  const size_t before = engine.plays.size();
  ASSERT_TRUE(core.PlayFrom(0));
  // Checked without a tick in between: PlayFrom calls the engine before it returns.
  ASSERT_EQ(engine.plays.size(), before + 1);
  EXPECT_EQ(engine.plays.back().path, "/x/1.wav");
  EXPECT_EQ(engine.plays.back().frame, 0);
  RunToIdle(core, engine);

  // Rows 2 and 3 are the VOK and the VEM file. The refusal has to come before any Stop, or a click
  // in the waveform would silence what is playing.
  for (int32_t row : {2, 3}) {
    core.DoubleClickRow(row);
    RunToIdle(core, engine);
    const size_t plays = engine.plays.size();
    const int32_t stops = engine.stops;
    EXPECT_FALSE(core.PlayFrom(500)) << row;
    EXPECT_EQ(engine.plays.size(), plays);
    EXPECT_EQ(engine.stops, stops);  // what plays goes on
  }
}

// A row that fails ends as a row that played out does: a stream that breaks off while it
// plays (its handle in the error state), a header refused before anything is heard (no
// waiting out the open timeout for it) and an archive slot that is no sound all give way
// to the next row, and continuous play still stops after the last one.
TEST(PlayerCoreTest, ContinuousGoesOnPastRowsThatFail) {
  FakeEngine engine;
  // The fake breaks this stream off at half of playServes, on the fifth serve in the playing
  // state, so it has been reported as started before it fails.
  engine.breaks = {"/x/2.vok"};
  engine.refused = {"/x/4.vok"};
  // The fake matches "path#entry". No such archive is on the disk, so entry 0 is what the player
  // asks for.
  engine.notVok = {"/x/3.kob#0"};
  PlayerCore core(engine);
  std::vector<std::pair<std::string, PlayOutcome>> outcomes;
  core.onPlayed = [&](const std::string& path, PlayOutcome o) { outcomes.emplace_back(path, o); };
  core.onMessage = [](const std::string&) {};
  core.AppendFiles({"/x/1.vok", "/x/2.vok", "/x/3.kob", "/x/4.vok", "/x/5.vok"});
  core.SetContinuous(true);
  core.ClickRow(0);
  int ticks = 0;
  // Ends when the last row is selected, all six outcomes are in and the last file has played out.
  // Five files give six outcomes because 2.vok reports twice, first started and then failed.
  for (; ticks < 2000 && !(core.view().selectedRow == 4 && outcomes.size() == 6 && engine.State() == 0); ++ticks) {
    core.Tick();
  }
  using O = PlayOutcome;
  const std::vector<std::pair<std::string, PlayOutcome>> want = {{"/x/1.vok", O::kStarted}, {"/x/2.vok", O::kStarted},
                                                                 {"/x/2.vok", O::kFailed},  {"/x/3.kob", O::kNotVok},
                                                                 {"/x/4.vok", O::kTimeout}, {"/x/5.vok", O::kStarted}};
  EXPECT_EQ(outcomes, want);
  EXPECT_LT(ticks, 200);  // nothing waited out the 500 steps of the open wait
  for (int i = 0; i < 100; ++i) core.Tick();
  // Five rows, five starts: neither a failed row nor the end of the list causes another one.
  EXPECT_EQ(engine.plays.size(), 5u);
  EXPECT_EQ(core.playingMark(), 0);

  // Without continuous play a broken stream ends its row too: the indicator clears.
  FakeEngine single;
  single.breaks = {"/x/2.vok"};
  PlayerCore alone(single);
  std::vector<PlayOutcome> seen;
  alone.onPlayed = [&](const std::string&, PlayOutcome o) { seen.push_back(o); };
  alone.AppendFiles({"/x/1.vok", "/x/2.vok"});
  alone.Select(1);
  alone.PlayButton();
  for (int i = 0; i < 100; ++i) alone.Tick();
  EXPECT_EQ(seen, (std::vector<PlayOutcome>{PlayOutcome::kStarted, PlayOutcome::kFailed}));
  EXPECT_EQ(alone.playingMark(), 0);
  EXPECT_FALSE(alone.view().playingImage);
  EXPECT_EQ(single.plays.size(), 1u);
}

// One container and what the file name field must show after each press of the play button; texts
// needs at least as many entries as plays says.
struct CycleCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int plays;
  std::vector<std::string> texts;
};

TEST(PlayerCoreTest, ContainersCycleThroughTheirEntries) {
  TempDir dir;
  const CycleCase cases[] = {
      {"three.vyr", VyrBytes(3), 4,
       {"three.vyr VYR (0/3)", "three.vyr VYR (1/3)", "three.vyr VYR (2/3)", "three.vyr VYR (0/3)"}},
      {"two.kob", KobBytes(2), 3, {"two.kob KOB (0/2)", "two.kob KOB (1/2)", "two.kob KOB (0/2)"}},
      {"bad.kob", {'K', 'O', 'X', 0, 9, 0, 0, 0}, 2, {"bad.kob KOB (0/0)", "bad.kob KOB (0/0)"}},
  };
  // Each press on the same file moves one entry on and wraps after the last, so three entries need
  // four presses to show it. In "bad.kob" the magic is wrong, so its 9 is not taken as a slot
  // count: the count is 0 and the entry stays at 0.
  for (const CycleCase& c : cases) {
    WriteFile(dir / c.name, c.bytes);
    FakeEngine engine;
    PlayerCore core(engine);
    core.AppendFiles({dir / c.name});
    core.Select(0);
    for (int i = 0; i < c.plays; ++i) {
      core.PlayButton();
      EXPECT_EQ(core.view().fileNameField, c.texts[i]) << c.name << " play " << i;
      // The play must be over before the next press, so that each press is a fresh start of the
      // same file.
      RunToIdle(core, engine);
    }
  }
}

TEST(PlayerCoreTest, AnotherFileRestartsTheContainerAndNotVokSkipsAhead) {
  TempDir dir;
  WriteFile(dir / "c.kob", KobBytes(3));
  FakeEngine engine;
  // The fake looks a start up by path and entry, so slot 1 alone is refused and the slots on
  // either side play.
  engine.notVok = {dir / "c.kob#1"};  // a WAV in slot 1
  engine.pendingSteps = 4;            // the partition load takes a few ticks
  PlayerCore core(engine);
  std::vector<PlayOutcome> outcomes;
  core.onPlayed = [&](const std::string&, PlayOutcome o) { outcomes.push_back(o); };
  core.AppendFiles({dir / "c.kob", dir / "z.vok"});
  auto play = [&](int row) {
    core.Select(row);
    core.PlayButton();
    RunToIdle(core, engine);
  };
  play(0);
  play(0);
  // The refused slot still counts as visited: the text names it, the stream fields are emptied,
  // and the next press goes on to slot 2 instead of trying slot 1 again.
  EXPECT_EQ(core.view().fileNameField, "c.kob KOB (1/3) Not VOK data!");
  EXPECT_EQ(core.view().lengthField, "0:00.00");
  EXPECT_EQ(core.view().rateField, "0Hz");
  EXPECT_EQ(core.view().samplesField, "0");
  EXPECT_EQ(core.view().channelField, "");
  play(0);
  EXPECT_EQ(core.view().fileNameField, "c.kob KOB (2/3)");
  play(1);
  play(0);
  EXPECT_EQ(core.view().fileNameField, "c.kob KOB (0/3)");
  std::vector<int32_t> entries;
  for (const auto& p : engine.plays) entries.push_back(p.entry);
  // The fake records a request before it answers, so the refused entry 1 is in the list. The
  // fourth entry is z.vok, a plain file, which asks for entry 0; the fifth is the return to the
  // archive.
  EXPECT_EQ(entries, (std::vector<int32_t>{0, 1, 2, 0, 0}));
  EXPECT_EQ(outcomes, (std::vector<PlayOutcome>{PlayOutcome::kStarted, PlayOutcome::kNotVok, PlayOutcome::kStarted,
                                                PlayOutcome::kStarted, PlayOutcome::kStarted}));
}

TEST(PlayerCoreTest, FileThatNeverOpensTimesOutAfter500Steps) {
  FakeEngine engine;
  // With -1 the fake's handle stays in state 1 and never reaches 2, so nothing but the player's
  // own step limit can end the wait.
  engine.openServes = -1;
  PlayerCore core(engine);
  std::vector<std::string> messages;
  core.onMessage = [&](const std::string& m) { messages.push_back(m); };
  core.AppendFiles({"/x/a.vok"});
  core.Select(0);
  core.PlayButton();
  // After 498 ticks the start still waits, and the next tick ends it. Moving the limit by one step
  // in either direction breaks one of the checks around that tick.
  for (int i = 0; i < 498; ++i) core.Tick();
  EXPECT_TRUE(core.pending());
  EXPECT_TRUE(messages.empty());
  core.Tick();
  EXPECT_FALSE(core.pending());
  // The reason comes from looking at the path on the real disk, where /x/a.vok does not exist; the
  // fake engine supplies no reason.
  EXPECT_EQ(messages,
            std::vector<std::string>{"TIMEOUT\nFailed, Can't open a file.\n/x/a.vok: No such file or directory"});
}

// The timeout's box names the file and why it did not open: the system's reason, or, for a
// file that opens, that its contents cannot be played.
TEST(PlayerCoreTest, TimeoutNamesTheFileAndTheReason) {
  TempDir dir;
  WriteFile(dir / "noise.vok", {1, 2, 3, 4});
  // A folder with an accepted suffix: it gets into the list by its name, and the message has to
  // tell it apart from a file with unplayable contents.
  fs::create_directories(dir / "folder.vok");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir / "missing.vok", "No such file or directory"},
      {dir / "noise.vok", "the file opens, but its contents cannot be played"},
      {dir / "folder.vok", "not a regular file (a folder or a device)"},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    engine.openServes = -1;
    PlayerCore core(engine);
    std::vector<std::string> messages;
    core.onMessage = [&](const std::string& m) { messages.push_back(m); };
    core.AppendFiles({c.path});
    core.Select(0);
    core.PlayButton();
    // The loop stops as soon as the wait is over, because further ticks have nothing to add to the
    // single expected message.
    for (int i = 0; i < 500 && core.pending(); ++i) core.Tick();
    EXPECT_EQ(messages, std::vector<std::string>{"TIMEOUT\nFailed, Can't open a file.\n" + c.path + ": " + c.reason})
        << c.path;
  }
}

// A start the engine refuses once it is under way ends the wait at once, as a file that
// cannot be opened: reported, never taken for a start.
TEST(PlayerCoreTest, AStartRefusedWhilePendingIsReportedAtOnce) {
  FakeEngine engine;
  // The fake answers "pending" to four steps and refuses on the fifth.
  engine.pendingSteps = 5;
  engine.pendingFails = true;
  PlayerCore core(engine);
  std::vector<std::string> messages;
  std::vector<PlayOutcome> outcomes;
  core.onMessage = [&](const std::string& m) { messages.push_back(m); };
  core.onPlayed = [&](const std::string&, PlayOutcome o) { outcomes.push_back(o); };
  core.AppendFiles({"/x/a.vun"});
  core.Select(0);
  core.PlayButton();
  // Five ticks at most, so a player that ignored the refusal and waited out the open limit would
  // still be pending below.
  for (int i = 0; i < 5 && core.pending(); ++i) core.Tick();
  EXPECT_FALSE(core.pending());
  // The refusal shares its outcome and its message with a real timeout; what differs is how soon
  // it comes.
  EXPECT_EQ(outcomes, std::vector<PlayOutcome>{PlayOutcome::kTimeout});
  EXPECT_EQ(messages,
            std::vector<std::string>{"TIMEOUT\nFailed, Can't open a file.\n/x/a.vun: No such file or directory"});
}

TEST(PlayerIni, ReadsWritesAndToleratesShortFiles) {
  PlayerSettings s;
  s.left = -10;
  s.top = 20;
  s.right = 800;
  s.bottom = 600;
  // The settings file holds one value per line, so a line break inside the keycode would push the
  // volume and the stereo flag onto the wrong lines. Writing drops it, and "secretkey" is what
  // comes back.
  s.keycode = "secret\nkey";
  s.volumePosition = 256;
  s.stereo = 1;
  const std::string text = FormatPlayerIni(s);
  EXPECT_EQ(text, "-10\r\n20\r\n800\r\n600\r\nsecretkey\r\n256\r\n1\r\n");
  const PlayerSettings back = ParsePlayerIni(text);
  EXPECT_EQ(back.left, -10);
  EXPECT_EQ(back.keycode, "secretkey");
  EXPECT_EQ(back.volumePosition, 256);
  EXPECT_EQ(back.stereo, 1);

  // Bare line feeds are accepted, leading spaces and a plus sign are skipped, and reading stops at
  // the first character that is no digit, so "  +2x" is 2. A lone "-" is 0, and lines that are not
  // there leave their fields empty.
  const PlayerSettings shortOne = ParsePlayerIni("1\n  +2x\n-\n");
  EXPECT_EQ(shortOne.top, 2);
  EXPECT_EQ(shortOne.right, 0);
  EXPECT_EQ(shortOne.keycode, "");
  // Numbers outside 32 bits stop at the nearest limit instead of wrapping round. The lower limit
  // is written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(ParseIniNumber("99999999999"), 2147483647);
  EXPECT_EQ(ParseIniNumber("-99999999999"), -2147483647 - 1);

  TempDir dir;
  const std::string path = dir / "VokPlayer.ini";
  ASSERT_TRUE(SavePlayerIni(path, s));
  // The file holds the keycode, so it must carry no permission bit for the group or for others.
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  PlayerSettings loaded;
  ASSERT_TRUE(LoadPlayerIni(path, &loaded));
  EXPECT_EQ(loaded.right, 800);
  EXPECT_FALSE(LoadPlayerIni(dir / "missing.ini", &loaded));
  // The good load above had filled the keycode; a failed load empties it, so a caller never goes
  // on with values from an earlier file.
  EXPECT_EQ(loaded.keycode, "");
}

TEST(PlayerIni, WindowPlacementFitsTheScreen) {
  struct Row {
    int32_t l, t, r, b;
    int32_t left, top, width, height;
  } rows[] = {
      {100, 50, 700, 450, 100, 50, 600, 400},     // as stored
      {1500, 900, 2100, 1300, 1320, 680, 600, 400},  // pushed back onto a 1920 x 1080 screen
      {-30, -20, 570, 380, 0, 0, 600, 400},       // never above or left of the screen
      {700, 450, 500, 300, 0, 0, 500, 300},       // negative size: right and bottom are the size
  };
  for (const Row& row : rows) {
    PlayerSettings s;
    s.left = row.l;
    s.top = row.t;
    s.right = row.r;
    s.bottom = row.b;
    // In the second row the size is 2100 - 1500 by 1300 - 900, or 600 by 400, so the furthest
    // place that fits is 1920 - 600 = 1320 and 1080 - 400 = 680. In the last row the width would
    // be 500 - 700 = -200: right and bottom then serve as the size, and the stored position is
    // dropped for 0, 0 although 700, 450 would have fitted.
    const WindowPlace w = PlaceWindow(s, 1920, 1080);
    EXPECT_EQ(w.left, row.left);
    EXPECT_EQ(w.top, row.top);
    EXPECT_EQ(w.width, row.width);
    EXPECT_EQ(w.height, row.height);
  }
}

TEST(Vyr, EntriesAreCheckedAgainstTheContainer) {
  // 28 bytes with two entries at offset 24, so index 2 is the first one past the table.
  std::vector<uint8_t> ok = VyrBytes(2);
  struct Row {
    std::vector<uint8_t> bytes;
    int32_t index;
    VyrFault fault;
  } rows[] = {
      {ok, 0, VyrFault::kNone},
      {ok, 1, VyrFault::kNone},
      {ok, 2, VyrFault::kNoSuchEntry},
      {ok, -1, VyrFault::kNoSuchEntry},
      {{0, 0, 0}, 0, VyrFault::kShort},
      {{0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff}, 5, VyrFault::kTableOutside},
      {{0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xf0, 0, 0, 0, 0}, 0, VyrFault::kOffsetOutside},
      {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 0, 0}, 0, VyrFault::kOffsetOutside},
  };
  for (const Row& row : rows) {
    VyrEntry entry;
    // The checks go from the outside in: header, table, index, offset. The count 0x7fffffff makes
    // a table size that overflows 32 bits, and it must be refused as outside before any entry is
    // read. Offset 15 lies inside its 16-byte container but leaves a single byte there, which is
    // refused too, so comparing the offset with the size is not enough.
    EXPECT_EQ(VyrReadEntry(row.bytes, row.index, &entry), row.fault) << row.index;
  }
}

}  // namespace
