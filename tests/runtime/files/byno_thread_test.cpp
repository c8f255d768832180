// The engine's way of reading: one thread polls reads through the device table while a
// second runs the file servers once per 60 Hz tick, as the file-system thread does.
#include <atomic>
#include <cstring>
#include <memory>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;
using filestest::Pattern;

using ThreadedReadTest = FilesTest;

TEST_F(ThreadedReadTest, PolledReadsOfA64MiBFileMatchIt) {
  constexpr int64_t kBytes = int64_t{64} << 20;
  constexpr int32_t kRequestSectors = 256;
  const std::string bytes = Pattern(kBytes, 21);
  WriteFile("big.vok", bytes);

  std::atomic<bool> done{false};
  std::thread server([&] {
    auto due = std::chrono::steady_clock::now();
    while (!done.load()) {
      nuFoExecServer();
      nuFoExecCmdAll();  // opens complete here
      due += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(due);
    }
  });

  auto buffer = std::make_unique<char[]>(kBytes);
  NufoFile* file = nuFoOpen("big.vok", nullptr, NUFO_MODE_READ);
  ASSERT_NE(file, nullptr);
  int64_t offset = 0;
  bool failed = false;
  int64_t firstBad = -1;  // the first request whose bytes were wrong at completion
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (offset < kBytes && !failed && std::chrono::steady_clock::now() < deadline) {
    const int32_t accepted = nuFoReqRd(file, kRequestSectors, buffer.get() + offset);
    int32_t status = nuFoGetStat(file);
    while (status == NUFO_STAT_TRANSFERRING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      status = nuFoGetStat(file);
    }
    failed = status == NUFO_STAT_ERROR;
    if (accepted > 0 && status == NUFO_STAT_COMPLETE) {
      // Complete means the bytes are there now, not later.
      const int64_t chunk = int64_t{accepted} * NUFO_SECTOR_SIZE;
      if (firstBad < 0 && std::memcmp(buffer.get() + offset, bytes.data() + offset, chunk) != 0) firstBad = offset;
      offset += chunk;
    }
    if (accepted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // still opening
  }
  done.store(true);
  server.join();
  EXPECT_FALSE(failed);
  ASSERT_EQ(offset, kBytes);
  EXPECT_EQ(nuFoGetFileSizeByHndl64(file), kBytes);
  EXPECT_EQ(firstBad, -1);
  EXPECT_TRUE(std::memcmp(buffer.get(), bytes.data(), kBytes) == 0);
  nuFoClose(file);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace
