// The koblink tool end to end: options, list files, outputs, exit status and cleanup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <filesystem>

#include "kob/kob.h"
#include "kob/kob_support.h"
#include "linker/koblink_fixture.h"
#include "platform/endian.h"

namespace {

namespace fs = std::filesystem;

using kobtest::Result;
using KoblinkCli = kobtest::KoblinkRun;

// A file without a number takes the next slot, here 0, while "3=" names one. The 3000 bytes of
// a.vok start at 2048 and are padded to 4096, so slot 3 begins at 6144. The 10 bytes of b.vok are
// padded to 2048, which gives the 8192 in the log.
TEST_F(KoblinkCli, LinksFilesOnTheirSlotsWithHeaderAndLog) {
  const Result r = Run("-o " + D("game") + " --prefix SE_ " + D("a.vok") + " 3=" + D("b.vok"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  const auto archive = Archive("game.kob");
  // Stops the test before the entries are read from an archive that is too short: the table for
  // four slots ends at 8 * 4 + 16 = 48 bytes.
  ASSERT_GE(archive.size(), 64u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 0).lengthInBytes, 3000u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 3).offset, 6144u);
  EXPECT_NE(kobtest::ReadText(D("game.h")).find("#define SE_B_VOK\t(3) \t/* SE_b.vok */\r\n"), std::string::npos);
  EXPECT_EQ(kobtest::ReadText(D("game.klg")), D("game.kob") + " 0 8192\r\n");
}

TEST_F(KoblinkCli, ListFileWithSlotsBlankLinesAndCrLf) {
  // Binary mode keeps the mix of CR LF and LF exactly as written here.
  std::ofstream(D("list.txt"), std::ios::binary) << "5=" << D("a.vok") << "\r\n\r\n" << D("b.vok") << "\n";
  const Result r = Run("-o " + D("l.kob") + " --list " + D("list.txt") + " --align 0 --no-log");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto archive = Archive("l.kob");
  EXPECT_EQ(qel::LoadLe32(archive.data() + 4), 7u);
  // With alignment 0 the first file follows the table directly: 8 * 7 + 16 = 72.
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 5).offset, 8u * 7 + 16);  // no padding
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 6).lengthInBytes, 10u);
  EXPECT_FALSE(fs::exists(D("l.klg")));
  EXPECT_TRUE(fs::exists(D("l.h")));
}

