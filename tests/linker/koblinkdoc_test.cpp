// The slot list's commands and rows, the creation dialog's rules and the job driver.
#include "apps/linker/koblinkdoc.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kob/kob_support.h"

namespace {

namespace fs = std::filesystem;
using koblink::Command;
using koblink::KobLinkDoc;

// Drives a KobLinkDoc with real scratch files and checks which slots end up in use, which rows are
// shown and which messages come out. Tests fill slots through Place, select by row, run a command
// and then read the result back with Used. Messages reach the shown vector through a sink set in
// the constructor, so a test can also prove that a refusal was silent. The job tests advance the
// work by calling Tick themselves. The KobLinkNames and KobLinkProgress tests need no document and
// check name, number, dialog and title rules directly.
class DocTest : public testing::Test {
 protected:
  DocTest() {
    doc.SetMessageSink([this](const std::string& text, const std::string& title) { shown.push_back(title + ": " + text); });
  }
  // A readable file for slot i.
  std::string File(uint32_t i) {
    // Name and size both come from i, so a later File(i) gives the same path to compare with a
    // slot's path.
    const std::string path = dir / ("f" + std::to_string(i) + ".vok");
    if (!fs::exists(path)) kobtest::WriteFile(path, kobtest::Pattern(100 + i, 1));
    return path;
  }
  // ASSERT_TRUE needs a void function, and a failure leaves only this helper; the test body goes
  // on.
  void Place(std::initializer_list<uint32_t> slots) {
    for (uint32_t s : slots) ASSERT_TRUE(doc.PlaceFile(s, File(s)));
  }
  // Scans the whole slot table, so the result is in ascending order and catches slots that changed
  // unexpectedly.
  std::vector<uint32_t> Used() const {
    std::vector<uint32_t> used;
    for (uint32_t i = 0; i < koblink::kSlotCount; ++i) {
      if (doc.data().slots[i].inUse != 0) used.push_back(i);
    }
    return used;
  }
  int32_t RowOf(uint32_t slot) const { return doc.RowOfSlot(slot); }

  kobtest::ScratchDir dir;
  KobLinkDoc doc;
  std::vector<std::string> shown;
};

TEST_F(DocTest, AddedFilesFollowTheHighestSlot) {
  Place({9});
  // New files go behind the highest used slot, not into the first gap: with 9 taken they get 10
  // and 11, and SlotCount becomes 12, the highest slot plus one.
  ASSERT_TRUE(doc.AddFiles({File(100), File(101)}));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{9, 10, 11}));
  EXPECT_STREQ(doc.data().slots[10].path, File(100).c_str());
  EXPECT_EQ(doc.SlotCount(), 12u);
  EXPECT_FALSE(doc.PlaceFile(9, File(1)));  // taken
}

TEST_F(DocTest, SlotsBeyondTheLastAreRefusedWithAMessage) {
  Place({65533});
  // Two files would need 65534 and 65535, so neither is added; one file alone still fits at 65534.
  EXPECT_FALSE(doc.AddFiles({File(1), File(2)}));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{65533}));
  ASSERT_TRUE(doc.AddFiles({File(1)}));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{65533, 65534}));
  EXPECT_FALSE(doc.PlaceFile(65535, File(3)));
  doc.Select(doc.Rows().size() - 1, 1);  // slot 65534
  doc.Cut();
  EXPECT_FALSE(doc.Paste(65535));
  const std::string limit = std::string("Error: ") + koblink::kMsgSlotLimit;
  EXPECT_EQ(shown, (std::vector<std::string>{limit, limit, limit}));
  EXPECT_FALSE(doc.AddFiles({std::string(260, 'x')}));
}

// Slot 65534 is the last one a move or a paste may land on; a range reaching past it is
// refused whole.
TEST_F(DocTest, TheLastSlotTakesAMoveOrAPaste) {
  Place({3, 4, 5});
  doc.Select(RowOf(3), 1);
  doc.Cut();
  ASSERT_TRUE(doc.Paste(65534));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{4, 5, 65534}));
  EXPECT_STREQ(doc.data().slots[65534].path, File(3).c_str());
  // The arguments are first slot, count and target. Slot 3 is free again because the paste emptied
  // it.
  ASSERT_TRUE(doc.Move(65534, 1, 3));  // and back
  ASSERT_TRUE(doc.Move(5, 1, 65534));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{3, 4, 65534}));
  EXPECT_STREQ(doc.data().slots[65534].path, File(5).c_str());
  EXPECT_TRUE(shown.empty());

  EXPECT_FALSE(doc.Move(3, 2, 65534));  // 65534 and 65535
  EXPECT_EQ(Used(), (std::vector<uint32_t>{3, 4, 65534}));
  const std::string limit = std::string("Error: ") + koblink::kMsgSlotLimit;
  EXPECT_EQ(shown, (std::vector<std::string>{limit}));
}

