// Dialog rules of the main window: target list, keycode box, bit-allocation group, loop
// dialogs, list actions and drag and drop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/encoder/text_util.h"
#include "encoder/fakes.h"
#include "support/test_system.h"

namespace enc_test {
namespace {

// The tests call the app's handlers directly: answers are loaded into ui before the call, and the
// messages, questions and opened files it recorded are read afterwards. The engine's facts and
// scans are keyed by bare file name, without the folder.
struct Dialog : ::testing::Test {
  TempDir tmp;
  FakeEngine engine;
  FakeUi ui;
  EncoderApp app{engine, ui};
};

TEST_F(Dialog, TargetListAcceptanceAndColumns) {
  engine.facts["big.WAV"] = WaveFacts{true, 44100, 2, 16, 1234567};
  engine.facts["low.aiff"] = WaveFacts{true, 8000, 1, 8, 999};
  // Empty facts do not keep a file out. Acceptance goes by the name's extension, in either case,
  // and a file without usable facts is listed with the type "Unknown".
  engine.facts["bad.aif"] = WaveFacts{};
  for (const char* name : {"big.WAV", "low.aiff", "bad.aif", "x.mp3", "y.wave", "big.WAV"}) app.OfferTarget(tmp / name);
  const auto& rows = app.Targets().Rows();
  ASSERT_EQ(rows.size(), 3u);  // newest first, each path once, other names refused
  EXPECT_EQ(rows[0].filename, "bad.aif");
  EXPECT_EQ(rows[0].type, "Unknown");
  // The rate is cut to whole kHz and padded to two places, so 8000 gives " 8KHz" with a leading
  // space and 44100 gives "44KHz".
  EXPECT_EQ(rows[1].type, " 8KHz MONO");
  EXPECT_EQ(rows[1].samples, "999");
  EXPECT_EQ(rows[2].type, "44KHz STEREO");
  EXPECT_EQ(rows[2].samples, "1,234,567");
  EXPECT_EQ(rows[2].SampleCount(), 1234567);
  EXPECT_EQ(rows[2].path, tmp.Dir());
  EXPECT_EQ(rows[2].loop, "---");
  EXPECT_EQ(app.Targets().TotalText(), "Total   3 file(s)");
  // The same file by another spelling of its path is still one target.
  EXPECT_FALSE(app.OfferTarget(tmp.Dir() + "./sub/../big.WAV"));
}

TEST(TextRules, ThousandsAndIntegers) {
  EXPECT_EQ(GroupThousands(0), "0");
  EXPECT_EQ(GroupThousands(999), "999");
  EXPECT_EQ(GroupThousands(1000), "1,000");
  EXPECT_EQ(GroupThousands(-1234567), "-1,234,567");
  // ToInt skips leading spaces, takes a sign and stops at the first character that is not a digit.
  // Text without a leading number gives 0, and a number too large is held at INT64_MAX.
  EXPECT_EQ(ToInt("  42abc"), 42);
  EXPECT_EQ(ToInt("-7"), -7);
  EXPECT_EQ(ToInt("abc"), 0);
  EXPECT_EQ(ToInt("99999999999999999999999"), INT64_MAX);
  // The dot belongs to the folder "a.b", so it must not be taken for the start of an extension.
  EXPECT_EQ(StemPart("/a.b/c"), "c");
  // Only the first placeholder is filled. The "% d" inside the inserted text is not read as a
  // format, and the later "%d" stays for another call.
  EXPECT_EQ(Subst("\"%s\" x %d", "50% done"), "\"50% done\" x %d");
}

TEST_F(Dialog, KeycodeBox) {
  struct Case {
    std::string typed;
    std::string box;
    bool message;
  };
  // Lengths 3 and 255 are the accepted ends of the range; 2 and 256 bring the message and put
  // "(none)" back. An empty box also returns to "(none)", but silently, since it simply means no
  // keycode.
  const std::vector<Case> cases = {
      {"ab", "(none)", true}, {"", "(none)", false}, {"abc", "abc", false},
      {std::string(255, 'k'), std::string(255, 'k'), false}, {std::string(256, 'k'), "(none)", true},
  };
  for (const auto& c : cases) {
    ui.messages.clear();
    app.KeycodeEnter();
    EXPECT_EQ(app.KeycodeBox(), "");  // "(none)" gives way to an empty box
    app.SetKeycodeBox(c.typed);
    app.KeycodeLeave();
    EXPECT_EQ(app.KeycodeBox(), c.box);
    EXPECT_EQ(ui.messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(ui.messages[0], "Please specify the length of keycode between 3 - 255.");
    }
    // The next round expects KeycodeEnter to find the placeholder and clear it. Without this line
    // an accepted text such as "abc" would still be in the box.
    app.SetKeycodeBox("(none)");
  }
  EXPECT_EQ(app.Keycode(), "");
}

TEST_F(Dialog, BitAllocationGroup) {
  BitAllocGroup& group = app.Pattern();
  EXPECT_EQ(group.Choice(), 0);
  EXPECT_FALSE(app.PatternGroupEnabled());
  app.SetFormat(kFormatVem);
  EXPECT_TRUE(app.PatternGroupEnabled());

  group.ChoosePreset(4);
  EXPECT_TRUE(group.ReadOnly());
  // TypeKey returns the box that has the focus next. A refused key returns the same box, while an
  // accepted digit moves on by one: box 0 gives 1, and box 31, the last, gives 0.
  EXPECT_EQ(group.TypeKey(0, '9'), 0);  // read-only boxes take no digit
  EXPECT_EQ(group.Values(), PresetPattern(4));
  group.ChooseUserSetting();
  EXPECT_FALSE(group.ReadOnly());
  EXPECT_EQ(group.Values(), PresetPattern(4));  // the preset's digits stay, now editable
  EXPECT_EQ(group.TypeKey(31, '7'), 0);         // focus wraps from the last box to the first
  EXPECT_EQ(group.TypeKey(0, 'x'), 0);          // not a digit: nothing changes
  EXPECT_EQ(group.TypeKey(0, '2'), 1);
  EXPECT_EQ(group.Text(31), "7");
  EXPECT_EQ(group.Text(0), "2");
}

TEST_F(Dialog, LoopSettingsBySampleIsClampedToTheRow) {
  engine.facts["a.wav"] = WaveFacts{true, 44100, 1, 16, 44100};
  app.OfferTarget(tmp / "a.wav");
  app.Targets().Rows()[0].selected = true;
  LoopDialog answer;
  answer.mode = LoopMode::BySample;
  answer.begin = "0";
  // The comma is dropped, giving 999999, and the end is then cut to the row's 44100 samples. The
  // warning is decided on the typed end: 44100 is below the 96000 needed for 44KHz mono and would
  // have brought the message.
  answer.end = "999,999";
  answer.typeText = "44KHz MONO";
  answer.totalSamples = 44100;
  ui.loopDialogAnswer = answer;
  app.LoopSettings();
  EXPECT_EQ(app.Targets().Rows()[0].loop, "0-44100");
  // The end 999999 is far above the minimum: no warning.
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Dialog, LoopDialogInitialState) {
  engine.facts["a.wav"] = WaveFacts{true, 22050, 1, 16, 50000};
  engine.scans["a.wav"] = LoopScan{0, 0, 3, {300, 100}};
  app.OfferTarget(tmp / "a.wav");
  // The reference stays valid because no target is added or removed after this, so each case can
  // rewrite the loop text of the same row.
  TargetRow& row = app.Targets().Rows()[0];
  struct Case {
    std::string loop;
    LoopMode mode;
    std::string begin, end;
    bool enabled;
  };
  // Only a range with a start above 0 opens as BySample with its boxes enabled. "0-2000" is
  // treated like "---": the mode is None, and the boxes show the markers 300 and 100 in ascending
  // order.
  const std::vector<Case> cases = {
      {"ALL", LoopMode::LoopingAll, "0", "0", false},
      {"1000-2000", LoopMode::BySample, "1000", "2000", true},
      {"---", LoopMode::None, "100", "300", false},  // proposal from the markers
      {"0-2000", LoopMode::None, "100", "300", false},
  };
  for (const auto& c : cases) {
    row.loop = c.loop;
    const LoopDialog dialog = OpenLoopDialog(row, engine);
    EXPECT_EQ(dialog.mode, c.mode) << c.loop;
    EXPECT_EQ(dialog.begin, c.begin) << c.loop;
    EXPECT_EQ(dialog.end, c.end) << c.loop;
    EXPECT_EQ(dialog.boxesEnabled, c.enabled) << c.loop;
    EXPECT_EQ(dialog.minimumEnd, 192000);
  }
}

// A file whose loop has a start but no end proposes nothing, not even its markers: the
// boxes keep their zeros.
TEST_F(Dialog, LoopDialogProposesNothingForAStartWithoutAnEnd) {
  engine.facts["a.wav"] = WaveFacts{true, 22050, 1, 16, 50000};
  engine.scans["a.wav"] = LoopScan{4000, 0, 3, {300, 100}};
  app.OfferTarget(tmp / "a.wav");
  TargetRow& row = app.Targets().Rows()[0];
  row.loop = "---";
  const LoopDialog dialog = OpenLoopDialog(row, engine);
  EXPECT_EQ(dialog.mode, LoopMode::None);
  EXPECT_EQ(dialog.begin, "0");
  EXPECT_EQ(dialog.end, "0");
  EXPECT_FALSE(dialog.boxesEnabled);
}

TEST_F(Dialog, LoopDialogConfirmRules) {
  struct Case {
    LoopMode mode;
    std::string begin, end;
    LoopMode chosen;
    uint32_t start, stop;
    bool warning;
  };
  // In the first row 50000 and 1,000 are exchanged, and the end 50000 is below 96000, so it warns
  // but the loop is still kept. LoopingAll compares the total instead. An end of exactly 96000 is
  // enough, and it comes back uncut although the file has 44100 samples: limiting to the file's
  // length is not done in ConfirmLoopDialog.
  const std::vector<Case> cases = {
      {LoopMode::BySample, "50000", "1,000", LoopMode::BySample, 1000, 50000, true},  // exchanged
      {LoopMode::BySample, "5", "5", LoopMode::None, 5, 5, false},                    // equal: None
      {LoopMode::LoopingAll, "0", "0", LoopMode::LoopingAll, 0, 0, true},             // total 44100 < 96000
      {LoopMode::BySample, "0", "96000", LoopMode::BySample, 0, 96000, false},
  };
  for (const auto& c : cases) {
    ui.messages.clear();
    LoopDialog dialog;
    dialog.mode = c.mode;
    dialog.begin = c.begin;
    dialog.end = c.end;
    dialog.typeText = "44KHz MONO";
    dialog.totalSamples = 44100;
    const LoopChoice choice = ConfirmLoopDialog(dialog, ui);
    EXPECT_EQ(choice.mode, c.chosen);
    EXPECT_EQ(choice.start, c.start);
    EXPECT_EQ(choice.end, c.stop);
    // This has to stop the test on a wrong count, since the text check below reads the first
    // message.
    ASSERT_EQ(ui.messages.size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(ui.messages[0],
                "In order to perform loop reproduction,\r\nit is necessary to be 96000 [sample]\r\nor more end positions.");
    }
  }
  // Mono needs twice the end of stereo: 96000 against 48000 at 44KHz. Half the rate doubles it
  // again, which gives 192000 for 22KHz mono.
  EXPECT_EQ(MinimumLoopEnd("44KHz STEREO"), 48000);
  EXPECT_EQ(MinimumLoopEnd("48KHz STEREO"), 48000);
  EXPECT_EQ(MinimumLoopEnd("22KHz MONO"), 192000);
  EXPECT_EQ(MinimumLoopEnd("Unknown"), 1152000);  // 4000 Hz, mono
}

TEST_F(Dialog, NoSelectionMessagesAndPlay) {
  app.OfferTarget(tmp / "a.wav");
  app.LoopSettings();
  app.AutoLoopSettings();
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Please choose some encoding items.", "Please choose some encoding items."}));
  EXPECT_FALSE(ui.loopDialogShown.has_value());

  // Playing needs both a selected row and a file that exists. The steps add one condition at a
  // time, so only the last key press opens anything.
  app.OnListKey(ListKey::P);  // nothing selected: nothing happens
  EXPECT_TRUE(ui.opened.empty());
  app.Targets().SetSelectionMark(0);
  app.OnListKey(ListKey::P);  // the file does not exist: nothing happens
  EXPECT_TRUE(ui.opened.empty());
  std::ofstream(tmp / "a.wav") << "x";
  app.OnListKey(ListKey::P);
  EXPECT_EQ(ui.opened, (std::vector<std::string>{tmp / "a.wav"}));
}

TEST_F(Dialog, AutoLoopSettingsOnEverySelectedRow) {
  engine.scans["smpl.wav"] = LoopScan{1000, 50000, 1, {}};
  engine.scans["cues.wav"] = LoopScan{0, 0, 3, {300, 100}};
  engine.scans["none.wav"] = LoopScan{};
  // The newest target is on top, so the rows are skip.wav, none.wav, cues.wav and smpl.wav, from 0
  // to 3.
  for (const char* name : {"smpl.wav", "cues.wav", "none.wav", "skip.wav"}) app.OfferTarget(tmp / name);
  app.Targets().Rows()[3].loop = "ALL";  // smpl.wav, not selected below
  // Key A selects every row, and the next line takes smpl.wav out again. Its scan holds a usable
  // loop, so an "ALL" that survives shows that unselected rows are left alone.
  app.OnListKey(ListKey::A);
  app.Targets().Rows()[3].selected = false;
  // A selected row without a usable scan loses the loop it had: "1-2" becomes "---".
  app.Targets().Rows()[0].loop = "1-2";
  app.AutoLoopSettings();
  EXPECT_EQ(app.Targets().Rows()[0].loop, "---");
  EXPECT_EQ(app.Targets().Rows()[1].loop, "---");
  EXPECT_EQ(app.Targets().Rows()[2].loop, "100-300");
  EXPECT_EQ(app.Targets().Rows()[3].loop, "ALL");
}

TEST_F(Dialog, DeleteDeleteAllSelectAll) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) app.OfferTarget(tmp / name);
  app.Targets().Rows()[1].selected = true;
  app.OnListKey(ListKey::Delete);
  ASSERT_EQ(app.Targets().Size(), 2u);
  EXPECT_EQ(app.Targets().Rows()[1].filename, "a.wav");
  app.SelectAll();
  EXPECT_EQ(app.Targets().SelectedRows().size(), 2u);
  // The answers are used in order: the first DeleteAll is declined and keeps both rows, the second
  // is accepted and empties the list.
  ui.yesNo = {false, true};
  app.DeleteAll();
  EXPECT_EQ(app.Targets().Size(), 2u);
  app.DeleteAll();
  EXPECT_TRUE(app.Targets().Empty());
  app.DeleteAll();  // empty list: no question
  EXPECT_EQ(ui.questions.size(), 2u);
}

