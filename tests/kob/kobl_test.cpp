// The linker job: identifier header and log texts, chunked copying, names with control
// characters, failures and what they leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kob/kob.h"
#include "kob/kobl.h"
#include "kob_support.h"
#include "platform/endian.h"
#include "support/test_system.h"

namespace {

using kobtest::JobRun;
using kobtest::ScratchDir;
namespace fs = std::filesystem;

// Puts a carriage return before each line feed, so expected texts can be written with plain "\n"
// and compared with files that hold CR LF. Text that already has CR LF would come out as CR CR LF,
// so pass plain line feeds.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Starts with the ")" that closes the value of the count macro, so the text joined before it must
// end with the open number, as in "(5". The line feeds here are plain, so the whole text still has
// to pass through Crlf.
const char* const kClosingTail =
    ")\n/*\n * It uses for calculation macros, such as \"size of KOB partition \n"
    " * information\".\n * qel_vokf.h : VOKF_CALC_PTINFO_SIZE or VOKF_CALC_PTINFO_FMGL_SIZE\n */\n";

// Slots 3 and 4 are filled and 0 to 2 stay empty, yet the count macro is 5: it is the highest slot
// plus one, not the number of files. The prefix joins the name before the identifier is made, so
// "7up.vok" starts with S and needs no "_" in front of its digit.
TEST(KoblHeader, IdentifierExampleWithPrefixAndLog) {
  ScratchDir dir;
  fs::create_directory(dir / "snd");
  kobtest::WriteFile(dir / "snd/se 01.vok", kobtest::Pattern(100, 1));
  kobtest::WriteFile(dir / "snd/7up.vok", kobtest::Pattern(10, 2));
  const std::string name = dir / "game";
  JobRun run(name);
  run.Add(3, dir / "snd/se 01.vok");
  run.Add(4, dir / "snd/7up.vok");
  KOBL_SetPrefix(run.job(), "SE_");
  run.Start(KOBL_NAMING_ONLY_FILENAME);
  ASSERT_EQ(run.Finish(), KOBL_STAT_END);
  run.CloseAndDestroy();

  char archiveId[300];
  // The count macro comes from the name as given to the job, without the ".kob" that the opening
  // comment and the log line show. The scratch folder is part of that name, so the expected macro
  // has to be computed.
  KOBL_MakeIdentifier(name.c_str(), archiveId, sizeof archiveId);
  const std::string want = "/*\n *\t'" + name + ".kob' FILE ID Header\n */\n\n" +
                           "#define SE_SE_01_VOK\t(3) \t/* SE_se 01.vok */\n" +
                           "#define SE_7UP_VOK\t(4) \t/* SE_7up.vok */\n" +
                           "\n/* number of inside files */\n#define " + archiveId + "_NUM_FILES\t(5" +
                           kClosingTail;
  EXPECT_EQ(kobtest::ReadText(dir / "game.h"), Crlf(want));
  // The log holds the archive's length before the name table: 2048 + 2048 + 2048.
  EXPECT_EQ(kobtest::ReadText(dir / "game.klg"), Crlf(name + ".kob 0 6144\n"));
}

TEST(KoblHeader, IdentifierRules) {
  const std::pair<const char*, const char*> rows[] = {
      {"SE_se 01.vok", "SE_SE_01_VOK"},
      {"01abc", "_01ABC"},
      {"", "_"},
      {"a!#$%&+-./:=?@\\~z", "A_______________Z"},
      {"x*/y\xe9(", "X__Y__"},
      {"Mixed_Case9", "MIXED_CASE9"},
      // Names reserved to C get a lead; "_" before a digit is not reserved.
      {"__FILE__", "ID__FILE__"},
      {"_a.vok", "ID_A_VOK"},
      {"_-x", "ID__X"},
      {"_1", "_1"},
      {"_", "_"},
  };
  for (const auto& [text, want] : rows) {
    char out[64];
    // The return value is the identifier's length without the terminating NUL.
    EXPECT_EQ(KOBL_MakeIdentifier(text, out, sizeof out), std::strlen(want)) << text;
    EXPECT_STREQ(out, want) << text;
  }
  char tiny[3];
  // "abc" needs four bytes with its NUL, so three are too few, and the call returns 0 rather than
  // a shortened length.
  EXPECT_EQ(KOBL_MakeIdentifier("abc", tiny, sizeof tiny), 0u);
}

// A skip is the number of leading bytes of the path that the identifier leaves out: 5 for
// "/snd/a.vok" leaves "a.vok". Cut-overlap compares bytes, not folders. The three paths under /snd
// share "/snd/s", so 6 bytes go and "e/a.vok", "e/b.vok" and "x.vok" remain. When one path is the
// start of another, the shared part ends with the shorter one.
TEST(KoblHeader, NamingModeSkips) {
  struct Row {
    int mode;
    std::vector<std::string> paths;
    std::vector<uint32_t> skips;
  };
  const Row rows[] = {
      {KOBL_NAMING_ONLY_FILENAME, {"/snd/a.vok", "b.vok", "x\\y/c.vok"}, {5, 0, 4}},
      {KOBL_NAMING_FULL_PATH, {"/snd/a.vok", "b.vok"}, {0, 0}},
      {KOBL_NAMING_CUT_OVERLAP, {"/snd/se/a.vok", "/snd/se/b.vok", "/snd/sx.vok"}, {6, 6, 6}},
      {KOBL_NAMING_CUT_OVERLAP, {"/snd/a.vok"}, {10}},
      {KOBL_NAMING_CUT_OVERLAP, {"ab", "abcdef"}, {2, 2}},
      {KOBL_NAMING_CUT_OVERLAP, {"abcdef", "ab"}, {2, 2}},
      {KOBL_NAMING_CUT_OVERLAP, {"abcd", "abcdef"}, {4, 4}},
      // Nothing shared: nothing cut (no drive letter to step over on this system).
      {KOBL_NAMING_CUT_OVERLAP, {"x/a.vok", "y/a.vok"}, {0, 0}},
      {KOBL_NAMING_CUT_OVERLAP, {"/a", "/b"}, {1, 1}},
  };
  for (const Row& r : rows) {
    // The list entries hold bare pointers into these buffers, so store has to live as long as list
    // is used. Each copy includes the terminating NUL.
    std::vector<std::vector<char>> store;
    std::vector<KoblFileEntry> list;
    for (const auto& p : r.paths) store.emplace_back(p.c_str(), p.c_str() + p.size() + 1);
    for (uint32_t i = 0; i < store.size(); ++i) list.push_back(KoblFileEntry{i, 99, store[i].data()});
    KOBL_SetSkips(list.data(), static_cast<uint32_t>(list.size()), r.mode);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].idSkip, r.skips[i]) << r.mode << " " << r.paths[i];
  }
}

