// The settings file image, its acceptance rules, where it lives, and the folder history.
#include "apps/linker/koblinkdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kob/kob_support.h"
#include "platform/endian.h"
#include "platform/settings_dir.h"

namespace {

using koblink::KobLinkData;

// The record is reset before a test touches it, so the counts and the naming mode start at 0. The
// rejection test depends on that when it shows that a refused image has changed nothing.
std::unique_ptr<KobLinkData> FreshData() {
  auto data = std::make_unique<KobLinkData>();
  koblink::ResetData(*data);
  return data;
}

TEST(KobLinkSettings, ImageLayoutAndRoundTrip) {
  auto data = FreshData();
  ASSERT_TRUE(koblink::AddHistoryFolder(*data, "/snd/se"));
  ASSERT_TRUE(koblink::AddHistoryFolder(*data, "/snd/bgm"));
  data->namingMode = 2;
  data->historyCursor = 1;
  // The image is a 20-byte head (tag, version, folder count, current entry, cursor), ten records
  // of 260 bytes, a zero word and the naming mode. That puts the zero word at 20 + 10 * 260 = 2620
  // and the mode at 2624, and makes 2628 bytes in total.
  const auto image = koblink::EncodeSettings(*data);
  ASSERT_EQ(image.size(), 2628u);
  EXPECT_EQ(std::memcmp(image.data(), "KOBL", 4), 0);
  EXPECT_EQ(qel::LoadLe32(image.data() + 4), 0x00010001u);
  EXPECT_EQ(qel::LoadLe32(image.data() + 8), 2u);
  EXPECT_EQ(qel::LoadLe32(image.data() + 12), 1u);
  EXPECT_EQ(qel::LoadLe32(image.data() + 16), 1u);
  EXPECT_EQ(qel::LoadLe32(image.data() + 20 + 260), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 20 + 260 + 4), "/snd/bgm");
  EXPECT_EQ(qel::LoadLe32(image.data() + 20 + 2 * 260), 0u);
  EXPECT_EQ(qel::LoadLe32(image.data() + 2620), 0u);
  EXPECT_EQ(qel::LoadLe32(image.data() + 2624), 2u);

  kobtest::ScratchDir dir;
  // The test does not create "sub" itself, so the save has to provide the missing parent folder.
  const std::string path = dir / "sub/KobLink.ini";
  ASSERT_TRUE(koblink::SaveSettings(path, *data));
  EXPECT_EQ(std::filesystem::file_size(path), 2628u);
  auto loaded = FreshData();
  ASSERT_TRUE(koblink::LoadSettings(path, *loaded));
  // Encoding the loaded record again compares all stored fields at once, also those without an
  // expectation of their own.
  EXPECT_EQ(koblink::EncodeSettings(*loaded), image);
  EXPECT_EQ(koblink::CurrentFolder(*loaded), "/snd/bgm");
}