TEST_F(DocTest, PasteOntoAUsedSlotChangesNothing) {
  Place({0, 1, 2, 6});
  doc.Select(RowOf(0), 2);
  doc.Cut();
  ASSERT_TRUE(doc.IsEnabled(Command::Paste));
  // Two cut slots pasted at 5 would cover 5 and 6. The refusal is silent, as the empty shown list
  // at the end proves.
  EXPECT_FALSE(doc.Paste(5));  // 5 is free, 6 is not
  EXPECT_EQ(Used(), (std::vector<uint32_t>{0, 1, 2, 6}));
  EXPECT_FALSE(doc.IsEnabled(Command::Paste));  // the cut is forgotten either way
  doc.Select(RowOf(0), 2);
  doc.Cut();
  EXPECT_TRUE(doc.Paste(3));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{2, 3, 4, 6}));
  EXPECT_STREQ(doc.data().slots[3].path, File(0).c_str());
  EXPECT_TRUE(shown.empty());
}

TEST_F(DocTest, MovesThatOverlapTheirSourceLandWhereAsked) {
  Place({4, 8});
  doc.Select(RowOf(4), 3);  // slot 4 plus the blank row; three slots: 4, 5, 6
  // Slots 4-6 go to 5-7, which overlaps the source in 5 and 6. The file must arrive in 5 without
  // being cleared with the old range, and slot 8 lies just outside.
  ASSERT_TRUE(doc.SetIndex(5));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{5, 8}));
  EXPECT_STREQ(doc.data().slots[5].path, File(4).c_str());
  ASSERT_TRUE(doc.Move(5, 2, 3));
  EXPECT_EQ(Used(), (std::vector<uint32_t>{3, 8}));
}

TEST_F(DocTest, DeleteClearsSlotsFromTheFirstSelectedOne) {
  Place({0, 4, 5, 6, 7, 20});
  // Select takes a row and a count, but Delete uses the count as a number of slots from the first
  // selected one: 4, 5 and 6 go, 7 stays.
  doc.Select(RowOf(4), 3);
  doc.Delete();
  EXPECT_EQ(Used(), (std::vector<uint32_t>{0, 7, 20}));
  Place({4, 8});
  // Three rows from slot 4: rows for 4, the blank 5-6 and 7; still slots 4, 5, 6.
  doc.Select(RowOf(4), 3);
  doc.Delete();
  EXPECT_EQ(Used(), (std::vector<uint32_t>{0, 7, 8, 20}));
}

TEST_F(DocTest, RowsShowFilesAndOneBlankRowPerRunOfEmptySlots) {
  Place({0, 8});
  ASSERT_TRUE(doc.PlaceFile(9, dir / "gone.vok"));  // cannot be opened: no row
  Place({10});
  // Slot 9 is in use but its file is missing, so it gets neither a file row nor a blank one. That
  // leaves four rows: 0, the blank 1-7, 8 and 10.
  const auto& rows = doc.Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].slot, 0);
  // Numbers are padded on the left, the index to 9 characters and the size to 24.
  EXPECT_EQ(rows[0].index, "        0");
  EXPECT_EQ(rows[0].fileName, "f0.vok");
  EXPECT_EQ(rows[0].folder, dir.path().string());
  EXPECT_EQ(rows[0].size, std::string(21, ' ') + "100");
  EXPECT_EQ(rows[0].date, "2021/03/04 05:06");
  EXPECT_EQ(rows[1].slot, -1);
  EXPECT_EQ(rows[1].firstSlot, 1u);
  EXPECT_EQ(rows[1].lastSlot, 7u);
  EXPECT_EQ(rows[1].index, "");
  EXPECT_EQ(rows[2].index, "        8");
  EXPECT_EQ(rows[3].index, "       10");
}

TEST_F(DocTest, JumpRefusesTheSlotCount) {
  EXPECT_FALSE(doc.IsEnabled(Command::Jump));
  Place({0, 5});
  // With slots 0 and 5 used the slot count is 6, so 5 is the highest target allowed.
  EXPECT_FALSE(doc.Jump(6));
  EXPECT_TRUE(doc.Jump(5));
  EXPECT_EQ(doc.data().selectedSlot, 5);
  EXPECT_EQ(doc.data().jumpTarget, 5);
  EXPECT_TRUE(doc.Jump(3));  // an empty slot selects its blank row
  EXPECT_EQ(doc.data().selectedRow, 1);
  EXPECT_EQ(doc.data().selectedSlot, -1);
}