// With one path the shared part is the whole path, so the skip leaves nothing of it and the
// identifier is made from the prefix alone. Without a prefix the text is empty, which becomes "_".
TEST(KoblHeader, OneFileInCutOverlapModeLeavesThePrefixAlone) {
  for (const char* prefix : {"SE_", static_cast<const char*>(nullptr)}) {
    ScratchDir dir;
    kobtest::WriteFile(dir / "a.vok", kobtest::Pattern(4, 1));
    JobRun run(dir / "one");
    run.Add(0, dir / "a.vok");
    if (prefix != nullptr) KOBL_SetPrefix(run.job(), prefix);
    run.Start(KOBL_NAMING_CUT_OVERLAP);
    ASSERT_EQ(run.Finish(), KOBL_STAT_END);
    run.CloseAndDestroy();
    // The second form has two blanks in its comment: the ones that surround a name, with no name
    // between them.
    const std::string line = prefix != nullptr ? "#define SE_\t(0) \t/* SE_ */\r\n" : "#define _\t(0) \t/*  */\r\n";
    EXPECT_NE(kobtest::ReadText(dir / "one.h").find(line), std::string::npos) << kobtest::ReadText(dir / "one.h");
  }
}

// Hostile names still give a header that a strict C compiler accepts: identifiers from
// digits, blanks and non-ASCII bytes, names that collide or would be reserved, comments with
// "*/" and "/*" from folders, prefix and archive name.
TEST(KoblHeader, StrangeNamesStillCompile) {
  if (std::system("cc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
  for (int mode : {KOBL_NAMING_ONLY_FILENAME, KOBL_NAMING_FULL_PATH, KOBL_NAMING_CUT_OVERLAP}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    fs::create_directory(dir / "end*");
    fs::create_directory(dir / "x");
    // The position in this list is the slot number, and the endings _6, _7 and _11 checked below
    // depend on it. A name inserted in the middle would shift them, so add new ones at the end.
    const std::vector<std::string> names = {"9lives.vok", "end*/x.vok", "a b+c-d.vok", "\xc3\xa9t\xc3\xa9.vok",
                                            "end*/9.vok", "a-b.vok",    "a_b.vok",     "x/a_b.vok",
                                            "__FILE__",   "x/*y.vok",   "_z.vok",      "x/A-B.VOK"};
    JobRun run(dir / "end*/set.v2.kob");
    for (uint32_t i = 0; i < names.size(); ++i) {
      kobtest::WriteFile(dir / names[i], kobtest::Pattern(1, 1));
      run.Add(i, dir / names[i]);
    }
    // The prefix would end a comment too. It is set in this mode alone, so the exact names checked
    // below for file-name mode carry no prefix.
    if (mode == KOBL_NAMING_FULL_PATH) KOBL_SetPrefix(run.job(), "P*/");
    run.Start(mode);
    ASSERT_EQ(run.Finish(), KOBL_STAT_END) << run.output();
    run.CloseAndDestroy();
    const std::string header = dir / "end*/set.h";
    const std::string source = dir / "use.c";
    // The declaration after the include is needed: the header holds just macros and comments, and
    // ISO C wants at least one declaration in a source, so -pedantic-errors would reject it
    // without this line.
    std::ofstream(source) << "#include \"" << header << "\"\nint n = 1;\n";
    const std::string cmd = "cc -std=c11 -pedantic-errors -Wall -Werror -fsyntax-only '" + source + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << kobtest::ReadText(header);
    if (mode == KOBL_NAMING_ONLY_FILENAME) {
      // A later duplicate gets its slot number; the first keeps the plain name.
      const std::string text = kobtest::ReadText(header);
      // Slot 11 is "x/A-B.VOK". This mode drops the folder, and with "_" for "-" and "." the rest
      // equals the name of slot 5, so it gets "_11".
      for (const char* line : {"#define _9LIVES_VOK\t(0)", "#define A_B_VOK\t(5)", "#define A_B_VOK_6\t(6)",
                               "#define A_B_VOK_7\t(7)", "#define ID__FILE__\t(8)", "#define ID_Z_VOK\t(10)",
                               "#define A_B_VOK_11\t(11)"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
      }
    }
  }
}

TEST(KoblOutputs, SwitchedOffHeaderAndLogAreNotCreated) {
  ScratchDir dir;
  kobtest::WriteFile(dir / "a.vok", kobtest::Pattern(4, 1));
  JobRun run(dir / "quiet");
  run.Add(0, dir / "a.vok");
  // A null name switches an output off. The two calls together must leave no flag set, and they
  // come before Start.
  KOBL_SetHeaderName(run.job(), nullptr);
  KOBL_SetLogName(run.job(), nullptr);
  EXPECT_EQ(run.job()->outputFlags, 0u);
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END);
  run.CloseAndDestroy();
  EXPECT_TRUE(fs::exists(dir / "quiet.kob"));
  EXPECT_FALSE(fs::exists(dir / "quiet.h"));
  EXPECT_FALSE(fs::exists(dir / "quiet.klg"));
}

// The archive gets ".kob" when its file name has no extension, so "out.bin" stays as it is. Header
// and log cut the file name at its first dot, so "out.v1.kob" gives out.h. A dot in a folder, as
// in "d.x/out", does not count, and a trailing line feed is dropped.
TEST(KoblOutputs, NamesOfArchiveHeaderAndLog) {
  struct Row {
    std::string given, archive, header, log;
  };
  const Row rows[] = {
      {"out", "out.kob", "out.h", "out.klg"},
      {"out.bin", "out.bin", "out.h", "out.klg"},
      {"out.v1.kob", "out.v1.kob", "out.h", "out.klg"},
      {"d.x/out", "d.x/out.kob", "d.x/out.h", "d.x/out.klg"},
      {"out\n", "out.kob", "out.h", "out.klg"},
  };
  for (const Row& r : rows) {
    ScratchDir dir;
    fs::create_directory(dir / "d.x");
    kobtest::WriteFile(dir / "a", kobtest::Pattern(4, 1));
    JobRun run(dir / r.given);
    run.Add(0, dir / "a");
    run.Start();
    ASSERT_EQ(run.Finish(), KOBL_STAT_END) << r.given;
    // Checked before the close, because the completed name is read from the job itself.
    EXPECT_STREQ(run.job()->archiveFileName, (dir / r.archive).c_str());
    run.CloseAndDestroy();
    EXPECT_TRUE(fs::exists(dir / r.archive)) << r.given;
    EXPECT_TRUE(fs::exists(dir / r.header)) << r.given;
    EXPECT_TRUE(fs::exists(dir / r.log)) << r.given;
  }
}

// A read that fills the whole chunk cannot show that the file ends there, so completing it takes a
// further step that reads nothing. A step therefore handles at most one chunk, and the position
// fields can be checked between steps.
TEST(KoblCopy, ExactChunkFileTakesTwoSteps) {
  ScratchDir dir;
  const std::string big = dir / "big.vok";
  ASSERT_TRUE(std::ofstream(big).good());
  // Extends the empty file with zeros to exactly one chunk, without building that much data in
  // memory. The write that follows opens with in and out to keep this length; plain output mode
  // would cut the file to four bytes.
  fs::resize_file(big, KOBL_COPY_CHUNK_SIZE);
  { std::ofstream(big, std::ios::in | std::ios::out | std::ios::binary).write("head", 4); }
  kobtest::WriteFile(dir / "tail.vok", kobtest::Pattern(5, 3));
  JobRun run(dir / "chunks");
  run.Add(0, big);
  run.Add(1, dir / "tail.vok");
  run.Start();
  run.Step();  // opens the outputs
  ASSERT_EQ(KOBL_GetStat(run.job()), KOBL_STAT_EXEC);
  run.Step();  // one whole chunk: the file stays open
  EXPECT_EQ(run.job()->currentOrdinal, 0u);
  EXPECT_EQ(run.job()->copiedBytes, KOBL_COPY_CHUNK_SIZE);
  EXPECT_EQ(run.job()->fileLengthInBytes, KOBL_COPY_CHUNK_SIZE);
  run.Step();  // reads nothing more and completes the file
  EXPECT_EQ(run.job()->currentOrdinal, 1u);
  // Five bytes are less than a chunk, so this one step copies the file, completes it and, as it is
  // the last, ends the job.
  run.Step();
  EXPECT_EQ(KOBL_GetStat(run.job()), KOBL_STAT_END);
  run.CloseAndDestroy();
  const auto archive = kobtest::ReadFile(dir / "chunks.kob");
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 0).lengthInBytes, KOBL_COPY_CHUNK_SIZE);
  // The first file fills its chunk exactly, so the second starts right behind it with no padding
  // between.
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 1).offset, 2048u + KOBL_COPY_CHUNK_SIZE);
  EXPECT_EQ(std::string(archive.begin() + 2048, archive.begin() + 2052), "head");
}