// Names given with --header and --log are used whole, with their own extensions. The last run has
// a single file in cut-overlap mode, so its whole path is cut and the macro is the prefix alone.
TEST_F(KoblinkCli, OutputNamesAndSwitches) {
  Result r = Run("-o " + D("n") + " --header " + D("ids.hpp") + " --log " + D("run.txt") + " " + D("a.vok"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(D("ids.hpp")));
  EXPECT_TRUE(fs::exists(D("run.txt")));
  r = Run("-o " + D("q") + " --no-header --no-log " + D("a.vok"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(D("q.kob")));
  EXPECT_FALSE(fs::exists(D("q.h")));
  EXPECT_FALSE(fs::exists(D("q.klg")));
  r = Run("-o " + D("one") + " --naming cut-overlap --prefix SE_ " + D("a.vok"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(kobtest::ReadText(D("one.h")).find("#define SE_\t(0) \t/* SE_ */"), std::string::npos);
}

TEST_F(KoblinkCli, FailuresExitNonzeroAndLeaveNoOutputs) {
  struct Row {
    std::string args;
    std::string stdoutText;
    std::string stderrText;
  };
  // Standard output carries the job's own message, and standard error the tool's reason. Rows with
  // an empty first text are refused before the job says anything. The 3 in "File open failed[3]"
  // is not the slot, as missing.vok is the second file and sits on slot 1. Slots end at 65534, so
  // 65535 is the first number refused.
  const Row rows[] = {
      {"-o " + D("f") + " " + D("a.vok") + " " + D("missing.vok"), "File open failed[3]. \"" + D("missing.vok") + "\"\n",
       "koblink: " + D("f.kob") + ": File open failed[3]. \"" + D("missing.vok") + "\"; no archive was written\n"},
      {"-o " + D("f") + " 2=" + D("a.vok") + " 2=" + D("b.vok"), "", "koblink: slot 2 is used twice\n"},
      {"-o " + D("f") + " 65535=" + D("a.vok"), "", "koblink: slot number out of range (0-65534): 65535=" + D("a.vok") + "\n"},
      {"-o " + D("f") + " --align 2k " + D("a.vok"), "", std::string("koblink: ") + "Alignment must be a decimal number from 0 to 4294967295.\n"},
      {"-o " + D("f"), "", "koblink: no files to link\n"},
      {"-o " + D("f") + " --list " + D("nolist"), "", "koblink: cannot read the list " + D("nolist") + "\n"},
      {"-o " + D("nodir/f") + " " + D("a.vok"), "file open failed[0]. " + D("nodir/f.kob") + "\n",
       "koblink: " + D("nodir/f.kob") + ": file open failed[0]. " + D("nodir/f.kob") + "; no archive was written\n"},
  };
  for (const Row& row : rows) {
    const Result r = Run(row.args);
    EXPECT_NE(r.status, 0) << row.args;
    EXPECT_EQ(r.out, row.stdoutText) << row.args;
    EXPECT_EQ(r.err, row.stderrText) << row.args;
    EXPECT_FALSE(fs::exists(D("f.kob"))) << row.args;
    EXPECT_FALSE(fs::exists(D("f.h"))) << row.args;
    EXPECT_FALSE(fs::exists(D("f.klg"))) << row.args;
  }
  EXPECT_NE(Run("--no-header").status, 0);  // -o is required
}

// A full disk (here a file size limit) makes writes fail: the job goes on and says so, the
// tool reports failure and keeps no archive.
#if QEL_TEST_POSIX  // POSIX only: a file-size limit
TEST_F(KoblinkCli, WriteErrorsFailTheRun) {
  kobtest::WriteFile(D("big.vok"), kobtest::Pattern(100000, 3));
  // With the signal ignored, which exec passes on, a write past the limit fails with an error
  // instead of killing the tool. The shell counts the limit in blocks of 512 or 1024 bytes, so 40
  // blocks are 20480 or 40960 bytes, below the 100000 of the input either way. exec makes the
  // status the tool's own.
  const std::string cmd = "/bin/sh -c \"trap '' XFSZ; ulimit -f 40; exec " + std::string(QEL_BIN_DIR) +
                          "/koblink -o " + D("w") + " " + D("big.vok") + "\" >" + D("stdout") + " 2>" + D("stderr");
  const int raw = std::system(cmd.c_str());
  // system() returns a wait status, not an exit code. This proves that the tool ended by itself
  // rather than by a signal, and only then can the code be taken out.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string out = kobtest::ReadText(D("stdout"));
  // rfind with position 0 matches at the very start, so this must be the first message. Later ones
  // may follow, since the number of failed writes is not fixed here.
  EXPECT_EQ(out.rfind("write error in kob file.[1]\n", 0), 0u) << out;
  EXPECT_NE(out.find("write error in kob file[2]. ret = 1\n"), std::string::npos) << out;
  const std::string err = kobtest::ReadText(D("stderr"));
  EXPECT_EQ(err.rfind("koblink: " + D("w.kob") + ": write error in kob file", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("; read or write errors; no archive was kept\n")) << err;
  EXPECT_FALSE(fs::exists(D("w.kob")));
}
#endif

// A failed run keeps the previous archive, header and log byte for byte; a FIFO as an input
// or as a list is refused at once (run under a time limit, so a hang fails instead of
// stalling the suite).
#if QEL_TEST_POSIX  // POSIX only: a FIFO
TEST_F(KoblinkCli, FailedRunKeepsThePreviousOutputsAndFifosAreRefused) {
  // Makes the outputs that the failing runs below must keep. Those runs use the same archive name,
  // so a replaced file would show up in the comparison.
  ASSERT_EQ(Run("-o " + D("g") + " " + D("a.vok") + " " + D("b.vok")).status, 0);
  const auto archive = Archive("g.kob");
  const std::string header = kobtest::ReadText(D("g.h"));
  const std::string log = kobtest::ReadText(D("g.klg"));
  ASSERT_EQ(::mkfifo(D("pipe.vok").c_str(), 0600), 0);
  struct Row {
    std::string args;
    std::string stdoutText;
    std::string stderrText;
  };
  const Row rows[] = {
      {"-o " + D("g") + " " + D("a.vok") + " " + D("pipe.vok"), "File open failed[3]. \"" + D("pipe.vok") + "\"\n",
       "koblink: " + D("g.kob") + ": File open failed[3]. \"" + D("pipe.vok") + "\"; no archive was written\n"},
      {"-o " + D("g") + " " + D("b.vok") + " " + D("missing.vok"), "File open failed[3]. \"" + D("missing.vok") + "\"\n",
       "koblink: " + D("g.kob") + ": File open failed[3]. \"" + D("missing.vok") + "\"; no archive was written\n"},
      {"-o " + D("g") + " --list " + D("pipe.vok"), "", "koblink: " + D("pipe.vok") + " is not a regular file\n"},
  };
  for (const Row& row : rows) {
    const Result r = Run(row.args);
    EXPECT_EQ(r.status, 1) << row.args;  // 124 would be the time limit
    EXPECT_EQ(r.out, row.stdoutText) << row.args;
    EXPECT_EQ(r.err, row.stderrText) << row.args;
    EXPECT_EQ(Archive("g.kob"), archive) << row.args;
    EXPECT_EQ(kobtest::ReadText(D("g.h")), header) << row.args;
    EXPECT_EQ(kobtest::ReadText(D("g.klg")), log) << row.args;
  }
  // The exact list shows that no temporary file is left after the three failed runs.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.vok", "b.vok", "g.h", "g.klg", "g.kob", "pipe.vok"}));
}
#endif

// Help goes to standard output with status 0. The names are only searched for, so the wording
// around them may change freely.
TEST_F(KoblinkCli, HelpDescribesTheOptions) {
  const Result r = Run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--output", "--align", "--prefix", "--header", "--no-header", "--log", "--no-log",
                             "--naming", "--list", "cut-overlap"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace

namespace {

// --id NAME: the count macro and the opening comment come from NAME, so the header is the
// same wherever the build folder lies; without it they come from the archive name as given.
TEST_F(KoblinkCli, IdNameMakesTheCountMacroWhateverTheFolder) {
  struct Row {
    std::string args;
    std::string comment;  // the opening comment's name
    std::string macro;
  };
  char fromPath[600];
  // Built from the full path with its ".kob", because that is how -o gives the name in the row
  // without --id.
  ASSERT_GT(KOBL_MakeIdentifier(D("sfx.kob").c_str(), fromPath, sizeof fromPath), 0u);
  const Row rows[] = {
      {"--id sfx.kob", "sfx.kob", "SFX_KOB_NUM_FILES"},
      {"--id sound/sfx-1", "sound/sfx-1", "SOUND_SFX_1_NUM_FILES"},
      {"", D("sfx.kob"), std::string(fromPath) + "_NUM_FILES"},
  };
  // The rows share one output name, so each run replaces the header of the one before. Slots 0 and
  // 3 are filled, which makes the count 4.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Result r = Run("-o " + D("sfx.kob") + " " + row.args + " " + D("a.vok") + " 3=" + D("b.vok"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = kobtest::ReadText(D("sfx.h"));
    EXPECT_EQ(header.rfind("/*\r\n *\t'" + row.comment + "' FILE ID Header\r\n */\r\n\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("#define " + row.macro + "\t(4)\r\n"), std::string::npos) << header;
    // The row without --id is left out, because there the opening comment must hold the full path.
    if (!row.args.empty()) {
      EXPECT_EQ(header.find(D("")), std::string::npos) << "no folder of the build in the header";
    }
  }
  // The same set linked in two folders gives the same header with --id.
  fs::create_directories(D("x/y"));
  ASSERT_EQ(Run("-o " + D("x/y/sfx.kob") + " --id sfx.kob " + D("a.vok") + " 3=" + D("b.vok")).status, 0);
  // The file names and slots match the run above and just the output folder differs, so a path
  // that slipped into the header would make the two texts differ.
  ASSERT_EQ(Run("-o " + D("sfx.kob") + " --id sfx.kob " + D("a.vok") + " 3=" + D("b.vok")).status, 0);
  EXPECT_EQ(kobtest::ReadText(D("x/y/sfx.h")), kobtest::ReadText(D("sfx.h")));
  // An empty name is a usage error, and nothing is written.
  fs::remove(D("e.kob"));
  // The quoting keeps the empty argument alive through the shell. Without it, --id would take the
  // path of a.vok as its name.
  const Result empty = Run("-o " + D("e.kob") + " --id " + qeltest::ShellQuote("") + " " + D("a.vok"));
  // Status 2 marks wrong usage, unlike the 1 of a run that fails while linking.
  EXPECT_EQ(empty.status, 2) << empty.err;
  EXPECT_NE(empty.err.find("--id needs a name"), std::string::npos) << empty.err;
  EXPECT_FALSE(fs::exists(D("e.kob")));
}

}  // namespace