TEST_F(Dialog, AddTakesEveryChosenFile) {
  // The open dialog's choice goes through the same extension check as any other target, so c.txt
  // is left out and two rows remain.
  ui.openFiles = {tmp / "a.wav", tmp / "b.aif", tmp / "c.txt"};
  app.OnListKey(ListKey::Insert);
  EXPECT_EQ(app.Targets().Size(), 2u);
}

TEST_F(Dialog, DropRules) {
  std::filesystem::create_directory(tmp / "folder");
  app.Drop({tmp / "folder"});
  EXPECT_EQ(app.OutputDirectory(), (tmp / "folder") + "/");
  EXPECT_EQ(app.OutputDirectoryHistory().front(), (tmp / "folder") + "/");
  EXPECT_TRUE(app.Targets().Empty());

  // Into an empty list, the first dropped file's folder becomes the output folder.
  std::filesystem::create_directory(tmp / "in");
  app.Drop({tmp / "in/a.wav", tmp / "b.wav", tmp / "folder"});
  EXPECT_EQ(app.OutputDirectory(), (tmp / "in") + "/");
  EXPECT_EQ(app.Targets().Size(), 2u);

  // A VOK file: save dialog suggests ".aif"; the chosen name decides the output kind.
  ui.savePath = tmp / "back.wav";
  app.Drop({tmp / "in/song.VOK"});
  EXPECT_EQ(ui.suggestedSave, (tmp / "in/song.aif"));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"decode song.VOK back.wav"}));
  ui.savePath.reset();
  app.Drop({tmp / "in/voice.vem"});  // save dialog cancelled: nothing decoded
  EXPECT_EQ(engine.calls.size(), 1u);
  // A FIFO chosen as the output: refused before anything is decoded, and left as it is.
#if QEL_TEST_POSIX  // POSIX only: a FIFO
  ASSERT_EQ(::mkfifo((tmp / "pipe.wav").c_str(), 0600), 0);
  ui.savePath = tmp / "pipe.wav";
  app.Drop({tmp / "in/song.VOK"});
  EXPECT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(ui.messages.back(), (tmp / "pipe.wav") + " is not a regular file");
  EXPECT_EQ(std::filesystem::status(tmp / "pipe.wav").type(), std::filesystem::file_type::fifo);
  ui.savePath.reset();
#endif

  // A pattern file: User Setting and its digits.
  std::ofstream(tmp / "p.bap") << "3\r\n";
  app.Drop({tmp / "p.bap"});
  EXPECT_EQ(app.Pattern().Choice(), kUserSetting);
  EXPECT_EQ(app.Pattern().Values()[0], 3);
  EXPECT_EQ(app.Targets().Size(), 2u);  // project, pattern and stream files are no targets
}

}  // namespace
}  // namespace enc_test
