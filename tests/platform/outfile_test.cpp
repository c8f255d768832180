// The output helper: a target changes only by a complete new file, in one rename; the
// temporary file never follows a planted link and never outlives its writer.
#include <gtest/gtest.h>

#include "support/os_files.h"
#if QEL_TEST_POSIX
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/outfile.h"
#include "platform/outfile_testing.h"
#include "support/full_disk.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteRaw(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#if QEL_TEST_POSIX
mode_t Mode(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}
#endif

class OutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qel_outfile_" + std::to_string(std::random_device{}()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    qel::PlatOutFileSetNameSourceForTest(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(OutFileTest, CommitReplacesAbandonLeavesTheTargetAsItWas) {
  const fs::path target = dir_ / "song.vok";
  WriteRaw(target, "old contents");
  {
    qel::OutFile out(target.string().c_str());
    ASSERT_TRUE(out.ok());
    // Hidden, beside the target, with a suffix no tool reads.
    const fs::path temp = out.tempPath();
    EXPECT_EQ(temp.parent_path(), dir_);
    EXPECT_EQ(temp.filename().string().front(), '.');
    EXPECT_EQ(temp.extension(), ".tmp");
    EXPECT_TRUE(out.Append("new", 3));
    EXPECT_EQ(ReadAll(target), "old contents");
    // Dropped without a commit.
  }
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
  EXPECT_EQ(ReadAll(target), "old contents");

  qel::OutFile out(target.string().c_str());
  ASSERT_TRUE(out.ok());
  const std::string big(100000, 'x');  // past the append buffer, and positioned writes beside it
  EXPECT_TRUE(out.Append("head", 4));
  EXPECT_TRUE(out.Append(big.data(), static_cast<int64_t>(big.size())));
  EXPECT_EQ(qel::PlatFileWriteAt(out.fd(), "H", 1, 0), 1);
  EXPECT_TRUE(out.Commit());
  EXPECT_EQ(ReadAll(target), "Head" + big);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
  EXPECT_EQ(qel::PlatOutFileLiveCountForTest(), 0);

  // The table of live outputs is fixed: when it is full, Begin refuses (and leaves nothing).
  {
    std::vector<std::unique_ptr<qel::OutFile>> many;
    for (int i = 0; i < qel::kPlatOutFileMax; ++i) {
      many.push_back(std::make_unique<qel::OutFile>((dir_ / ("m" + std::to_string(i))).string().c_str()));
      ASSERT_TRUE(many.back()->ok()) << i;
    }
    EXPECT_FALSE(qel::OutFile((dir_ / "one-too-many").string().c_str()).ok());
  }
  EXPECT_EQ(qel::PlatOutFileLiveCountForTest(), 0);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});

  // A failed write refuses the commit; the target stays.
  qel::OutFile failed(target.string().c_str());
  failed.SetFailed();
  EXPECT_FALSE(failed.Commit());
  EXPECT_EQ(ReadAll(target), "Head" + big);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
}

// Syncing ahead of the commit (a writer waiting its turn to commit): the target stays as it
// was until the commit, which still puts in place whatever was appended after the sync; a
// failed output fails the sync and the commit.
TEST_F(OutFileTest, SyncLeavesTheTargetUntilTheCommit) {
  const fs::path target = dir_ / "song.vok";
  WriteRaw(target, "old contents");
  const std::string big(100000, 'x');
  struct Case {
    const char* name;
    bool appendAfterSync;
  };
  for (const Case& c : {Case{"sync last", false}, Case{"append after sync", true}}) {
    SCOPED_TRACE(c.name);
    WriteRaw(target, "old contents");
    qel::OutFile out(target.string().c_str());
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.Append("head", 4));
    EXPECT_TRUE(out.Append(big.data(), static_cast<int64_t>(big.size())));
    EXPECT_TRUE(out.Sync());
    EXPECT_EQ(ReadAll(target), "old contents");
    EXPECT_EQ(ReadAll(out.tempPath()), "head" + big);
    if (c.appendAfterSync) {
      EXPECT_TRUE(out.Append("tail", 4));
    }
    EXPECT_TRUE(out.Commit());
    EXPECT_EQ(ReadAll(target), "head" + big + (c.appendAfterSync ? "tail" : ""));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
  }

  qel::OutFile failed(target.string().c_str());
  ASSERT_TRUE(failed.Append("new", 3));
  failed.SetFailed();
  EXPECT_FALSE(failed.Sync());
  EXPECT_EQ(failed.error(), EIO);
  EXPECT_FALSE(failed.Commit());
  EXPECT_EQ(ReadAll(target), "head" + big + "tail");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
  EXPECT_EQ(qel::PlatOutFileLiveCountForTest(), 0);
}

