// Settings, project and pattern files: exact grammar and the rules for reading back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "encoder/fakes.h"
#include "encoder/tool_run.h"
#include "platform/settings_dir.h"
#include "support/test_system.h"
#include "support/unprivileged.h"

namespace enc_test {
namespace {

using enc_test::Slurp;

// Binary mode keeps "\r\n" and "\n" exactly as given. The temporary stream closes at the end of
// the statement, so the file is complete before the caller reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The lines are keycode, hidden, DC compatible and keep, in that order. In the second case 2 and 5
// turn into 0 while the DC value 7 is kept as read.
TEST(SettingsFile, ReadRules) {
  TempDir tmp;
  struct Case {
    std::string text;
    StoredSettings expected;
  };
  const std::vector<Case> cases = {
      {"key123\n1\n1\n1\n[EOF]\n", {"key123", 1, 1, 1}},
      {"\n2\n7\n5\n[EOF]\n", {"", 0, 7, 0}},  // hidden and keep: anything but 0/1 is 0
      {"abc\r\n1\r\n", {"abc", 1, 0, 0}},     // missing lines read as empty
  };
  for (const auto& c : cases) {
    Write(tmp / "VokEncoder.ini", c.text);
    // Starts from values that differ from the expected ones, so a field the loader leaves alone is
    // noticed: in the third case the last two must go from 1 to 0.
    StoredSettings s{"old", 1, 1, 1};
    ASSERT_TRUE(LoadSettingsFile(tmp / "VokEncoder.ini", s));
    EXPECT_EQ(s.keycode, c.expected.keycode);
    EXPECT_EQ(s.hidden, c.expected.hidden);
    EXPECT_EQ(s.dcCompatible, c.expected.dcCompatible);
    EXPECT_EQ(s.keepAfterLoopEnd, c.expected.keepAfterLoopEnd);
  }
  // A file that cannot be opened returns false and must leave the caller's keycode as it was.
  StoredSettings untouched{"old", 1, 1, 1};
  EXPECT_FALSE(LoadSettingsFile(tmp / "missing.ini", untouched));
  EXPECT_EQ(untouched.keycode, "old");
}

// An empty stored keycode is shown as "(none)" but written back as an empty line, so the
// placeholder does not become a key. The DC value 5 comes back out of the application as 1.
TEST(SettingsFile, SavedTextIsOwnerOnlyAndNoneIsEmpty) {
  TempDir tmp;
  FakeEngine engine;
  FakeUi ui;
  EncoderApp app(engine, ui);
  app.ApplyStoredSettings(StoredSettings{"", 1, 5, 1});
  EXPECT_EQ(app.KeycodeBox(), "(none)");
  ASSERT_TRUE(SaveSettingsFile(tmp / "VokEncoder.ini", app.CurrentStoredSettings()));
  EXPECT_EQ(Slurp(tmp / "VokEncoder.ini"), "\n1\n1\n1\n[EOF]\n");
#if QEL_TEST_POSIX  // POSIX only: permission bits
  struct stat info {};
  // The mask drops the file type bits. 0600 leaves reading and writing to the owner, which matters
  // because the file holds the keycode.
  ASSERT_EQ(stat((tmp / "VokEncoder.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Dir()), {}), 1);  // no temp left
}

#if QEL_TEST_POSIX  // POSIX only: users, modes and the XDG folders
TEST(SettingsFile, FolderFallsBackToXdgConfigWhenBesideTheProgramIsReadOnly) {
  EXPECT_EQ(SettingsFilePath(), qel::PlatSettingsFolder("VokEncoder") + "VokEncoder.ini");
  qeltest::UnprivilegedScratch tmp;
  // A folder that can be written is returned unchanged, even with both configuration folders null.
  EXPECT_EQ(qel::PlatSettingsFolderFor(tmp.Dir(), kSettingsFolderName, nullptr, nullptr), tmp.Dir());
  ASSERT_EQ(mkdir((tmp / "ro").c_str(), 0555), 0);
  // As user 65534: a read-only folder stops even a suite run as root.
  const std::string seen = qeltest::RunUnprivileged([&] {
    // Returns an empty text on success and the wrong path otherwise, so a failed comparison prints
    // the folder that was chosen.
    const std::string got = qel::PlatSettingsFolderFor(tmp / "ro", kSettingsFolderName, (tmp / "cfg").c_str(), nullptr);
    return got == tmp / "cfg/VokEncoder/" ? std::string() : got;
  });
  EXPECT_EQ(seen, "");
}
#endif

// The application takes the engine and the user interface in its constructor, so it has to be
// declared after them.
struct Project : ::testing::Test {
  TempDir tmp;
  FakeEngine engine;
  FakeUi ui;
  EncoderApp app{engine, ui};
};

// Pins the file text byte for byte: header, output folder, keycode, 32 pattern digits, count, all
// paths, then all loop texts in the same order, and the end line.
TEST_F(Project, SaveGrammarAndReloadOrder) {
  app.SetOutputDirectory("/out/");
  app.SetKeycodeBox("mykey");
  // New targets go to the top, so offering C, B, A puts A in row 0.
  for (const char* name : {"C.wav", "B.wav", "A.wav"}) app.OfferTarget(tmp / name);
  app.Targets().Rows()[0].loop = "ALL";         // A
  app.Targets().Rows()[1].loop = "1000-50000";  // B
  ui.savePath = tmp / "job";                    // ".pve" is appended
  ASSERT_TRUE(app.SaveProject());
  std::string expected = ";VOK Encoder project file\n/out/\nmykey\n";
  for (int d : PresetPattern(0)) expected += std::to_string(d) + "\n";
  expected += "3\n" + (tmp / "A.wav") + "\n" + (tmp / "B.wav") + "\n" + (tmp / "C.wav") + "\nALL\n1000-50000\n---\n;End of file.\n";
  EXPECT_EQ(Slurp(tmp / "job.pve"), expected);

  FakeUi ui2;
  // Loading offers the paths from first to last, and each one goes on top, so A, B, C in the file
  // become C, B, A in the list. Each loop text must follow its file through that reversal.
  EncoderApp loaded(engine, ui2);
  ASSERT_TRUE(loaded.LoadProject(tmp / "job.pve"));
  std::vector<std::string> rows;
  for (const auto& row : loaded.Targets().Rows()) rows.push_back(row.filename + " " + row.loop);
  EXPECT_EQ(rows, (std::vector<std::string>{"C.wav ---", "B.wav 1000-50000", "A.wav ALL"}));
  EXPECT_EQ(loaded.OutputDirectory(), "/out/");
  EXPECT_EQ(loaded.Keycode(), "mykey");
  // The file stores digits but no preset number, so a loaded project is a user setting even though
  // these digits came from preset 0.
  EXPECT_EQ(loaded.Pattern().Choice(), kUserSetting);
}

// The refused notes.txt must use up its own loop text "5-9". Pairing texts with accepted rows by
// position alone would give "5-9" to C.wav instead of "100-200".
TEST_F(Project, LoopTextsStayWithTheirFilesWhenOneCannotBeAdded) {
  std::string text = ";VOK Encoder project file\n/out/\n(none)\n";
  // The pattern takes exactly 32 lines; with fewer, the count and the paths would be read as
  // digits.
  for (int i = 0; i < 32; ++i) text += "1\n";
  text += "3\n" + (tmp / "A.wav") + "\n" + (tmp / "notes.txt") + "\n" + (tmp / "C.wav") + "\nALL\n5-9\n100-200\n;End of file.\n";
  Write(tmp / "p.pve", text);
  ASSERT_TRUE(app.LoadProject(tmp / "p.pve"));
  ASSERT_EQ(app.Targets().Size(), 2u);
  EXPECT_EQ(app.Targets().Rows()[0].filename, "C.wav");
  EXPECT_EQ(app.Targets().Rows()[0].loop, "100-200");
  EXPECT_EQ(app.Targets().Rows()[1].loop, "ALL");
  EXPECT_EQ(app.Keycode(), "");
}

TEST_F(Project, CountLineThatIsNotANumberAddsNothing) {
  for (const std::string count : {"many", "", "-3", "999999999999"}) {
    std::string text = ";VOK Encoder project file\n/out/\n(none)\n";
    for (int i = 0; i < 32; ++i) text += "2\n";
    text += count + "\n" + (tmp / "A.wav") + "\nALL\n;End of file.\n";
    Write(tmp / "p.pve", text);
    // A fresh application for each count keeps rows of one round out of the next.
    FakeUi u;
    EncoderApp a(engine, u);
    ASSERT_TRUE(a.LoadProject(tmp / "p.pve"));
    if (count == "999999999999") {
      // A huge count reads what is there: the one path is added, the rest are empty lines.
      EXPECT_LE(a.Targets().Size(), 1u);
    } else {
      EXPECT_TRUE(a.Targets().Empty()) << count;
    }
    // The digits stand before the count in the file, so they are applied even when the count is
    // unusable.
    EXPECT_EQ(a.Pattern().Values()[0], 2);
  }
}

TEST_F(Project, MessagesAndQuestions) {
  ui.savePath = tmp / "x.pve";
  EXPECT_FALSE(app.SaveProject());
  EXPECT_EQ(ui.messages.back(), "An item does not exist.\nCan't save project file.");

  app.OfferTarget(tmp / "a.wav");
  // ".PVE" already counts as the extension whatever its case, so no second ".pve" is added. The
  // save then fails because the folder does not exist.
  ui.savePath = tmp / "nofolder/x.PVE";
  EXPECT_FALSE(app.SaveProject());
  EXPECT_EQ(ui.messages.back(), "Failed, create a file.\n\"" + (tmp / "nofolder/x.PVE") + "\"\n" +
                                    (tmp / "nofolder/x.PVE") + ": No such file or directory");

  // Only one refusal is queued; later questions fall back to yes, which is why the next load
  // empties the list.
  ui.yesNo = {false};
  EXPECT_FALSE(app.LoadProject(tmp / "x.pve"));
  EXPECT_EQ(ui.questions.back(), "Delete all items?");
  EXPECT_EQ(app.Targets().Size(), 1u);

  EXPECT_FALSE(app.LoadProject(tmp / "missing.pve"));  // answered yes: list emptied first
  EXPECT_EQ(ui.messages.back(), "Failed, open a file.\n\"" + (tmp / "missing.pve") + "\"\n" + (tmp / "missing.pve") +
                                    ": No such file or directory");
  EXPECT_TRUE(app.Targets().Empty());

  ui.openPath = tmp / "picked";  // the menu appends ".pve" to the chosen name
  EXPECT_FALSE(app.LoadProject());
  EXPECT_EQ(ui.messages.back(), "Failed, open a file.\n\"" + (tmp / "picked.pve") + "\"\n" + (tmp / "picked.pve") +
                                    ": No such file or directory");
}

// Pattern files end their lines with "\r\n", while project files use "\n".
TEST(PatternFile, SaveAndLoad) {
  TempDir tmp;
  FakeEngine engine;
  FakeUi ui;
  EncoderApp app(engine, ui);
  app.Pattern().ChoosePreset(10);
  ui.savePath = tmp / "mine";
  ASSERT_TRUE(app.SavePattern());
  std::string expected;
  for (int d : PresetPattern(10)) expected += std::to_string(d) + "\r\n";
  EXPECT_EQ(Slurp(tmp / "mine.bap"), expected);

  // Moves away from preset 10 first; otherwise the comparison after loading would hold even if the
  // load changed no digit.
  app.Pattern().ChoosePreset(0);
  ASSERT_TRUE(app.LoadPattern(tmp / "mine.bap"));
  EXPECT_EQ(app.Pattern().Choice(), kUserSetting);
  EXPECT_EQ(app.Pattern().Values(), PresetPattern(10));

  // The four lines give 12 to 9, -4 to 0, x to 0 and 7 to 7. Index 31 lies past the end of the
  // file and becomes 0.
  Write(tmp / "odd.bap", "12\r\n-4\r\nx\r\n7\r\n");  // clamped 0..9; missing lines read as empty
  ASSERT_TRUE(app.LoadPattern(tmp / "odd.bap"));
  const Pattern values = app.Pattern().Values();
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 0);
  EXPECT_EQ(values[3], 7);
  EXPECT_EQ(values[31], 0);
}

}  // namespace
}  // namespace enc_test
