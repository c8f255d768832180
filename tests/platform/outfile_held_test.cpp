// Outputs whose target another reader holds open, read-only targets, long and non-ASCII
// names, and a stop request that comes mid-write: what a replace must survive on every
// system (on Windows a reader without delete sharing holds a replace off).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/outfile_testing.h"
#include "support/os_files.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::string bytes;
  return qel::PlatFileReadWhole(path.c_str(), &bytes, 1 << 20) ? bytes : "(unreadable)";
}

bool Write(const std::string& path, const std::string& text) {
  qel::OutFile out(path.c_str());
  return out.Append(text.data(), static_cast<int64_t>(text.size())) && out.Commit();
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<qel::PlatFolderEntry> entries;
  qel::PlatListFolder(folder, &entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

class OutFileHeldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qel::PlatTempFolder() + "qel_held_" + std::to_string(std::random_device{}()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    ASSERT_TRUE(qel::PlatMakeFolders(dir_));
  }
  void TearDown() override {
    for (const std::string& name : Names(dir_)) qeltest::SetReadOnly(dir_ + name, false);
    std::error_code ec;
    fs::remove_all(fs::u8path(dir_), ec);
    EXPECT_EQ(qel::PlatOutFileLiveCountForTest(), 0);
  }
  std::string dir_;
};

// A reader of ours (it shares everything) reads the file it opened to its end, and the
// replace goes through once it lets go, within the wait a held target gets.
TEST_F(OutFileHeldTest, AReaderOfOursReadsTheOldFileAndTheReplaceFollows) {
  const std::string target = dir_ + "song.vok";
  ASSERT_TRUE(Write(target, "old"));
  const int input = qel::PlatFileOpenRead(target.c_str());
  ASSERT_GE(input, 0);
  std::string seen;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    char bytes[8] = {};
    if (qel::PlatFileReadAt(input, bytes, sizeof bytes, 0) == 3) seen = bytes;
    qel::PlatFileClose(input);
  });
  EXPECT_TRUE(Write(target, "new contents"));
  reader.join();
  EXPECT_EQ(seen, "old");
  EXPECT_EQ(Read(target), "new contents");
}

// A reader without delete sharing that lets go soon (a scanner, a preview) is waited for.
TEST_F(OutFileHeldTest, ATargetHeldBrieflyIsReplacedOnceItsReaderLetsGo) {
  const std::string target = dir_ + "song.vok";
  ASSERT_TRUE(Write(target, "old"));
  qeltest::HeldOpen holder(target, false);
  ASSERT_TRUE(holder.ok());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Close();
  });
  EXPECT_TRUE(Write(target, "new"));
  release.join();
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
}

// Held past the bound: the commit gives up within a fraction of a second, says that another
// program has the file open, and leaves the target as it was and no temporary file.
// (Whether the reader shares deletion or not: only the rename with the POSIX meaning of
// newer systems lets a replace pass a reader that shares it; Wine has none.)
TEST_F(OutFileHeldTest, QEL_TEST_WINDOWS_ONLY(ATargetHeldOpenPastTheBoundFailsSayingWhy)) {
  const std::string target = dir_ + "song.vok";
  ASSERT_TRUE(Write(target, "old"));
  qeltest::HeldOpen holder(target, false);
  ASSERT_TRUE(holder.ok());
  qel::OutFile out(target.c_str());
  ASSERT_TRUE(out.Append("new", 3));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(out.Commit());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(out.error(), EBUSY);
  EXPECT_EQ(qel::PlatFailureLine(target, out.error()), target + ": The file is open in another program");
  holder.Close();
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});

  // A reader sharing deletion that stays: replaced at once where the system renames with
  // the POSIX meaning, else the same refusal.
  qeltest::HeldOpen sharing(target, true);
  ASSERT_TRUE(sharing.ok());
  qel::OutFile again(target.c_str());
  ASSERT_TRUE(again.Append("new", 3));
  if (again.Commit()) {
    EXPECT_EQ(Read(target), "new");
  } else {
    EXPECT_EQ(again.error(), EBUSY);
    EXPECT_EQ(Read(target), "old");
  }
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"song.vok"});
}

