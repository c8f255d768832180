// The memory-file device: registered blocks read as files, and nothing else opens.
#include <cstring>

#include "files_fixture.h"

namespace {

using filestest::Pattern;

// Messages arrive as in the engine: the device table's forwarder hands them on.
class QotaTest : public filestest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_EQ(QOTA_RegisterBlock(block.data(), 5000, name), 1);
  }
  void TearDown() override {
    QOTA_UnregisterBlock(block.data());
    FilesTest::TearDown();
  }

  const NufoDevIf* dev = QOTA_GetDevIf();
  const std::string block = Pattern(5000, 11);
  char name[QOTA_NAME_SIZE] = {};
};

TEST_F(QotaTest, ReadsARegisteredBlockInWholeSectors) {
  void* h = dev->open(name, nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev->command(h, 300), 5000);
  std::string buffer(4 * 2048, '\xAA');
  EXPECT_EQ(dev->reqRead(h, 10, buffer.data()), 3);
  EXPECT_EQ(dev->getStat(h), 1);
  EXPECT_EQ(dev->getTransferred(h), 3 * 2048);
  EXPECT_EQ(buffer.substr(0, 5000), block);
  EXPECT_EQ(buffer.substr(5000, 1144), std::string(1144, '\0'));
  EXPECT_EQ(buffer.substr(3 * 2048), std::string(2048, '\xAA'));
  // At the end: nothing accepted, complete.
  EXPECT_EQ(dev->reqRead(h, 1, buffer.data()), 0);
  EXPECT_EQ(dev->getStat(h), 1);
  EXPECT_EQ(dev->seek(h, -1, 2), 2);
  EXPECT_EQ(dev->reqRead(h, 5, buffer.data()), 1);
  EXPECT_EQ(buffer.substr(0, 5000 - 4096), block.substr(4096));
  dev->close(h);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Position and sizes are kept in the new unit: position 2 of 2048 is 8 of 512.
TEST_F(QotaTest, SectorLength512RecomputesSizeAndPosition) {
  void* h = dev->open(name, nullptr, 0);
  std::string buffer(2 * 2048, '\0');
  ASSERT_EQ(dev->reqRead(h, 2, buffer.data()), 2);
  dev->setSectorLength(h, 512);
  EXPECT_EQ(dev->getSectorLength(h), 512);
  EXPECT_EQ(dev->tell(h), 8);
  EXPECT_EQ(dev->getTransferred(h), 2 * 512);
  EXPECT_EQ(dev->seek(h, 0, 2), 10);
  dev->seek(h, 9, 0);
  EXPECT_EQ(dev->reqRead(h, 4, buffer.data()), 1);  // 5000 - 9 * 512 = 392 bytes, then zeros
  EXPECT_EQ(buffer.substr(0, 392), block.substr(9 * 512));
  EXPECT_EQ(buffer.substr(392, 512 - 392), std::string(512 - 392, '\0'));
  dev->close(h);
}

TEST_F(QotaTest, OnlyRegisteredNamesOpen) {
  const std::string over = std::string(name).substr(0, std::strchr(name, '.') - name) + ".1389";  // 5001 bytes
  struct Case {
    std::string name;
    int32_t mode;
    std::string message;
  };
  const Case cases[] = {
      {name, 1, "E01100302:rw is illigal.(qoTaOpen)"},
      {"1F000000.800", 0, "E01100304:'1F000000.800' is not a registered memory block.(qoTaOpen)"},
      {over, 0, "E01100304:'" + over + "' is not a registered memory block.(qoTaOpen)"},
      {"123456789ABCDEF.12", 0, "E01100308:length of '123456789ABCDEF.12' is over 18 bytes.(qota_get_adr_size)"},
  };
  for (const Case& c : cases) {
    ClearMessages();
    EXPECT_EQ(dev->open(c.name.c_str(), nullptr, c.mode), nullptr) << c.name;
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
  }
  ClearMessages();
  EXPECT_EQ(dev->open(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E01100301:fname is null.(qoTaOpen)"});
  EXPECT_EQ(dev->command(nullptr, 100), -1);  // "MFS:" is not handed on in the path
  EXPECT_EQ(dev->command(nullptr, 300), 0);
  EXPECT_EQ(dev->command(name, 203), 5000);
  EXPECT_EQ(dev->getFileSize(name), 5000);
  EXPECT_EQ(dev->getFileSize("1F000000.800"), -1);
}

// Unregistering ends reads of the block at once, and its name never opens again (a new
// registration of the same memory gets a new name).
TEST_F(QotaTest, AnUnregisteredBlockReadsNothing) {
  void* h = dev->open(name, nullptr, 0);
  ASSERT_EQ(QOTA_UnregisterBlock(block.data()), 1);
  std::string buffer(2048, '\xAA');
  EXPECT_EQ(dev->reqRead(h, 1, buffer.data()), 0);
  EXPECT_EQ(dev->getStat(h), 3);
  EXPECT_EQ(buffer, std::string(2048, '\xAA'));
  dev->close(h);
  EXPECT_EQ(dev->open(name, nullptr, 0), nullptr);
  char again[QOTA_NAME_SIZE];
  ASSERT_EQ(QOTA_RegisterBlock(block.data(), 5000, again), 1);
  EXPECT_STRNE(again, name);
  EXPECT_EQ(QOTA_RegisterBlock(block.data(), 10, again), 0);  // one name per block
}

// Through the device table: the prefix picks the memory device, in any case.
TEST_F(QotaTest, MfsNamesGoThroughTheDeviceTable) {
  NufoFile* file = nuFoOpen(("mfs:" + std::string(name)).c_str(), nullptr, NUFO_MODE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(nuFoIsFileOpened(file), 1);
  EXPECT_EQ(nuFoGetFileSizeByHndl64(file), 5000);
  std::string buffer(3 * 2048, '\0');
  EXPECT_EQ(nuFoReqRd(file, 3, buffer.data()), 3);
  EXPECT_EQ(nuFoGetStat(file), NUFO_STAT_COMPLETE);
  EXPECT_EQ(buffer.substr(0, 5000), block);
  nuFoClose(file);
  EXPECT_EQ(nuFoOpen("MFS:99.10", nullptr, NUFO_MODE_READ), nullptr);
  const std::vector<std::string> expected = {"E01100304:'99.10' is not a registered memory block.(qoTaOpen)",
                                             "nuFoOpen #6:can not open file"};
  EXPECT_EQ(Messages(), expected);
}

TEST(QotaParseName, SplitsIdentifierAndSize) {
  struct Case {
    const char* name;
    int32_t ok;
    uint64_t id, size;
  };
  const Case cases[] = {
      {"1F000000.800", 1, 0x1F000000, 0x800}, {"abc-10", 1, 0xABC, 0x10}, {"12", 1, 0x12, 0},
      {".5", 1, 0, 5},  {"FFFFFFFFFFFFFFFFF", 1, UINT64_MAX, 0},  // saturates, never wraps
      {"123456789ABCDEF.12", 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t id = 0, size = 0;
    EXPECT_EQ(QOTA_ParseName(c.name, &id, &size), c.ok) << c.name;
    if (c.ok == 0) continue;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
}

}  // namespace