// Where char is signed, 0xE9 is negative, so a plain "less than a blank" test for trailing control
// characters would drop it too. The name would then no longer match the file on disk.
TEST(KoblCopy, TrailingLineFeedIsDroppedButHighBytesStay) {
  ScratchDir dir;
  const std::string high = dir / "name\xe9";
  kobtest::WriteFile(dir / "a.vok", kobtest::Pattern(7, 1));
  kobtest::WriteFile(high, kobtest::Pattern(9, 2));
  JobRun run(dir / "lf");
  run.Add(0, dir / "a.vok\n");
  run.Add(1, high);
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END) << run.output();
  EXPECT_EQ(run.path(0), dir / "a.vok");  // shortened in the caller's list
  EXPECT_EQ(run.path(1), high);
  run.CloseAndDestroy();
  const auto archive = kobtest::ReadFile(dir / "lf.kob");
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 1).lengthInBytes, 9u);
}

// Inputs on another file system (tmpfs) cannot be copied in the kernel: the copy buffer
// carries them, with the same result.
#if QEL_TEST_POSIX  // POSIX only: /dev/shm
TEST(KoblCopy, InputsFromAnotherFileSystem) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  ScratchDir dir;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // string literal.
  char shmTemplate[] = "/dev/shm/kobtest.XXXXXX";
  ASSERT_NE(::mkdtemp(shmTemplate), nullptr);
  const std::string input = std::string(shmTemplate) + "/in.vok";
  const auto bytes = kobtest::Pattern(70000, 4);
  kobtest::WriteFile(input, bytes);
  JobRun run(dir / "cross");
  run.Add(1, input);
  run.Start();
  // The state is kept and the folder in shared memory removed before it is asserted: a failed
  // ASSERT returns from the test at once, and that folder lies outside ScratchDir.
  const int state = run.Finish();
  run.CloseAndDestroy();
  fs::remove_all(shmTemplate);
  ASSERT_EQ(state, KOBL_STAT_END) << run.output();
  const auto archive = kobtest::ReadFile(dir / "cross.kob");
  ASSERT_EQ(KOB_LoadEntry(archive.data(), 1).lengthInBytes, bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), archive.begin() + 2048));
}
#endif

// Gives the bare names, without going into subfolders. They are sorted because the directory
// iterator has no fixed order, and two listings must compare equal when the folder has not
// changed.
std::vector<std::string> FolderNames(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A link that fails part-way (an input missing, an input that is a FIFO, a cancel, a
// restart followed by a failure) leaves the previous archive, header and log exactly as
// they were, and no other file.
TEST(KoblFailure, FailedLinkLeavesThePreviousOutputsByteIdentical) {
  ScratchDir dir;
  for (uint32_t i = 0; i < 5; ++i) kobtest::WriteFile(dir / ("f" + std::to_string(i)), kobtest::Pattern(3000, static_cast<uint8_t>(i)));
#if QEL_TEST_POSIX  // POSIX only: a FIFO
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
#endif
  const std::vector<uint8_t> oldArchive = kobtest::Pattern(5000, 9);
  const std::vector<uint8_t> oldHeader = {'#', 'd', 'e', 'f', 'i', 'n', 'e', '\r', '\n'};
  const std::vector<uint8_t> oldLog = {'o', 'l', 'd', '\r', '\n'};
  kobtest::WriteFile(dir / "game.kob", oldArchive);
  kobtest::WriteFile(dir / "game.h", oldHeader);
  kobtest::WriteFile(dir / "game.klg", oldLog);
  const std::vector<std::string> before = FolderNames(dir);

  struct Row {
    const char* what;
    std::string fourth;  // the input on slot 3
    bool cancel;         // closed after two steps instead of run to the end
    std::string message;
  };
  const Row rows[] = {
    {"missing input", dir / "gone", false, "File open failed[3]. \"" + (dir / "gone") + "\"\n"},
#if QEL_TEST_POSIX
    {"FIFO input", dir / "pipe", false, "File open failed[3]. \"" + (dir / "pipe") + "\"\n"},
#endif
    {"cancel", dir / "f3", true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    JobRun run(dir / "game");
    for (uint32_t i = 0; i < 5; ++i) run.Add(i, i == 3 ? r.fourth : dir / ("f" + std::to_string(i)));
    run.Start();
    if (r.cancel) {
      // The first step opens the outputs and the second copies f0, so the cancel meets a job that
      // has already written part of its archive.
      run.Step();
      run.Step();
      EXPECT_EQ(KOBL_GetStat(run.job()), KOBL_STAT_EXEC);
    } else {
      // A FIFO with no writer would block a plain open for ever: this returns at once.
      EXPECT_EQ(run.Finish(), KOBL_STAT_ERROR);
      // Three inputs were already copied when the fourth failed, so there was unfinished output to
      // discard.
      EXPECT_EQ(run.job()->currentOrdinal, 3u);
    }
    EXPECT_EQ(run.output(), r.message);
    // For the cancel row this close is the cancel itself, so the files are compared after it.
    run.CloseAndDestroy();
    EXPECT_EQ(kobtest::ReadFile(dir / "game.kob"), oldArchive);
    EXPECT_EQ(kobtest::ReadFile(dir / "game.h"), oldHeader);
    EXPECT_EQ(kobtest::ReadFile(dir / "game.klg"), oldLog);
    EXPECT_EQ(FolderNames(dir), before);
  }

  // A complete link replaces all three.
  JobRun run(dir / "game");
  for (uint32_t i = 0; i < 5; ++i) run.Add(i, dir / ("f" + std::to_string(i)));
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END);
  run.CloseAndDestroy();
  EXPECT_NE(kobtest::ReadFile(dir / "game.kob"), oldArchive);
  // The blank and the digits belong to the log line, not to a file name: dir / puts the folder's
  // path in front of the whole text.
  EXPECT_EQ(kobtest::ReadText(dir / "game.klg"), Crlf(dir / "game.kob 0 22528\n"));  // 2048 + 5 * 4096
  EXPECT_EQ(kobtest::ReadText(dir / "game.h").substr(0, 2), "/*");
  EXPECT_EQ(FolderNames(dir), before);
}

TEST(KoblFailure, OutputsThatCannotBeCreated) {
  ScratchDir dir;
  kobtest::WriteFile(dir / "a", kobtest::Pattern(4, 1));
  struct Row {
    std::string archive;
    const char* header;
    std::string message;
  };
  const std::string missing = dir / "missing/x";
  // The number in brackets tells the outputs apart: 0 for the archive, 1 for the header. In the
  // second row the archive's own path is usable, but a header that cannot be opened stops the job,
  // so ok.kob must not appear either.
  const Row rows[] = {
      {missing, nullptr, "file open failed[0]. " + missing + ".kob\n"},
      {dir / "ok", "/nonexistent-dir/h.h", "file open failed[1]. /nonexistent-dir/h.h\n"},
  };
  for (const Row& r : rows) {
    JobRun run(r.archive);
    run.Add(0, dir / "a");
    if (r.header != nullptr) KOBL_SetHeaderName(run.job(), r.header);
    run.Start();
    EXPECT_EQ(run.Finish(), KOBL_STAT_ERROR);
    EXPECT_EQ(run.output(), r.message);
    run.CloseAndDestroy();
  }
  EXPECT_FALSE(fs::exists(dir / "ok.kob"));
}

TEST(KoblFailure, ListThatDoesNotMatchTheSlotCount) {
  ScratchDir dir;
  kobtest::WriteFile(dir / "a", kobtest::Pattern(4, 1));
  JobRun run(dir / "bad");
  run.Add(3, dir / "a");
  run.Add(2, dir / "a");  // out of order
  run.Start();
  EXPECT_EQ(run.Finish(), KOBL_STAT_ERROR);
  EXPECT_EQ(run.output(), "file list does not match the slot count.\n");
  EXPECT_FALSE(fs::exists(dir / "bad.kob"));
}

TEST(KoblFailure, OffsetsBeyond32BitsAreRefusedBeforeWriting) {
  ScratchDir dir;
  const std::string huge = dir / "huge";
  std::ofstream(huge).close();
  // The header area and this file end at 0x800 + 0xFFFFF000 = 0xFFFFF800, which still fits in 32
  // bits. The small file, padded to 2048 bytes, would end at 0x100000000, one more than 32 bits
  // can hold.
  fs::resize_file(huge, 0xFFFFF000ull);  // sparse: no disk used
  kobtest::WriteFile(dir / "small", kobtest::Pattern(4, 1));
  {
    JobRun run(dir / "over");
    run.Add(0, huge);
    run.Add(1, dir / "small");
    run.Start();
    EXPECT_EQ(run.Finish(), KOBL_STAT_ERROR);
    EXPECT_EQ(run.output(), "archive too large: offsets would pass 4 GB (32 bits). " + (dir / "over.kob") + "\n");
    EXPECT_FALSE(fs::exists(dir / "over.kob"));
    EXPECT_FALSE(fs::exists(dir / "over.h"));
  }
  {
    // A file that grows after the start is refused when it is opened.
    JobRun run(dir / "grow");
    run.Add(0, dir / "small");
    run.Start();
    // Opens the outputs while the input is still 4 bytes long, so the size check at the start has
    // already passed when the file grows.
    run.Step();
    ASSERT_EQ(KOBL_GetStat(run.job()), KOBL_STAT_EXEC);
    fs::resize_file(dir / "small", 0x100000000ull);
    EXPECT_EQ(run.Finish(), KOBL_STAT_ERROR);
    EXPECT_EQ(run.output(), "File too large for the archive: offsets would pass 4 GB (32 bits). \"" + (dir / "small") + "\"\n");
    run.CloseAndDestroy();
    EXPECT_FALSE(fs::exists(dir / "grow.kob"));
  }
}

TEST(KoblFailure, MissingCopyBufferEndsInErrorState) {
  ScratchDir dir;
  // Has to come before JobRun is constructed, because creating the job is what asks for the copy
  // buffer.
  KOBL_SetBufferSource([](size_t) -> void* { return nullptr; }, [](void*, size_t) {});
  {
    JobRun run(dir / "nomem");
    // Two nulls put the default source back at once, before a failed assertion could leave the
    // failing one in place for later tests.
    KOBL_SetBufferSource(nullptr, nullptr);
    ASSERT_NE(run.job(), nullptr);
    EXPECT_EQ(run.output(), "not enough memory.[5]\r\n");
    EXPECT_EQ(KOBL_GetStat(run.job()), KOBL_STAT_ERROR);
    kobtest::WriteFile(dir / "a", kobtest::Pattern(4, 1));
    run.Add(0, dir / "a");
    // Start does not clear the error from creation: the job keeps its error state and no archive
    // appears.
    run.Start();
    EXPECT_EQ(run.Finish(), KOBL_STAT_ERROR);
  }
  EXPECT_FALSE(fs::exists(dir / "nomem.kob"));
}

TEST(KoblFailure, CancelAndRestartDiscardTheIncompleteArchive) {
  ScratchDir dir;
  kobtest::WriteFile(dir / "a", kobtest::Pattern(4, 1));
  kobtest::WriteFile(dir / "b", kobtest::Pattern(4, 2));
  JobRun run(dir / "cut");
  run.Add(0, dir / "a");
  run.Add(1, dir / "b");
  run.Start();
  run.Step();
  run.Step();
  EXPECT_FALSE(fs::exists(dir / "cut.kob"));  // written beside it until complete
  // Starting a running job drops what was written so far and begins again with the first file,
  // using the same list.
  KOBL_Start(run.job());  // restart
  EXPECT_EQ(run.Finish(), KOBL_STAT_END);
  run.Step();  // nothing happens after the end
  EXPECT_EQ(KOBL_GetStat(run.job()), KOBL_STAT_END);
  run.CloseAndDestroy();
  EXPECT_TRUE(fs::exists(dir / "cut.kob"));

  JobRun cancelled(dir / "cancel");
  cancelled.Add(0, dir / "a");
  cancelled.Add(1, dir / "b");
  cancelled.Start();
  cancelled.Step();
  cancelled.Step();
  cancelled.CloseAndDestroy();
  EXPECT_FALSE(fs::exists(dir / "cancel.kob"));
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"a", "b", "cut.h", "cut.klg", "cut.kob"}));  // no temporary files
}