TEST_F(DocTest, CommandsAreEnabledByTheirConditions) {
  // One digit per command in the order of the list, so a single string compare shows the whole
  // state.
  auto enabled = [&] {
    std::string s;
    for (Command c : {Command::AddFiles, Command::Cut, Command::Paste, Command::Delete, Command::SetIndex,
                      Command::Jump, Command::Options, Command::Make, Command::Cancel, Command::Reserved}) {
      s += doc.IsEnabled(c) ? '1' : '0';
    }
    return s;
  };
  EXPECT_EQ(enabled(), "1000001000");
  Place({0});
  EXPECT_EQ(enabled(), "1000111100");
  doc.Select(0, 1);
  doc.Cut();
  EXPECT_EQ(enabled(), "1111111100");
  ASSERT_TRUE(doc.Make(koblink::MakeRequest{dir / "run", 2048, "", "", "", true, true, false, ""}));
  // A running job turns off SetIndex, Options and Make and turns on Cancel; the slot editing
  // commands and Jump stay available.
  EXPECT_EQ(enabled(), "1111010010");
  // No Tick has run yet, so the outputs were never opened.
  doc.Cancel();
  EXPECT_EQ(doc.LastResult(), koblink::JobResult::Cancelled);
  EXPECT_FALSE(fs::exists(dir / "run.kob"));
}

TEST_F(DocTest, OptionsOfferHistoryThenRootAndStoreTheMode) {
  EXPECT_TRUE(doc.ApplyOptions("/snd", KOBL_NAMING_CUT_OVERLAP));
  EXPECT_TRUE(doc.ApplyOptions("/bgm", KOBL_NAMING_FULL_PATH));
  // Folders keep the order in which they were applied, with the root last; the current folder is
  // the latest one, not the first in the list.
  EXPECT_EQ(doc.OptionsFolders(), (std::vector<std::string>{"/snd", "/bgm", "/"}));
  EXPECT_EQ(koblink::CurrentFolder(doc.data()), "/bgm");
  EXPECT_EQ(doc.data().namingMode, 2u);
  EXPECT_FALSE(doc.ApplyOptions("/x", 3));
}

TEST(KobLinkNames, CreationRules) {
  EXPECT_EQ(koblink::StripKobExtension("a/out.KoB"), "a/out");
  EXPECT_EQ(koblink::StripKobExtension("out.kob.bak"), "out.kob.bak");
  // A second dot in the file name makes the ending count as missing, so out.v1.kob gets another
  // .kob. Dots in the folder part do not matter.
  const std::pair<const char*, const char*> kob[] = {
      {"out", "out.kob"}, {"out.kob", "out.kob"}, {"out.v1.kob", "out.v1.kob.kob"}, {"../d.x/out", "../d.x/out.kob"}};
  for (const auto& [in, want] : kob) EXPECT_EQ(koblink::WithExtension(in, ".kob"), want) << in;
  EXPECT_EQ(koblink::WithExtension("ids", ".h"), "ids.h");
  EXPECT_EQ(koblink::WithExtension("ids.h", ".h"), "ids.h");
  EXPECT_EQ(koblink::WithExtension("run.log", ".klg"), "run.log.klg");
  EXPECT_EQ(koblink::ParseAlignment("2048"), 2048u);
  EXPECT_EQ(koblink::ParseAlignment("0"), 0u);
  EXPECT_EQ(koblink::ParseAlignment("4294967295"), 4294967295u);
  // The whole text must be digits and fit in 32 bits. Zero is a valid value, which is why refusal
  // is an empty optional and not 0.
  for (const char* bad : {"", "-1", "12a", "4294967296", "99999999999", " 16"}) {
    EXPECT_FALSE(koblink::ParseAlignment(bad).has_value()) << bad;
  }
}

