// The real-file device on its own operation table: whole sectors, the zero-filled tail,
// seeking, names against the root, refusals, writes and closing while a read runs.
#include <sys/stat.h>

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

// A relative name goes under the root, an absolute one stays, "game:" goes under the game
// folder (the root while none is set), and a colon means nothing else.
TEST_F(BynoTest, NamesResolveAgainstTheRootAndTheGameFolder) {
  WriteFile("a.bin", std::string(100, 'a'));
  WriteFile("take:2.vok", std::string(200, 't'));
  WriteFile("C:\\x", std::string(250, 'c'));
  const std::string absolute = WriteFile("abs/x.bin", std::string(400, 'x'));
  WriteFile("game/g.bin", std::string(300, 'g'));
  struct Case {
    const char* name;
    int32_t size;  // -1: no such file
  };
  const Case rootOnly[] = {
      {"a.bin", 100}, {"take:2.vok", 200}, {"C:\\x", 250}, {"game:a.bin", 100}, {"GAME:/a.bin", 100}, {"g.bin", -1},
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
