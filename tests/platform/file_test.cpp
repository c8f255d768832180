// The file calls the linker relies on: facts by path and descriptor, single transfers that
// report partial progress, and the in-kernel copy that continues from the input's position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/outfile.h"
#include "platform/pages.h"

namespace {

namespace fs = std::filesystem;

// Each fixture test works in a temporary folder of its own, removed again afterwards. Input is
// written through OutFile and then examined by path and by descriptor. The copy test is one chain:
// the in-kernel copy moves the input's position, plain reads go on from there, a positioned write
// adds the rest, and the committed file is read back whole. The page test at the end needs no
// fixture.
class PlatFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qel_platfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Seed and test name can repeat between runs, so leftovers of a run that ended before TearDown
    // are cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).generic_string(); }

  std::string WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = Path(name);
    qel::OutFile out(path.c_str());
    // Non-fatal checks, because the ASSERT macros work only in functions returning void.
    EXPECT_TRUE(out.Append(bytes.data(), static_cast<int64_t>(bytes.size())));
    EXPECT_TRUE(out.Commit());
    return path;
  }

  fs::path dir_;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The value wraps at 256: byte 36 is 255, byte 37 is 262 - 256 = 6. As 7 is odd, the pattern
  // repeats only every 256 bytes, so data shifted by any other distance shows up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST_F(PlatFileTest, FactsOfFilesDirectoriesAndMissingPaths) {
  const std::string file = WriteFile("a.bin", Pattern(1000));
  qel::PlatFileInfo info;
  ASSERT_TRUE(qel::PlatFileStat(file.c_str(), &info));
  EXPECT_TRUE(info.isRegular);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.sizeInBytes, 1000);
  EXPECT_NEAR(static_cast<double>(info.modifiedSeconds), static_cast<double>(std::time(nullptr)), 60.0);

  // A directory: examined and probed (it opens for reading), but never opened as a file.
  const std::string folder = dir_.string();
  // The same info is filled again, so isRegular has to go from true to false here.
  ASSERT_TRUE(qel::PlatFileStat(folder.c_str(), &info));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_FALSE(info.isRegular);
  EXPECT_TRUE(qel::PlatFileProbe(folder.c_str(), &info));
  EXPECT_EQ(qel::PlatFileOpenRead(folder.c_str()), -1);
  EXPECT_TRUE(qel::PlatPathWritable(folder.c_str()));

  const std::string missing = Path("missing.bin");
  EXPECT_FALSE(qel::PlatFileStat(missing.c_str(), &info));
  EXPECT_FALSE(qel::PlatFileProbe(missing.c_str(), &info));
  EXPECT_FALSE(qel::PlatPathWritable(missing.c_str()));

  EXPECT_EQ(qel::PlatFileRemove(file.c_str()), 0);
  EXPECT_EQ(qel::PlatFileRemove(file.c_str()), -1);
  EXPECT_FALSE(qel::PlatFileStat(file.c_str(), &info));
}

// Reading continues from the position the copy left, as the linker's fallback needs.
TEST_F(PlatFileTest, CopyRangeAndReadSomeShareTheInputPosition) {
  const std::vector<uint8_t> data = Pattern(300000);
  const std::string in = WriteFile("in.bin", data);
  const std::string out = Path("out.bin");
  const int inFd = qel::PlatFileOpenRead(in.c_str());
  qel::OutFile outFile(out.c_str());
  const int outFd = outFile.fd();
  ASSERT_GE(inFd, 0);
  ASSERT_GE(outFd, 0);
  qel::PlatFileInfo info;
  ASSERT_TRUE(qel::PlatFileStatOpen(inFd, &info));
  EXPECT_EQ(info.sizeInBytes, 300000);

  // Written past a gap of 100 bytes, which reads back as zeros.
  int64_t copied = 0;
  // A call may copy less than asked: if the first returned 131072, the next would ask for 68928 at
  // output offset 131172. The input offset is not passed, since the descriptor keeps it. The
  // assertion also ends the loop when a call makes no progress.
  while (copied < 200000) {
    const int64_t n = qel::PlatFileCopyRange(inFd, outFd, 200000 - copied, 100 + copied);
    ASSERT_GT(n, 0);
    copied += n;
  }
  std::vector<uint8_t> rest(200000);
  int64_t got = 0;
  // The buffer holds twice the 100000 bytes left, so the loop ends on a result of 0 or less, not
  // on a full buffer.
  for (int64_t n; (n = qel::PlatFileReadSome(inFd, rest.data() + got, static_cast<int64_t>(rest.size()) - got)) > 0;) got += n;
  EXPECT_EQ(got, 100000);
  EXPECT_EQ(qel::PlatFileCopyRange(inFd, outFd, 10, 0), 0);  // the input is at its end
  EXPECT_EQ(qel::PlatFileWriteSomeAt(outFd, rest.data(), got, 100 + copied), got);

  ASSERT_TRUE(outFile.Commit());  // closes outFd
  // 100 of gap, 200000 copied and 100000 written.
  std::vector<uint8_t> back(300100);
  const int checkFd = qel::PlatFileOpenRead(out.c_str());
  ASSERT_EQ(qel::PlatFileReadAt(checkFd, back.data(), static_cast<int64_t>(back.size()), 0), 300100);
  EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 100, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(back.data() + 100, data.data(), data.size()), 0);

  EXPECT_EQ(qel::PlatFileSeek(inFd, 8), 8);
  for (int fd : {inFd, checkFd}) EXPECT_EQ(qel::PlatFileClose(fd), 0);
}

TEST(PlatPages, ZeroFilledAndWritable) {
  // Five bytes past 3 MiB is no multiple of a page, so the last byte checked lies in a partly used
  // page.
  constexpr size_t kSize = 3 * 1024 * 1024 + 5;
  auto* pages = static_cast<uint8_t*>(qel::PlatPagesObtain(kSize));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages[0], 0);
  EXPECT_EQ(pages[kSize - 1], 0);
  std::memset(pages, 0xA5, kSize);
  qel::PlatPagesRelease(pages, kSize);
}

}  // namespace
