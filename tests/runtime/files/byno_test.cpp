// The real-file device on its own operation table: whole sectors, the zero-filled tail,
// seeking, names against the root, refusals, writes and closing while a read runs.
#include "support/test_system.h"  // before the system headers it chooses
#if QEL_TEST_POSIX
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files_fixture.h"
#include "support/message_log.h"

namespace {

using filestest::FilesTest;
using filestest::Pattern;

constexpr int32_t kSector = BYNO_SECTOR_SIZE;

class BynoTest : public FilesTest {
 protected:
  const NufoDevIf* dev = BYNO_GetDevIf();

  // Opens and advances queued work until the open has completed or failed.
  void* OpenReady(const char* name, int32_t mode = 0) {
    void* h = dev->open(name, nullptr, mode);
    if (h == nullptr) return nullptr;
    const bool settled = PollUntil([&] { dev->command(nullptr, 500); },
                                   [&] { return dev->command(h, 600) == 1 || dev->getStat(h) == 3; });
    if (!settled) {
      ADD_FAILURE() << "open of " << name << " never settled: the file worker is stuck";
      std::_Exit(1);  // the worker cannot be stopped; do not hang the run
    }
    return h;
  }
  // Requests a read and runs the execute server until it is no longer transferring.
  int32_t Read(void* h, int32_t sectors, void* buffer) {
    const int32_t accepted = dev->reqRead(h, sectors, buffer);
    EXPECT_TRUE(PollUntil([&] { dev->execServer(); }, [&] { return dev->getStat(h) != 2; }));
    return accepted;
  }
};

TEST_F(BynoTest, ReadsWholeSectorsWithTheLastOneZeroFilled) {
  const std::string bytes = Pattern(5000, 1);
  WriteFile("five.bin", bytes);
  void* h = OpenReady("five.bin");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev->command(h, 300), 5000);
  EXPECT_EQ(dev->command(h, 301), 0);

  std::string buffer(12 * kSector, '\xAA');
  EXPECT_EQ(Read(h, 10, buffer.data()), 3);
  EXPECT_EQ(dev->getStat(h), 1);
  EXPECT_EQ(dev->getTransferred(h), 3 * kSector);
  EXPECT_EQ(buffer.substr(0, 5000), bytes);
  EXPECT_EQ(buffer.substr(5000, 1144), std::string(1144, '\0'));
  EXPECT_EQ(buffer.substr(3 * kSector), std::string(9 * kSector, '\xAA'));  // nothing past the request
  EXPECT_EQ(dev->tell(h), 3);

  // At the end: nothing accepted, complete at once with nothing moved.
  EXPECT_EQ(Read(h, 10, buffer.data()), 0);
  EXPECT_EQ(dev->getStat(h), 1);
  EXPECT_EQ(dev->getTransferred(h), 0);
  dev->close(h);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(BynoTest, SeekClampsToTheFile) {
  WriteFile("five.bin", Pattern(5000, 2));  // 3 sectors
  void* h = OpenReady("five.bin");
  ASSERT_NE(h, nullptr);
  struct Case {
    int32_t from, offset, origin, expected;
  };
  const Case cases[] = {
      {0, -1, 2, 2}, {0, 5, 2, 3}, {1, -4, 0, 0}, {1, 1, 1, 2}, {0, 7, 0, 3}, {2, -9, 1, 0}, {2, 1, 9, 0},
  };
  for (const Case& c : cases) {
    dev->seek(h, c.from, 0);
    EXPECT_EQ(dev->seek(h, c.offset, c.origin), c.expected) << c.offset << " from origin " << c.origin;
    EXPECT_EQ(dev->tell(h), c.expected);
  }
  dev->close(h);
}

// Sizes and offsets are 64-bit inside; the 32-bit answers are the low words. A sparse
// file past 4 GiB with marked bytes at its end.
TEST_F(BynoTest, FilesPast4GiBReadAtTheirEnd) {
  constexpr int64_t kSize = (int64_t{5} << 30) + 5000;
  const std::string path = dir_ + "huge.bin";
  const std::string tail = Pattern(100, 8);
  std::filesystem::resize_file(WriteFile("huge.bin", ""), kSize);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kSize - 100);
    out.write(tail.data(), 100);
  }
  void* h = OpenReady("huge.bin");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev->command(h, 301), 1);
  EXPECT_EQ(dev->command(h, 302), 0x40001388);
  EXPECT_EQ(dev->command(h, 300), 0x40001388);
  EXPECT_EQ(dev->getFileSize("huge.bin"), 0x40001388);
  EXPECT_EQ(dev->command(const_cast<char*>("huge.bin"), 202), 1);
  const int32_t lastSector = static_cast<int32_t>(kSize / kSector);
  EXPECT_EQ(dev->seek(h, -1, 2), lastSector);
  std::string buffer(2 * kSector, '\xAA');
  EXPECT_EQ(Read(h, 2, buffer.data()), 1);
  EXPECT_EQ(buffer.substr(5000 % kSector - 100, 100), tail);
  EXPECT_EQ(buffer.substr(5000 % kSector, kSector - 5000 % kSector), std::string(kSector - 5000 % kSector, '\0'));
  dev->close(h);
}