#if QEL_TEST_POSIX  // POSIX only: symbolic links, file modes, fork, FIFOs and signals
// The next temporary name is known here, so links can be planted exactly there.
uint64_t g_fixedName = 0;
uint64_t Counting() { return g_fixedName++; }

TEST_F(OutFileTest, PlantedLinksAtTheTemporaryNameAreNeverFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  WriteRaw(victim, "precious");
  const fs::path target = dir_ / "out.vun";
  // First name: a link to the victim; second: a dangling link into a file it would create.
  g_fixedName = 0;
  qel::PlatOutFileSetNameSourceForTest(&Counting);
  fs::create_symlink(victim, dir_ / ".out.vun.0000000000000000.tmp");
  fs::create_symlink(dir_ / "created-through-link", dir_ / ".out.vun.0000000000000001.tmp");
  qel::OutFile out(target.c_str());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(fs::path(out.tempPath()).filename(), ".out.vun.0000000000000002.tmp");
  EXPECT_TRUE(out.Append("data", 4));
  EXPECT_TRUE(out.Commit());
  EXPECT_EQ(ReadAll(target), "data");
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "created-through-link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".out.vun.0000000000000000.tmp"));  // not ours: left alone
}

TEST_F(OutFileTest, TargetLinkIsReplacedPermissionsCarryOverLongNamesWork) {
  // A link at the target: the link becomes the new file; what it pointed to is untouched.
  const fs::path pointee = dir_ / "pointee.wav";
  WriteRaw(pointee, "pointee");
  ::chmod(pointee.c_str(), 0640);
  const fs::path link = dir_ / "link.wav";
  fs::create_symlink(pointee, link);
  qel::OutFile viaLink(link.c_str());
  ASSERT_TRUE(viaLink.Append("new", 3));
  ASSERT_TRUE(viaLink.Commit());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(link), "new");
  EXPECT_EQ(ReadAll(pointee), "pointee");
  EXPECT_EQ(Mode(link), 0640u);

  // The permission bits of the replaced file, even a read-only one; owner-only narrows them.
  struct Case {
    mode_t old;
    unsigned flags;
    mode_t expected;
  };
  const Case cases[] = {{0444, 0, 0444}, {0755, 0, 0755}, {0644, qel::kPlatOutOwnerOnly, 0600}};
  for (const Case& c : cases) {
    const fs::path target = dir_ / "perm.kob";
    fs::remove(target);
    WriteRaw(target, "old");
    ::chmod(target.c_str(), c.old);
    qel::OutFile out(target.c_str(), c.flags);
    ASSERT_TRUE(out.Append("new", 3));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(Mode(target), c.expected) << std::oct << c.old;
    EXPECT_EQ(ReadAll(target), "new");
  }
  qel::OutFile fresh((dir_ / "fresh.h").c_str(), qel::kPlatOutOwnerOnly);
  ASSERT_TRUE(fresh.Commit());
  EXPECT_EQ(Mode(dir_ / "fresh.h"), 0600u);

  // The longest name a folder entry can have (255 bytes, here with a multi-byte character
  // across the cut of the temporary name's stem).
  const std::string longName = std::string(31, 'a') + "\xC3\xA9" + std::string(255 - 33 - 4, 'b') + ".wav";
  ASSERT_EQ(longName.size(), 255u);
  qel::OutFile longOut((dir_ / longName).c_str());
  ASSERT_TRUE(longOut.ok());
  EXPECT_LT(fs::path(longOut.tempPath()).filename().string().size(), 80u);
  ASSERT_TRUE(longOut.Append("long", 4));
  ASSERT_TRUE(longOut.Commit());
  EXPECT_EQ(ReadAll(dir_ / longName), "long");
}