TEST(KobLinkNames, CreationDialogEditsAndBrowses) {
  koblink::CreationDialog dialog("/w/noname.KOB");
  EXPECT_EQ(dialog.archiveName, "/w/noname");
  EXPECT_EQ(dialog.alignmentText, "2048");
  EXPECT_EQ(dialog.HeaderEdit(), "/w/noname");  // follows the archive name while unchecked
  // Text set while the box is unchecked is kept but not shown; it appears once headerOn is set.
  dialog.SetHeaderEdit("/w/ids");
  EXPECT_EQ(dialog.HeaderEdit(), "/w/noname");
  dialog.headerOn = true;
  EXPECT_EQ(dialog.HeaderEdit(), "/w/ids");
  EXPECT_EQ(dialog.HeaderBrowseStart(), "/w/ids.h");
  EXPECT_EQ(dialog.LogBrowseStart(), "/w/noname.klg");
  dialog.ArchiveChosen("/w/game.kob");
  EXPECT_EQ(dialog.archiveName, "/w/game");
  EXPECT_EQ(dialog.rememberedName(), "/w/game");
  EXPECT_EQ(dialog.ArchiveBrowseStart(), "/w/game.kob");
  dialog.prefix = "SE_";  // read on OK even while its box is unchecked
  auto request = dialog.Accept();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->archiveName, "/w/game");
  EXPECT_EQ(request->prefix, "SE_");
  EXPECT_EQ(request->headerName, "/w/ids");
  EXPECT_EQ(request->logName, "/w/game");
  dialog.alignmentText = "x";
  EXPECT_FALSE(dialog.Accept());
  dialog.archiveName.clear();
  EXPECT_FALSE(dialog.MakeEnabled());
  // Unchecked, the header follows the archive name, which is now empty. Checked, its own empty
  // text counts, with the same result.
  dialog.headerOn = false;
  EXPECT_FALSE(dialog.HeaderBrowseStart());  // "Please input filename"
  dialog.SetHeaderEdit("");
  dialog.headerOn = true;
  EXPECT_FALSE(dialog.HeaderBrowseStart());
}

TEST_F(DocTest, JobRunsFromTicksWithProgressInTheTitle) {
  Place({0, 2});
  doc.data().namingMode = KOBL_NAMING_ONLY_FILENAME;
  koblink::CreationDialog dialog(dir / "game");
  dialog.prefix = "SE_";
  const auto request = dialog.Accept();
  ASSERT_TRUE(request);
  ASSERT_TRUE(doc.Make(*request));
  EXPECT_FALSE(doc.Make(*request));  // one job at a time
  std::vector<std::string> titles;
  while (doc.JobRunning()) {
    doc.Tick();
    titles.push_back(doc.Title());
  }
  ASSERT_EQ(doc.LastResult(), koblink::JobResult::Done);
  ASSERT_EQ(titles.size(), 3u);  // open outputs, file 0, file 2 with the end
  // Sizes are shown in whole KB, so files of about 100 bytes read as 0/0.
  EXPECT_EQ(titles[0], "   0.00% (1/2 : 0/0 KB)");
  // File 0 is complete and its counts are still in place when the title is drawn.
  EXPECT_EQ(titles[1], " 100.00% (2/2 : 0/0 KB)");
  EXPECT_EQ(titles.back(), koblink::kIdleTitle);
  // The skip covers the folder and its slash, so the ID starts at the file name.
  EXPECT_EQ(doc.data().slots[2].idSkip, dir.path().string().size() + 1);
  EXPECT_STREQ(doc.data().prefix, "SE_");
  // The dialog's header and log edits follow the archive name: game.h and game.klg.
  const std::string header = kobtest::ReadText(dir / "game.h");
  // The 9 counts the eight characters before the path and the closing quote after it.
  EXPECT_EQ(header.substr(0, 9 + (dir / "game.kob").size()), "/*\r\n *\t'" + (dir / "game.kob") + "'");
  EXPECT_NE(header.find("#define SE_F2_VOK\t(2) \t/* SE_f2.vok */\r\n"), std::string::npos);
  EXPECT_EQ(kobtest::ReadText(dir / "game.klg"), (dir / "game.kob") + " 0 6144\r\n");
}

TEST(KobLinkProgress, TitleText) {
  KoblHandle job{};
  job.numFiles = 4;
  job.currentOrdinal = 1;
  job.copiedBytes = 512 * 1024;
  job.fileLengthInBytes = 1024 * 1024;
  // The finished files plus the done part of the current one, over the total: (1 + 0.5) / 4 is
  // 37.5 %. The file number shown is the ordinal plus one.
  EXPECT_EQ(koblink::ProgressText(job), "  37.50% (2/4 : 512/1024 KB)");
  job.currentOrdinal = 4;
  job.copiedBytes = job.fileLengthInBytes;
  // (4 + 1) / 4 would be 125 %, so the percentage is held at 100, while the file count is not
  // limited and reads 5/4.
  EXPECT_EQ(koblink::ProgressText(job), " 100.00% (5/4 : 1024/1024 KB)");
}

}  // namespace