// The read-only mark guards a file's contents, not its name: the output replaces it, and
// the new file keeps the mark.
TEST_F(OutFileHeldTest, AReadOnlyTargetIsReplacedAndStaysReadOnly) {
  const std::string target = dir_ + "locked.wav";
  ASSERT_TRUE(Write(target, "old"));
  ASSERT_TRUE(qeltest::SetReadOnly(target, true));
  EXPECT_TRUE(Write(target, "new"));
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(qeltest::IsReadOnly(target));
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"locked.wav"});
  // A read-only file is removed as any other.
  EXPECT_EQ(qel::PlatFileRemove(target.c_str()), 0);
  EXPECT_FALSE(qel::PlatExists(target));
}

// An owner-only output admits its owner alone, whatever the file it replaces admitted, from
// the temporary file on.
TEST_F(OutFileHeldTest, AnOwnerOnlyOutputAdmitsItsOwnerAlone) {
  if (!qeltest::FilesKeepAccessLists()) GTEST_SKIP() << "files keep no access list here (Wine)";
  const std::string target = dir_ + "settings.ini";
  ASSERT_TRUE(Write(target, "open to all"));
  qel::OutFile out(target.c_str(), qel::kPlatOutOwnerOnly);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(qeltest::OnlyOwnerMayOpen(out.tempPath()));
  ASSERT_TRUE(out.Append("keycode=1", 9));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(Read(target), "keycode=1");
  EXPECT_TRUE(qeltest::OnlyOwnerMayOpen(target));
}

// The temporary file is hidden while it is written; the target it becomes is not.
TEST_F(OutFileHeldTest, OnlyTheTemporaryFileIsHidden) {
  const std::string target = dir_ + "plain.vok";
  qel::OutFile out(target.c_str());
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(qeltest::IsHidden(out.tempPath())) << out.tempPath();
  EXPECT_EQ(std::string(out.tempPath()).rfind(dir_, 0), 0u) << "beside the target";
  ASSERT_TRUE(out.Append("x", 1));
  ASSERT_TRUE(out.Commit());
  EXPECT_FALSE(qeltest::IsHidden(target));
}