// Two processes replace one target over and over: every result is one whole file of one.
TEST_F(OutFileTest, TwoWritersLeaveOneCompleteFileOfOne) {
  const fs::path target = dir_ / "shared.kob";
  const std::string contents[2] = {std::string(300000, 'A'), std::string(200000, 'B')};
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
      children[w] = ::fork();
      ASSERT_GE(children[w], 0);
      if (children[w] == 0) {
        qel::OutFile out(target.c_str());
        // Small pieces, so that the writers run side by side.
        bool ok = out.ok();
        for (size_t at = 0; ok && at < contents[w].size(); at += 4096) {
          ok = out.Append(contents[w].data() + at, static_cast<int64_t>(std::min<size_t>(4096, contents[w].size() - at)));
        }
        ::_exit(ok && out.Commit() ? 0 : 1);
      }
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    const std::string result = ReadAll(target);
    ASSERT_TRUE(result == contents[0] || result == contents[1]) << "round " << round << ": " << result.size() << " bytes";
    ASSERT_EQ(Names(dir_), std::vector<std::string>{"shared.kob"}) << "round " << round;
  }
}

// A writer killed by SIGTERM (or ended by exit) mid-write leaves the old file and no
// temporary one.
TEST_F(OutFileTest, SignalOrExitMidWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path target = dir_ / "old.vok";
  WriteRaw(target, "old contents");
  for (const bool bySignal : {true, false}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      qel::OutFile out(target.c_str());
      const std::string piece(65536, 'n');
      bool ok = out.ok() && out.Append(piece.data(), static_cast<int64_t>(piece.size()));
      const char flag = ok ? '1' : '0';
      (void)!::write(ready[1], &flag, 1);
      if (!bySignal) std::exit(0);  // no commit, no destructor: atexit removes it
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char flag = 0;
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(flag, '1');
    if (bySignal) {
      EXPECT_EQ(Names(dir_).size(), 2u);  // the temporary file is there while it writes
      ::kill(child, SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (bySignal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);  // the default action still ends it
    } else {
      EXPECT_TRUE(WIFEXITED(status));
    }
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"old.vok"}) << (bySignal ? "SIGTERM" : "exit");
    EXPECT_EQ(ReadAll(target), "old contents");
  }
}