// A FIFO would hold the one file worker for ever: it is refused without waiting.
#if QEL_TEST_POSIX  // POSIX only: a FIFO
TEST_F(BynoTest, RefusesAFifoWithoutBlocking) {
  const std::string fifo = dir_ + "pipe.vok";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  void* h = OpenReady("pipe.vok");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev->getStat(h), 3);
  EXPECT_EQ(dev->command(h, 600), 0);
  char buffer[kSector];
  EXPECT_EQ(dev->reqRead(h, 1, buffer), 0);
  dev->close(h);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E2005060810 : Can not open file (" + fifo + ")."});
}
#endif

// Closing must stop the read and wait for the worker: the buffer is freed right after the
// close, and AddressSanitizer catches a worker still writing into it.
TEST_F(BynoTest, CloseDuringATransferStopsAndWaits) {
  constexpr int32_t kSectors = 4096;  // 8 MiB: many blocks to stop between
  const std::string bytes = Pattern(int64_t{kSectors} * kSector, 3);
  WriteFile("big.bin", bytes);
  // A second handle keeps the file open, so only the wait protects the buffer.
  void* keeper = OpenReady("big.bin");
  for (int round = 0; round < 8; ++round) {
    void* h = OpenReady("big.bin");
    ASSERT_NE(h, nullptr);
    auto buffer = std::make_unique<char[]>(kSectors * kSector);
    ASSERT_EQ(dev->reqRead(h, kSectors, buffer.get()), kSectors);
    EXPECT_EQ(dev->close(h), 1);
    // Nothing may land in the buffer once the close has returned.
    std::memset(buffer.get(), 0x5C, kSectors * kSector);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string after(buffer.get(), kSectors * kSector);
    EXPECT_EQ(after.find_first_not_of('\x5C'), std::string::npos) << "round " << round;
    buffer.reset();
  }
  // The worker is free again: a new read completes with the file's bytes.
  std::string buffer(kSector, '\0');
  EXPECT_EQ(Read(keeper, 1, buffer.data()), 1);
  EXPECT_EQ(buffer, bytes.substr(0, kSector));
  dev->close(keeper);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Polled as tightly as possible, a read turns complete only once all its bytes are there.
TEST_F(BynoTest, ReadIsCompleteOnlyWithItsBytes) {
  const std::string bytes = Pattern(32 << 20, 9);
  WriteFile("big.bin", bytes);
  void* h = OpenReady("big.bin");
  std::string buffer(bytes.size(), '\0');
  ASSERT_EQ(dev->reqRead(h, 16384, buffer.data()), 16384);
  for (int32_t status = 2; status == 2;) {
    dev->execServer();
    status = dev->getStat(h);
    if (status == 1) {  // the tail first: the worker fills the buffer front to back
      EXPECT_EQ(buffer.substr(bytes.size() - kSector), bytes.substr(bytes.size() - kSector));
      EXPECT_TRUE(buffer == bytes);
    }
  }
  dev->close(h);
}

TEST_F(BynoTest, StopEndsTheTransferAndLeavesTheHandleIdle) {
  WriteFile("big.bin", Pattern(4 << 20, 4));
  void* h = OpenReady("big.bin");
  auto buffer = std::make_unique<char[]>(4 << 20);
  ASSERT_GT(dev->reqRead(h, 2048, buffer.get()), 0);
  dev->stopTransfer(h);
  EXPECT_EQ(dev->getStat(h), 0);
  EXPECT_EQ(dev->tell(h), 2048);  // the stopped request still counts
  dev->seek(h, 0, 0);
  std::string one(kSector, '\0');
  EXPECT_EQ(Read(h, 1, one.data()), 1);  // a new request is accepted at once
  dev->close(h);
}

TEST_F(BynoTest, TwoOpensOfOneFileShareItAndOutliveEachOther) {
  const std::string bytes = Pattern(3 * kSector, 5);
  WriteFile("twice.bin", bytes);
  void* first = OpenReady("twice.bin");
  void* second = dev->open("twice.bin", nullptr, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(dev->command(second, 600), 1);  // shared: open at once, nothing queued
  EXPECT_EQ(dev->command(second, 300), 3 * kSector);
  dev->close(first);
  std::string buffer(3 * kSector, '\0');
  EXPECT_EQ(Read(second, 3, buffer.data()), 3);
  EXPECT_EQ(buffer, bytes);
  dev->close(second);
}

// A name whose file was replaced (or changed) since another handle opened it is opened
// anew: the second handle reads the new bytes, not the old file's.
TEST_F(BynoTest, AReplacedFileIsNotSharedWithItsOldOpen) {
  const std::string before = Pattern(3 * kSector, 5);
  const std::string after = Pattern(5 * kSector, 9);
  const std::string path = WriteFile("swap.bin", before);
  void* first = OpenReady("swap.bin");
  const std::string next = WriteFile("swap.next", after);
  std::filesystem::rename(next, path);
  void* second = OpenReady("swap.bin");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(dev->command(second, 300), 5 * kSector);
  std::string buffer(5 * kSector, '\0');
  EXPECT_EQ(Read(second, 5, buffer.data()), 5);
  EXPECT_EQ(buffer, after);
  dev->close(first);
  dev->close(second);
}

// Settling finishes every open and read on its way, so the caller's next look finds them
// done without serving the device itself.
TEST_F(BynoTest, SettleFinishesWhatIsOnItsWay) {
  const std::string bytes = Pattern(40 * kSector, 3);
  WriteFile("settle.bin", bytes);
  void* h = dev->open("settle.bin", nullptr, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(BYNO_Settle(60000), 1);
  EXPECT_EQ(dev->command(h, 600), 1);  // opened
  std::string buffer(40 * kSector, '\0');
  ASSERT_EQ(dev->reqRead(h, 40, buffer.data()), 40);
  ASSERT_EQ(BYNO_Settle(60000), 1);
  EXPECT_EQ(dev->getStat(h), 1);
  EXPECT_EQ(buffer, bytes);
  dev->close(h);
}

// A relative name goes under the root, an absolute one stays, "game:" goes under the game
// folder (the root while none is set), and a colon means nothing else.
TEST_F(BynoTest, NamesResolveAgainstTheRootAndTheGameFolder) {
  WriteFile("a.bin", std::string(100, 'a'));
  WriteFile("take:2.vok", std::string(200, 't'));
#if QEL_TEST_POSIX  // a drive letter means nothing here; on Windows the name is absolute
  WriteFile("C:\\x", std::string(250, 'c'));
#endif
  const std::string absolute = WriteFile("abs/x.bin", std::string(400, 'x'));
  WriteFile("game/g.bin", std::string(300, 'g'));
  struct Case {
    const char* name;
    int32_t size;  // -1: no such file
  };
  const Case rootOnly[] = {
      {"a.bin", 100}, {"take:2.vok", 200}, {"game:a.bin", 100}, {"GAME:/a.bin", 100}, {"g.bin", -1},
#if QEL_TEST_POSIX
      {"C:\\x", 250},
#endif
  };
  for (const Case& c : rootOnly) EXPECT_EQ(dev->getFileSize(c.name), c.size) << c.name;
  EXPECT_EQ(dev->getFileSize(absolute.c_str()), 400);

  BYNO_SetGamePath((dir_ + "game").c_str());
  const Case withGame[] = {{"game:g.bin", 300}, {"Game:/g.bin", 300}, {"game:a.bin", -1}, {"a.bin", 100}};
  for (const Case& c : withGame) EXPECT_EQ(dev->getFileSize(c.name), c.size) << c.name;
  EXPECT_EQ(dev->fileExists("a.bin"), 1);
  EXPECT_EQ(dev->fileExists("abs"), 0);  // a folder is no file
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(BynoTest, FaultsAreReportedAndChangeNothing) {
  WriteFile("r.bin", Pattern(kSector, 6));
  void* reader = OpenReady("r.bin");
  void* writer = OpenReady("w.bin", 1);
  char buffer[kSector];
  int foreign = 0;
  EXPECT_EQ(dev->open(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(dev->open("r.bin", nullptr, 2), nullptr);
  EXPECT_EQ(dev->reqRead(writer, 1, buffer), 0);
  EXPECT_EQ(dev->reqWrite(reader, 1, buffer), 0);
  EXPECT_EQ(dev->reqRead(reader, -1, buffer), 0);
  EXPECT_EQ(dev->reqRead(reader, 1, nullptr), 0);
  EXPECT_EQ(dev->close(&foreign), 0);
  EXPECT_EQ(dev->getStat(nullptr), 3);
  dev->setSectorLength(reader, 512);
  EXPECT_EQ(dev->getSectorLength(reader), kSector);
  EXPECT_EQ(dev->command(reader, 12345), -1);
  EXPECT_EQ(dev->command(nullptr, 100), -1);  // the device's name is not kept in paths
  EXPECT_EQ(dev->tell(reader), 0);
  const std::vector<std::string> expected = {
      "E2000092908 : NULL pointer is passed.",
      "E2000092909 : File open mode is illegal.",
      "E2005101950 : Can not write data using read only handle.",
      "E2005101951 : Can not write data using read only handle.",
      "E2000092913 : Illegal request size.",
      "E2004113016 : NULL pointer is passed.",
      "E2004113011 : Invalid handle is passed.",
      "E2000092912 : NULL pointer is passed.",
      "E2004112910 : Can not change sector size.",
  };
  EXPECT_EQ(Messages(), expected);
  dev->close(reader);
  dev->close(writer);
}

// A write handle fills a temporary file; the target changes only when the handle closes.
TEST_F(BynoTest, WritesReplaceTheTargetOnlyOnClose) {
  const std::string target = WriteFile("out.bin", "old");
  void* h = OpenReady("out.bin", 1);
  ASSERT_EQ(dev->command(h, 600), 1);
  const std::string bytes = Pattern(2 * kSector, 7);
  EXPECT_EQ(dev->reqWrite(h, 2, bytes.data()), 2);
  EXPECT_EQ(dev->getStat(h), 2);
  EXPECT_TRUE(PollUntil([&] { dev->command(nullptr, 500); }, [&] { return dev->getStat(h) != 2; }));
  EXPECT_EQ(dev->getStat(h), 1);
  EXPECT_EQ(dev->getTransferred(h), 2 * kSector);
  EXPECT_EQ(dev->command(h, 300), 2 * kSector);
  EXPECT_EQ(ReadFile(target), "old");
  // A write still queued at the close is done, not dropped.
  EXPECT_EQ(dev->reqWrite(h, 1, bytes.data()), 1);
  EXPECT_EQ(dev->close(h), 1);
  EXPECT_EQ(ReadFile(target), bytes + bytes.substr(0, kSector));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// A file cut short while it is read: a read that ends before the size the file had at its
// open fails (its zeros would pass for data); only a read that reaches that size gets its
// last sector completed with zeros.
TEST_F(BynoTest, AFileCutShortWhileReadFailsTheRead) {
  struct Case {
    int64_t sizeAtOpen, sizeAtRead;
    int32_t sectors;  // asked for, from sector 0
    int32_t status;
  };
  const Case cases[] = {
      {5000, 5000, 3, 1},              // whole: the tail of the last sector zero-filled
      {1 << 20, 300000, 512, 3},       // cut in the middle of the request
      {1 << 20, 0, 512, 3},            // emptied
      {5000, 4500, 3, 3},              // cut inside the last sector
      {1 << 20, 300000, 100, 1},       // the request ends before the cut
      {5000, 9000, 3, 1},              // grown: the size at the open still counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sizeAtOpen) + " -> " + std::to_string(c.sizeAtRead));
    const std::string bytes = Pattern(c.sizeAtOpen, 11);
    const std::string path = WriteFile("cut.bin", bytes);
    void* h = OpenReady("cut.bin");
    ASSERT_NE(h, nullptr);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(c.sizeAtRead));
    std::string buffer(static_cast<size_t>(c.sectors) * kSector, '\xAA');
    EXPECT_EQ(Read(h, c.sectors, buffer.data()), c.sectors);
    EXPECT_EQ(dev->getStat(h), c.status);
    const std::vector<std::string> error = {"E2005072810 : Reading error occurred (" + path + ")."};
    EXPECT_EQ(Messages(), c.status == 3 ? error : std::vector<std::string>{});
    if (c.status == 1) {
      EXPECT_EQ(dev->getTransferred(h), c.sectors * kSector);
      const size_t data = std::min(buffer.size(), bytes.size());
      EXPECT_EQ(buffer.substr(0, data), bytes.substr(0, data));
      EXPECT_EQ(buffer.find_first_not_of('\0', data), std::string::npos);
    } else {
      EXPECT_EQ(dev->getTransferred(h), 0);
    }
    dev->close(h);
    ClearMessages();
  }
}

// A read stopped by the stop operation or by command 501 ends idle and tells the bytes that
// really arrived, also while the file-system thread runs the execute server beside it (the
// stop and the server's completion race for the result).
TEST_F(BynoTest, AStoppedReadEndsIdleWithTheBytesThatArrived) {
  constexpr int32_t kSectors = 16384;  // 32 MiB in 256 blocks: a stop lands in the middle
  const std::string bytes = Pattern(int64_t{kSectors} * kSector, 12);
  WriteFile("big.bin", bytes);
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done.load()) dev->execServer();
  });
  auto buffer = std::make_unique<char[]>(bytes.size());
  int cutShort[2] = {0, 0};  // by the stop operation, by command 501
  // Two reads of each kind; more while a busy machine lets every read end before its stop
  // comes (each is checked all the same), until each kind has cut one short.
  for (int attempt = 0; attempt < 64 && (attempt < 4 || cutShort[0] == 0 || cutShort[1] == 0); ++attempt) {
    const bool byCommand = attempt % 2 == 1;
    SCOPED_TRACE(std::string(byCommand ? "command 501" : "stop") + ", read " + std::to_string(attempt));
    void* h = OpenReady("big.bin");
    ASSERT_NE(h, nullptr);
    std::memset(buffer.get(), 0x5C, bytes.size());
    ASSERT_EQ(dev->reqRead(h, kSectors, buffer.get()), kSectors);
    if (byCommand) {
      EXPECT_EQ(dev->command(h, 501), 0);
      EXPECT_TRUE(PollUntil([] {}, [&] { return dev->getStat(h) != 2; }));
    } else {
      dev->stopTransfer(h);
    }
    const int32_t stat = dev->getStat(h);
    const int64_t moved = static_cast<uint32_t>(dev->getTransferred(h));
    // A busy machine can let the server finish the whole read before the stop comes: then
    // it is complete, with every byte.
    if (stat == 1) {
      EXPECT_EQ(moved, static_cast<int64_t>(bytes.size())) << "complete before the stop came";
    } else {
      EXPECT_EQ(stat, 0);
    }
    EXPECT_EQ(moved % 0x20000, 0);  // whole blocks
    ASSERT_LE(moved, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(buffer.get(), bytes.data(), static_cast<size_t>(moved)), 0);
    if (moved < static_cast<int64_t>(bytes.size())) {
      ++cutShort[byCommand ? 1 : 0];
      EXPECT_EQ(static_cast<unsigned char>(buffer[static_cast<size_t>(moved)]), 0x5Cu) << "more arrived than told";
    }
    dev->close(h);
  }
  done.store(true);
  server.join();
  EXPECT_GT(cutShort[0], 0) << "no stop came before the end of a 32 MiB read";
  EXPECT_GT(cutShort[1], 0) << "no command 501 came before the end of a 32 MiB read";
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// As many write handles as read handles: 80 outputs at once, each replacing its target
// at its close.
TEST_F(BynoTest, EightyWriteHandlesAtOnce) {
  std::vector<void*> handles;
  for (int i = 0; i < BYNO_HANDLE_MAX; ++i) {
    handles.push_back(OpenReady(("w" + std::to_string(i) + ".bin").c_str(), 1));
    ASSERT_NE(handles.back(), nullptr);
    ASSERT_EQ(dev->command(handles.back(), 600), 1) << "write handle " << i;
  }
  EXPECT_EQ(dev->open("one-more.bin", nullptr, 1), nullptr);
  for (int i = 0; i < BYNO_HANDLE_MAX; ++i) {
    const std::string bytes = Pattern(kSector, static_cast<uint32_t>(i));
    ASSERT_EQ(dev->reqWrite(handles[i], 1, bytes.data()), 1);
    ASSERT_EQ(dev->close(handles[i]), 1);
    EXPECT_EQ(ReadFile(dir_ + "w" + std::to_string(i) + ".bin"), bytes) << i;
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{"E2000092910 : Not enough handle resource."});
}

// A write that fails (here: past the process's file-size limit) is reported once: later
// writes are refused without a word, the close drops the output without telling it again,
// and the target stays as it was.
#if QEL_TEST_POSIX  // POSIX only: the file-size limit
TEST_F(BynoTest, AFailedWriteIsReportedOnce) {
  const std::string target = WriteFile("out.bin", "old");
  void* h = OpenReady("out.bin", 1);
  ASSERT_NE(h, nullptr);
  const std::string bytes = Pattern(4 * kSector, 13);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit small = saved;
  small.rlim_cur = 2 * kSector;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(dev->reqWrite(h, 4, bytes.data()), 4);
  EXPECT_TRUE(PollUntil([&] { dev->command(nullptr, 500); }, [&] { return dev->getStat(h) != 2; }));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(dev->getStat(h), 3);
  const std::vector<std::string> once = {"E2006051901 : Writing error occurred (" + target + ")."};
  EXPECT_EQ(Messages(), once);
  // Nothing more is accepted, and nothing more is said.
  EXPECT_EQ(dev->reqWrite(h, 1, bytes.data()), 0);
  dev->command(nullptr, 500);
  EXPECT_EQ(dev->getStat(h), 3);
  EXPECT_EQ(dev->close(h), 1);
  EXPECT_EQ(Messages(), once);
  EXPECT_EQ(ReadFile(target), "old");
}
#endif

}  // namespace

namespace {

// Outside a start/end pair the operations report the lock codes around their own work.
TEST(BynoBeforeStart, ReportsAndCarriesOn) {
  qeltest::MessageLog log;
  EXPECT_EQ(BYNO_GetDevIf()->getStat(nullptr), 3);
  const std::string sentence = " : The function has been executed before initialization (or after finalization).";
  const std::vector<std::string> expected = {"E2006022501" + sentence, "E2000092912 : NULL pointer is passed.",
                                             "E2006022502" + sentence};
  EXPECT_EQ(log.texts(), expected);
}

}  // namespace