TEST(KoblJobSlot, OneJobAtATimeAndForeignHandles) {
  ScratchDir dir;
  JobRun first(dir / "one");
  ASSERT_NE(first.job(), nullptr);
  alignas(KoblHandle) static uint8_t other[KOBL_WORK_SIZE];
  EXPECT_EQ(KOBL_Create("two", other, sizeof other), nullptr);
  // A valid work area in which no job lives: calls with it return -1, just as they do with null.
  auto* foreign = reinterpret_cast<KoblHandle*>(other);
  EXPECT_EQ(KOBL_GetStat(foreign), -1);
  EXPECT_EQ(KOBL_SetAlignment(foreign, 16), -1);
  EXPECT_EQ(KOBL_GetStat(nullptr), -1);
  EXPECT_EQ(KOBL_SetNumSlots(first.job(), 65536), -1);
  first.CloseAndDestroy();
  KoblHandle* second = KOBL_Create("two", other, sizeof other);
  ASSERT_NE(second, nullptr);
  // The job has to go before the calls below. While it exists, Create returns null whatever the
  // arguments are, and the bad names, size and alignment would not be what is tested.
  KOBL_Destroy(second);
  EXPECT_EQ(KOBL_Create("", other, sizeof other), nullptr);
  EXPECT_EQ(KOBL_Create(std::string(260, 'x').c_str(), other, sizeof other), nullptr);
  EXPECT_EQ(KOBL_Create("small", other, 64), nullptr);
  EXPECT_EQ(KOBL_Create("misaligned", other + 1, sizeof other - 1), nullptr);
}

}  // namespace