// Only a regular file (or a link to one) at an output's name is ever replaced: a FIFO, a
// folder, a device, a link to one of those or a dangling link is refused before anything
// is created, and left exactly as it was; the same holds when such a thing comes to the
// name while the output is written.
TEST_F(OutFileTest, OnlyARegularFileAtTheNameIsReplaced) {
  const fs::path regular = dir_ / "regular.wav";
  WriteRaw(regular, "old");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.wav");
  fs::create_symlink("/dev/null", dir_ / "null.wav");
  fs::create_symlink(dir_ / "pipe.wav", dir_ / "to-pipe.wav");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.wav");
  fs::create_symlink(regular, dir_ / "to-regular.wav");
  struct Case {
    fs::path target;
    qel::PlatOutRefusal expected;
  };
  const Case cases[] = {
      {dir_ / "pipe.wav", qel::PlatOutRefusal::kNotRegular},
      {dir_ / "folder.wav", qel::PlatOutRefusal::kNotRegular},
      {dir_ / "null.wav", qel::PlatOutRefusal::kNotRegular},
      {dir_ / "to-pipe.wav", qel::PlatOutRefusal::kNotRegular},
      {dir_ / "dangling.wav", qel::PlatOutRefusal::kNotRegular},
      {"/dev/null", qel::PlatOutRefusal::kNotRegular},
      {dir_ / "to-regular.wav", qel::PlatOutRefusal::kNone},
      {regular, qel::PlatOutRefusal::kNone},
      {dir_ / "new.wav", qel::PlatOutRefusal::kNone},
  };
  const std::vector<std::string> before = Names(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_EQ(qel::PlatOutFileCheck(c.target.c_str()), c.expected);
    qel::OutFile out(c.target.c_str());
    EXPECT_EQ(out.ok(), c.expected == qel::PlatOutRefusal::kNone);
    if (c.expected != qel::PlatOutRefusal::kNone) {
      EXPECT_EQ(qel::PlatOutRefusalText(c.target.string(), c.expected), c.target.string() + " is not a regular file");
      EXPECT_EQ(Names(dir_), before);  // nothing created
    }
  }
  EXPECT_EQ(fs::status(dir_ / "pipe.wav").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(dir_ / "null.wav"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.wav"));

  // A FIFO put at the name while the output is written: the commit refuses it.
  const fs::path late = dir_ / "late.wav";
  qel::OutFile out(late.c_str());
  ASSERT_TRUE(out.Append("new", 3));
  ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(fs::status(late).type(), fs::file_type::fifo);
  EXPECT_EQ(qel::PlatOutFileLiveCountForTest(), 0);
}

// An output that is one of the inputs, by its own name or any other (a hard link, a
// symbolic link, a path through another folder), is refused; other files are not.
TEST_F(OutFileTest, AnOutputThatIsAnInputIsRefused) {
  const fs::path input = dir_ / "in.vok";
  WriteRaw(input, "input");
  const fs::path other = dir_ / "other.vok";
  WriteRaw(other, "other");
  fs::create_hard_link(input, dir_ / "hard.vok");
  fs::create_symlink(input, dir_ / "soft.vok");
  fs::create_directory(dir_ / "sub");
  const std::vector<std::string> inputs = {other.string(), input.string()};
  struct Case {
    fs::path target;
    qel::PlatOutRefusal expected;
  };
  const Case cases[] = {
      {input, qel::PlatOutRefusal::kIsInput},
      {dir_ / "hard.vok", qel::PlatOutRefusal::kIsInput},
      {dir_ / "soft.vok", qel::PlatOutRefusal::kIsInput},
      {dir_ / "sub" / ".." / "in.vok", qel::PlatOutRefusal::kIsInput},
      {dir_ / "new.wav", qel::PlatOutRefusal::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_EQ(qel::PlatOutFileCheck(c.target.c_str(), inputs), c.expected);
  }
  EXPECT_EQ(qel::PlatOutFileCheck(input.c_str(), {other.string()}), qel::PlatOutRefusal::kNone);
  EXPECT_EQ(qel::PlatOutRefusalText("in.vok", qel::PlatOutRefusal::kIsInput), "in.vok is one of the input files");
  EXPECT_EQ(qel::PlatOutRefusalText("in.vok", qel::PlatOutRefusal::kNone), "");
}

// Inputs: a FIFO (with no writer, whose plain open would wait for ever), a folder and a
// device are refused at once; a regular file opens and reads as usual.
TEST_F(OutFileTest, OnlyRegularFilesOpenAsInputs) {
  const fs::path fifo = dir_ / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = dir_ / "file.wav";
  WriteRaw(file, "regular");
  // In a child with an alarm, so a regression fails instead of hanging the suite.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    int failures = 0;
    for (const char* path : {fifo.c_str(), dir_.c_str(), "/dev/null"}) {
      qel::PlatOpenError why = qel::PlatOpenError::kNone;
      if (qel::PlatFileOpenRead(path, &why) != -1 || why != qel::PlatOpenError::kNotRegular) ++failures;
      std::string bytes;
      if (qel::PlatFileReadWhole(path, &bytes, 100, &why) || why != qel::PlatOpenError::kNotRegular) ++failures;
    }
    qel::PlatFileInfo info;
    if (!qel::PlatFileProbe(fifo.c_str(), &info) || info.isRegular) ++failures;
    std::string bytes;
    if (!qel::PlatFileReadWhole(file.c_str(), &bytes, 100) || bytes != "regular") ++failures;
    qel::PlatOpenError why = qel::PlatOpenError::kNone;
    if (qel::PlatFileOpenRead((dir_ / "missing").c_str(), &why) != -1 || why != qel::PlatOpenError::kCannotOpen) ++failures;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the open hung (killed by the alarm)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif  // QEL_TEST_POSIX

}  // namespace

namespace {

// Why an output failed is kept as errno: from the create, from the first failed write
// (a full disk), and from the commit; the OutFile owner keeps it for the caller's message.
TEST_F(OutFileTest, FailuresKeepTheSystemsReason) {
  const std::string missing = (dir_ / "no/such/folder/out.bin").string();
  errno = 0;
  EXPECT_EQ(qel::PlatOutFileBegin(missing.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  qel::OutFile absent(missing.c_str());
  EXPECT_EQ(absent.error(), ENOENT);
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(qel::PlatOutFileBegin((dir_ / "folder").string().c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);

  std::string why;
  const std::string full = qeltest::FullDiskFolder(dir_.string(), &why);
  if (full.empty()) GTEST_SKIP() << why;
  const std::string big(256 * 1024, 'x');
  for (const size_t size : {size_t{100}, big.size()}) {  // buffered, and straight to the file
    SCOPED_TRACE(size);
    {
      qel::OutFile out((full + "/out.bin").c_str());
      ASSERT_TRUE(out.ok());
      const bool appended = out.Append(big.data(), static_cast<int64_t>(size));
      EXPECT_EQ(appended ? out.Commit() : false, false);
      EXPECT_EQ(out.error(), ENOSPC);
    }
    EXPECT_EQ(Names(full), std::vector<std::string>{"filler"});
  }
  qeltest::ReleaseFullDisk(full);
}

}  // namespace