TEST(KobLinkSettings, OnlyTheRightTagVersionAndSizeAreAccepted) {
  auto data = FreshData();
  koblink::AddHistoryFolder(*data, "/x");
  // The good image has to differ from a fresh record, or a decoder that copied fields before
  // refusing would go unnoticed.
  data->namingMode = 1;
  const auto good = koblink::EncodeSettings(*data);
  struct Row {
    const char* label;
    std::vector<uint8_t> bytes;
  };
  std::vector<Row> rows;
  rows.push_back({"tag", std::vector<uint8_t>(good.begin(), good.end())});
  rows.back().bytes[0] = 'k';
  rows.push_back({"version", std::vector<uint8_t>(good.begin(), good.end())});
  // Byte 4 is the low byte of the little-endian version, so 0x00010001 becomes 0x00010002.
  rows.back().bytes[4] = 2;
  // The size has to match exactly: 2627 bytes are refused, and so are 2629 with a single zero too
  // many.
  rows.push_back({"short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  rows.push_back({"long", std::vector<uint8_t>(good.begin(), good.end())});
  rows.back().bytes.push_back(0);
  rows.push_back({"empty", {}});
  for (const Row& r : rows) {
    auto fresh = FreshData();
    EXPECT_FALSE(koblink::DecodeSettings(r.bytes, *fresh)) << r.label;
    EXPECT_EQ(fresh->historyCount, 0u) << r.label;
    EXPECT_EQ(fresh->namingMode, 0u) << r.label;
  }
  auto missing = FreshData();
  EXPECT_FALSE(koblink::LoadSettings("/nonexistent/KobLink.ini", *missing));
}

TEST(KobLinkSettings, OutOfRangeValuesAreMended) {
  auto data = FreshData();
  koblink::AddHistoryFolder(*data, "/a");
  auto image = koblink::EncodeSettings(*data);
  // Bad numbers do not reject the image. The folder count 99 comes back as the one folder present,
  // the current entry 12 becomes 0, the cursor 1000 stops at 10 and mode 7 becomes 0.
  qel::StoreLe32(image.data() + 8, 99);
  qel::StoreLe32(image.data() + 12, 12);
  qel::StoreLe32(image.data() + 16, 1000);
  qel::StoreLe32(image.data() + 2624, 7);
  // The folder text starts after the record's first 4 bytes. The decoder keeps 255 characters and
  // ends the text itself.
  std::memset(image.data() + 20 + 4, 'z', 256);  // no terminator
  auto loaded = FreshData();
  ASSERT_TRUE(koblink::DecodeSettings(image, *loaded));
  EXPECT_EQ(loaded->historyCount, 1u);
  EXPECT_EQ(loaded->historyCurrent, 0u);
  EXPECT_EQ(loaded->historyCursor, 10u);
  EXPECT_EQ(loaded->namingMode, 0u);
  EXPECT_EQ(koblink::CurrentFolder(*loaded), std::string(255, 'z'));
}

// Naming modes 0 to 2 are taken as stored; anything else, the first value past them
// included, falls back to mode 0.
TEST(KobLinkSettings, NamingModesPastTheLastFallBackToTheFirst) {
  const struct {
    uint32_t stored;
    uint32_t loaded;
  } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& row : rows) {
    auto data = FreshData();
    auto image = koblink::EncodeSettings(*data);
    qel::StoreLe32(image.data() + 2624, row.stored);
    auto loaded = FreshData();
    loaded->namingMode = 1;  // so that a fallback to 0 shows
    ASSERT_TRUE(koblink::DecodeSettings(image, *loaded)) << row.stored;
    EXPECT_EQ(loaded->namingMode, row.loaded) << row.stored;
  }
}

TEST(KobLinkSettings, FileLivesInTheSharedSettingsFolderUnderTheProgramName) {
  EXPECT_EQ(koblink::SettingsPath(), qel::PlatSettingsFolder("KobLink") + "KobLink.ini");
}

TEST(KobLinkHistory, RepeatNewAndEleventhFolder) {
  auto data = FreshData();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(koblink::AddHistoryFolder(*data, "/f" + std::to_string(i)));
  EXPECT_EQ(data->historyCount, 10u);
  EXPECT_EQ(data->historyCurrent, 9u);
  // Adding a known folder only makes it current again; the count stays at 10.
  ASSERT_TRUE(koblink::AddHistoryFolder(*data, "/f3"));
  EXPECT_EQ(data->historyCurrent, 3u);
  EXPECT_EQ(data->historyCount, 10u);
  // With ten entries in use the newcomer takes the last one, so /f9 is lost and /f8 stays.
  ASSERT_TRUE(koblink::AddHistoryFolder(*data, "/eleventh"));
  EXPECT_EQ(data->historyCurrent, 9u);
  EXPECT_EQ(data->historyCount, 10u);
  EXPECT_STREQ(data->history[9].folder, "/eleventh");
  EXPECT_STREQ(data->history[8].folder, "/f8");
  // 256 characters would leave no room for the NUL in the folder field.
  EXPECT_FALSE(koblink::AddHistoryFolder(*data, std::string(256, 'x')));
  EXPECT_FALSE(koblink::AddHistoryFolder(*data, ""));
}

}  // namespace
