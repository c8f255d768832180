// koblink under hostile arguments, lists, memory limits and stop signals, run as a user runs
// it: exit status, the reason on standard error with the file's name, and the files left.
#include <gtest/gtest.h>

#include "support/test_system.h"  // before the system headers it chooses
#if QEL_TEST_POSIX
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kob/kob.h"
#include "kob/kob_support.h"
#include "linker/koblink_fixture.h"
#include "platform/endian.h"
#include "support/tool_process.h"

namespace {

namespace fs = std::filesystem;

using kobtest::Result;

class KoblinkFaults : public kobtest::KoblinkRun {
 protected:
  KoblinkFaults() { kobtest::WriteFile(dir / "in.kob", kobtest::Pattern(64, 3)); }
};

// Refusals before anything is written: the inputs and every file in the folder stay as they
// were, and the message names the file at fault.
TEST_F(KoblinkFaults, RefusedRunsChangeNothing) {
#if QEL_TEST_POSIX  // POSIX only: a symbolic link
  ASSERT_EQ(::symlink(D("a.vok").c_str(), D("link.h").c_str()), 0);
#endif
  std::ofstream(D("nulbyte.txt"), std::ios::binary) << D("a.vok") << "\n" << D("b.vok") << std::string(1, '\0') << "x\n";
  struct Row {
    const char* what;
    std::string args;
    int status;
    std::string message;
  };
  const Row rows[] = {
    {"archive is an input", "-o " + D("in.kob") + " " + D("a.vok") + " " + D("in.kob"), 1,
     "koblink: " + D("in.kob") + ": output is one of the input files. \"" + D("in.kob") +
         "\"; no archive was written\n"},
    {"header is an input", "-o " + D("f") + " --header " + D("a.vok") + " " + D("a.vok"), 1,
     "output is one of the input files. \"" + D("a.vok") + "\""},
    {"log is an input", "-o " + D("f") + " --log " + D("b.vok") + " " + D("a.vok") + " " + D("b.vok"), 1,
     "output is one of the input files. \"" + D("b.vok") + "\""},
#if QEL_TEST_POSIX
    {"header links to an input", "-o " + D("f") + " --header " + D("link.h") + " " + D("a.vok"), 1,
     "output is one of the input files. \"" + D("link.h") + "\""},
#endif
    {"archive without a name", "-o " + D("") + " " + D("a.vok"), 2, "koblink: no file name in " + D("") + "\n"},
    {"header without a name", "-o " + D("f") + " --header " + D("") + " " + D("a.vok"), 2,
     "koblink: no file name in " + D("") + "\n"},
#if QEL_TEST_POSIX  // a device
    {"device input", "-o " + D("f") + " " + D("a.vok") + " /dev/zero", 1, "File open failed[3]. \"/dev/zero\""},
#endif
    {"NUL in a list line", "-o " + D("f") + " --list " + D("nulbyte.txt"), 1,
     "koblink: " + D("nulbyte.txt") + " line 2: a NUL byte in the line\n"},
    {"unknown option", "--zzz -o " + D("f") + " " + D("a.vok"), 2, "--zzz"},
    {"no output", D("a.vok"), 2, "is required"},
  };
  const auto before = Names();
  const auto inputA = kobtest::ReadFile(D("a.vok"));
  const auto inputB = kobtest::ReadFile(D("b.vok"));
  const auto inputKob = kobtest::ReadFile(D("in.kob"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Result run = Run(r.args);
    EXPECT_EQ(run.status, r.status);
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_EQ(Names(), before);  // no output, no temporary file
    EXPECT_EQ(kobtest::ReadFile(D("a.vok")), inputA);
    EXPECT_EQ(kobtest::ReadFile(D("b.vok")), inputB);
    EXPECT_EQ(kobtest::ReadFile(D("in.kob")), inputKob);
  }
}

// List lines lose the blanks around them (and CR); a slot may have leading zeros.
TEST_F(KoblinkFaults, ListLinesAreTrimmedAndSlotsMayHaveLeadingZeros) {
  std::ofstream(D("list.txt"), std::ios::binary) << "  000001=" << D("a.vok") << " \t\r\n \t\n"
                                                  << "\t" << D("b.vok") << "  \n";
  const Result r = Run("-o " + D("l.kob") + " --align 0 --no-log --no-header --list " + D("list.txt"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");  // no progress when standard error is not a terminal
  const auto archive = kobtest::ReadFile(D("l.kob"));
  ASSERT_GE(archive.size(), 64u);
  EXPECT_EQ(qel::LoadLe32(archive.data() + 4), 3u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 1).lengthInBytes, 3000u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 2).lengthInBytes, 10u);
}

// Under a 16 MB address-space limit the 64 MB copy buffer cannot be had: the run says so
// and fails, and the previous archive is left as it was.
#if QEL_TEST_POSIX  // POSIX only: an address-space limit
TEST_F(KoblinkFaults, TooLittleMemoryIsAFailureNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory alone is larger than the 16 MB limit; this row runs in builds without "
                  "sanitizers";
#else
  ASSERT_EQ(Run("-o " + D("m") + " " + D("a.vok")).status, 0);
  const auto old = kobtest::ReadFile(D("m.kob"));
  kobtest::WriteFile(D("a.vok"), kobtest::Pattern(5000, 9));
  const auto before = Names();
  const Result r = Run("-o " + D("m") + " " + D("a.vok"), "ulimit -v 16384; ");
  EXPECT_NE(r.status, 0);
  EXPECT_LT(r.status, 128) << "killed or aborted";
  EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
  EXPECT_EQ(kobtest::ReadFile(D("m.kob")), old);
  EXPECT_EQ(Names(), before);
#endif
}
#endif

// A stop request in the middle of a long run (many small files): the job is cancelled, the
// previous outputs stay, no temporary file is left, and the status is 128 + signal.
#if QEL_TEST_POSIX  // POSIX only: signals
TEST_F(KoblinkFaults, StopSignalsCancelCleanly) {
  fs::create_directory(D("many"));
  std::ofstream list(D("many.txt"));
  for (int i = 0; i < 4000; ++i) {
    const std::string name = D("many/" + std::to_string(i) + ".vok");
    kobtest::WriteFile(name, kobtest::Pattern(16, static_cast<uint8_t>(i)));
    list << name << "\n";
  }
  list.close();
  kobtest::WriteFile(D("s.kob"), {'o', 'l', 'd'});
  const auto before = Names();
  const std::string tool = std::string(QEL_BIN_DIR) + "/koblink";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    qeltest::ToolProcess p{tool, "", {"--progress", "-o", D("s.kob"), "--list", D("many.txt")}};
    p.signal = signal;
    p.signalAfter = "%";
    const qeltest::ToolResult run = qeltest::RunTool(p);
    const std::string& err = run.err;
    EXPECT_EQ(run.status, 128 + signal) << err;
    EXPECT_NE(err.find("koblink: " + D("s.kob") + ": stopped; no archive was kept"), std::string::npos) << err;
    EXPECT_EQ(kobtest::ReadText(D("s.kob")), "old");
    EXPECT_EQ(Names(), before);
  }
}
#endif

}  // namespace