// Names beyond the classic 260-character limit and names outside ASCII, from the folders
// through the output to the reads, the facts and the removal.
TEST_F(OutFileHeldTest, LongAndNonAsciiNamesWork) {
  std::string deep = dir_;
  while (deep.size() < 300) deep += "a-rather-long-folder-name-\xC3\xA9t\xC3\xA9/";
  ASSERT_TRUE(qel::PlatMakeFolders(deep)) << deep.size();
  EXPECT_TRUE(qel::PlatIsFolder(deep));
  const std::string target = deep + "\xE9\x9F\xB3 song \xC3\xA9.vok";  // CJK and accented letters
  ASSERT_TRUE(Write(target, "long"));
  ASSERT_TRUE(Write(target, "longer"));  // and a replace
  EXPECT_EQ(Read(target), "longer");
  qel::PlatFileInfo info;
  ASSERT_TRUE(qel::PlatFileStat(target.c_str(), &info));
  EXPECT_TRUE(info.isRegular);
  EXPECT_EQ(info.sizeInBytes, 6);
  EXPECT_TRUE(qel::PlatSameFile(target.c_str(), target.c_str()));
  std::vector<qel::PlatFolderEntry> entries;
  ASSERT_TRUE(qel::PlatListFolder(deep, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "\xE9\x9F\xB3 song \xC3\xA9.vok");
  EXPECT_EQ(qel::PlatFileRemove(target.c_str()), 0);
  EXPECT_FALSE(qel::PlatExists(target));
}

// The null device is neither an input nor an output.
TEST_F(OutFileHeldTest, TheNullDeviceIsNoFile) {
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  EXPECT_EQ(qel::PlatFileOpenRead(qeltest::NullDevice(), &why), -1);
  EXPECT_EQ(why, qel::PlatOpenError::kNotRegular);
  EXPECT_EQ(qel::PlatFileOpenRead(dir_.c_str(), &why), -1);
  EXPECT_EQ(why, qel::PlatOpenError::kNotRegular);
  EXPECT_EQ(qel::PlatFileOpenRead((dir_ + "missing").c_str(), &why), -1);
  EXPECT_EQ(why, qel::PlatOpenError::kCannotOpen);
  EXPECT_EQ(qel::PlatOutFileCheck(qeltest::NullDevice()), qel::PlatOutRefusal::kNotRegular);
  EXPECT_EQ(qel::PlatOutFileCheck(dir_.substr(0, dir_.size() - 1).c_str()), qel::PlatOutRefusal::kNotRegular);
  EXPECT_EQ(qel::PlatOutFileBegin(qeltest::NullDevice()), nullptr);
  EXPECT_EQ(qel::PlatOutFileBegin(dir_.substr(0, dir_.size() - 1).c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

// A pipe without a writer is refused at once, as an input and as an output.
TEST_F(OutFileHeldTest, APipeIsNeitherAnInputNorAnOutput) {
  // A pipe of its own for each look: on Windows a look may take the pipe's one free end.
  for (int check = 0; check < 4; ++check) {
    SCOPED_TRACE(check);
    qeltest::Pipe pipe(dir_);
    ASSERT_FALSE(pipe.name().empty());
    const char* name = pipe.name().c_str();
    qel::PlatOpenError why = qel::PlatOpenError::kNone;
    std::string bytes;
    switch (check) {
      case 0:
        EXPECT_EQ(qel::PlatFileOpenRead(name, &why), -1);
        EXPECT_EQ(why, qel::PlatOpenError::kNotRegular);
        break;
      case 1:
        EXPECT_FALSE(qel::PlatFileReadWhole(name, &bytes, 10, &why));
        EXPECT_EQ(why, qel::PlatOpenError::kNotRegular);
        break;
      case 2: EXPECT_EQ(qel::PlatOutFileCheck(name), qel::PlatOutRefusal::kNotRegular); break;
      default: EXPECT_EQ(qel::PlatOutFileBegin(name), nullptr); break;
    }
  }
}

// An output that is an input by another name (a hard link, a path through another folder)
// is refused.
TEST_F(OutFileHeldTest, AnInputByAnotherNameIsNoOutput) {
  const std::string input = dir_ + "in.vok";
  ASSERT_TRUE(Write(input, "input"));
  ASSERT_TRUE(qel::PlatMakeFolders(dir_ + "sub"));
  std::error_code ec;
  fs::create_hard_link(fs::u8path(input), fs::u8path(dir_ + "hard.vok"), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::vector<std::string> inputs = {input};
  for (const std::string& name : {input, dir_ + "hard.vok", dir_ + "sub/../in.vok"}) {
    EXPECT_EQ(qel::PlatOutFileCheck(name.c_str(), inputs), qel::PlatOutRefusal::kIsInput) << name;
  }
  EXPECT_EQ(qel::PlatOutFileCheck((dir_ + "new.vok").c_str(), inputs), qel::PlatOutRefusal::kNone);
}

// Windows names ignore case: another spelling of an input's name is that input.
TEST_F(OutFileHeldTest, QEL_TEST_WINDOWS_ONLY(AnInputSpelledInOtherCaseIsNoOutput)) {
  const std::string input = dir_ + "in.vok";
  ASSERT_TRUE(Write(input, "input"));
  EXPECT_TRUE(qel::PlatSameFile(input.c_str(), (dir_ + "IN.VOK").c_str()));
  EXPECT_EQ(qel::PlatOutFileCheck((dir_ + "In.Vok").c_str(), {input}), qel::PlatOutRefusal::kIsInput);
}

// The child: replaces the target with 300000 bytes of its letter, in small pieces so that
// two such writers run side by side.
int Writer(const std::string& argument) {
  const std::string contents(argument[0] == 'A' ? 300000 : 200000, argument[0]);
  qel::OutFile out(argument.substr(2).c_str());
  if (!out.ok()) return 50 + out.error();
  bool ok = true;
  for (size_t at = 0; ok && at < contents.size(); at += 4096) {
    ok = out.Append(contents.data() + at, static_cast<int64_t>(std::min<size_t>(4096, contents.size() - at)));
  }
  if (!ok) return 1;
  return out.Commit() ? 0 : 100 + out.error();  // the reasons, for the message
}
const qeltest::ChildRole kWriter("writer", &Writer);

// Two processes replace one target again and again (on Windows each replace finds the other
// one's moves in its way now and then): every result is one whole file of one of them.
TEST_F(OutFileHeldTest, TwoWritersLeaveOneCompleteFileOfOne) {
  const std::string target = dir_ + "shared.kob";
  for (int round = 0; round < 12; ++round) {
    qeltest::Child a("writer", "A:" + target);
    qeltest::Child b("writer", "B:" + target);
    ASSERT_TRUE(a.started() && b.started())
        << "round " << round << ": error " << a.startError() << " " << b.startError();
    ASSERT_EQ(a.Wait(), 0) << "round " << round;
    ASSERT_EQ(b.Wait(), 0) << "round " << round;
    const std::string result = Read(target);
    ASSERT_TRUE(result == std::string(300000, 'A') || result == std::string(200000, 'B'))
        << "round " << round << ": " << result.size() << " bytes";
    ASSERT_EQ(Names(dir_), std::vector<std::string>{"shared.kob"}) << "round " << round;
  }
}

// The child: an output under way when the stop request comes. With the program's own
// handler it abandons the output and ends with 128 + the signal's number; without one the
// output helper removes the temporary file and the request ends the process.
std::atomic<int> g_stop{0};
void OnStop(int signal) { g_stop = signal; }

int StoppedWriter(const std::string& argument) {
  const bool ownHandler = argument[0] == 'h';
  const std::string target = argument.substr(2);
  if (ownHandler) qel::PlatOnStopSignals(&OnStop);
  qel::OutFile out(target.c_str());
  const std::string piece(65536, 'n');
  if (!out.ok() || !out.Append(piece.data(), static_cast<int64_t>(piece.size()))) return 3;
  if (!Write(target + ".ready", out.tempPath())) return 4;
  for (int waited = 0; waited < 20000; ++waited) {
    if (g_stop != 0) {
      out.Abandon();
      return 128 + g_stop;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 5;
}
const qeltest::ChildRole kStoppedWriter("stopped-writer", &StoppedWriter);

TEST_F(OutFileHeldTest, AStopRequestMidWriteLeavesTheOldFileAndNoTemporary) {
  const std::string target = dir_ + "old.vok";
  ASSERT_TRUE(Write(target, "old contents"));
  for (const bool ownHandler : {true, false}) {
    SCOPED_TRACE(ownHandler ? "the program's handler" : "no handler");
    qeltest::Child child("stopped-writer", std::string(ownHandler ? "h:" : "p:") + target);
    ASSERT_TRUE(child.started()) << "error " << child.startError();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!qel::PlatExists(target + ".ready") &&
           child.Wait(std::chrono::milliseconds(0)) == qeltest::Child::kRunning &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string temp = Read(target + ".ready");
    ASSERT_TRUE(qel::PlatExists(temp)) << "the temporary file is there while it writes: " << temp;
    ASSERT_TRUE(child.SendStop());
    const int status = child.Wait();
    if (ownHandler) {
      EXPECT_EQ(status, qeltest::Child::kStopStatus);
    } else {
      EXPECT_TRUE(qeltest::Child::EndedByStop(status)) << status;
    }
    EXPECT_EQ(qel::PlatFileRemove((target + ".ready").c_str()), 0);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"old.vok"});
    EXPECT_EQ(Read(target), "old contents");
  }
}

}  // namespace
