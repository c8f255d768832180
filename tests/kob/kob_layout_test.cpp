// Archives written by the linker, compared byte for byte with the layout built from the
// format's rules, plus the partition reader's position arithmetic over them.
#include <gtest/gtest.h>

#include <cstring>

#include "kob/kob.h"
#include "kob/kobl.h"
#include "kob_support.h"
#include "platform/endian.h"

namespace {

using kobtest::JobRun;
using kobtest::ScratchDir;

// Checks linker archives in two ways. The parameterized test rebuilds the whole expected file from
// slots, names, sizes and alignment, then compares every byte, so padding and unused slots count
// too. The reader tests instead walk finished archives through the header words, as a consumer
// would, and check positions worked out by hand. Each linker test writes its inputs, adds them in
// ascending slot order, runs the job to its end and closes it before reading the archive. The last
// test checks date conversion alone.
struct InsideFile {
  uint32_t slot;
  std::string name;
  size_t size;
};

// The list must not be empty and its slots must ascend, because the last entry's slot plus one is
// taken as the slot count.
struct LayoutCase {
  const char* label;
  uint32_t alignment;
  std::vector<InsideFile> files;
};

// An alignment of 0 means no padding. Division instead of a bit mask lets any other value work:
// AlignUp(2001, 1000) is 3000.
uint64_t AlignUp(uint64_t x, uint32_t a) { return a == 0 ? x : (x + a - 1) / a * a; }

// The archive as the format describes it, from nothing but the inputs.
std::vector<uint8_t> ExpectedArchive(const LayoutCase& c, const std::vector<std::vector<uint8_t>>& contents) {
  const uint32_t n = c.files.back().slot + 1;
  const uint64_t headerSize = 8ull * n + 16;
  // Two words for magic and slot count, an offset and length pair per slot, and a last pair that
  // locates the name table: 2n + 4 words, which is the 8n + 16 bytes of headerSize.
  std::vector<uint32_t> words(2 * n + 4, 0);  // the header as 32-bit words
  words[0] = 'K' | ('O' << 8) | ('B' << 16);
  words[1] = n;
  std::vector<uint8_t> out(AlignUp(headerSize, c.alignment), 0);
  for (size_t i = 0; i < c.files.size(); ++i) {
    const auto pos = static_cast<uint32_t>(out.size());
    words[2 + 2 * c.files[i].slot] = pos;
    words[3 + 2 * c.files[i].slot] = static_cast<uint32_t>(contents[i].size());
    if (i == 0) words[2] = pos;  // entry 0 points at the first data byte
    out.insert(out.end(), contents[i].begin(), contents[i].end());
    // A zero-length file adds nothing here, so the next file gets the same offset. In the first
    // case slot 3 and slot 4 both start at 4096.
    out.resize(AlignUp(out.size(), c.alignment), 0);
  }
  const auto tablePos = static_cast<uint32_t>(out.size());
  std::vector<uint8_t> table(48ull * n, 0);
  for (size_t k = 0; k < c.files.size(); ++k) {
    uint8_t* rec = table.data() + 48ull * c.files[k].slot;
    // A name of 32 bytes or more fills the field without a terminator, so kName40 keeps only its
    // first 32 characters.
    std::memcpy(rec, c.files[k].name.data(), std::min<size_t>(32, c.files[k].name.size()));
    const uint16_t date[6] = {2021, 3, 4, 5, 6, 6};
    for (int f = 0; f < 6; ++f) qel::StoreLe16(rec + 32 + 2 * f, date[f]);
    // The word is picked by list position, not by slot. In the first case the file on slot 2 gets
    // words[1] = 9, the slot count, and the next one gets words[2] = 2048, entry 0's offset.
    qel::StoreLe32(rec + 44, words[k + 1]);
  }
  words[2 + 2 * n] = tablePos;
  words[3 + 2 * n] = 48 * n;
  out.insert(out.end(), table.begin(), table.end());
  out.resize(AlignUp(out.size(), c.alignment), 0);
  // The header goes in last, since its offsets and the table position are known only once
  // everything behind it has been laid out.
  for (size_t w = 0; w < words.size(); ++w) qel::StoreLe32(out.data() + 4 * w, words[w]);
  return out;
}

const std::string kName32 = "abcdefghijklmnopqrstuvwxyz012345";
const std::string kName40 = "0123456789012345678901234567890123456789";

const LayoutCase kLayoutCases[] = {
    {"EmptySlotZeroGapsZeroLengthFullBlockLongNames",
     2048,
     {{2, kName32, 100}, {3, "empty.vok", 0}, {4, "block.vok", 2048}, {8, kName40, 5000}}},
    {"SingleFileAtSlotFive", 2048, {{5, "only.vok", 3000}}},
    {"AlignmentZeroNoPadding", 0, {{0, "a.vok", 5}, {1, "b.vok", 0}, {2, "c.vok", 7}}},
    {"OddAlignment", 1000, {{1, "a.vok", 1001}, {3, "b.vok", 999}}},
};

class KobLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(KobLayout, ArchiveMatchesTheFormat) {
  const LayoutCase& c = GetParam();
  ScratchDir dir;
  std::vector<std::vector<uint8_t>> contents;
  JobRun run(dir / "out");
  for (size_t i = 0; i < c.files.size(); ++i) {
    // A different seed per file (1, 32, 63, ...) makes swapped or misplaced contents show up as a
    // byte mismatch.
    contents.push_back(kobtest::Pattern(c.files[i].size, static_cast<uint8_t>(i * 31 + 1)));
    kobtest::WriteFile(dir / c.files[i].name, contents.back());
    run.Add(c.files[i].slot, dir / c.files[i].name);
  }
  KOBL_SetAlignment(run.job(), c.alignment);
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END) << run.output();
  EXPECT_EQ(run.output(), "");
  run.CloseAndDestroy();

  const auto archive = kobtest::ReadFile(dir / "out.kob");
  const auto expected = ExpectedArchive(c, contents);
  ASSERT_EQ(archive.size(), expected.size());
  for (size_t i = 0; i < archive.size(); ++i) ASSERT_EQ(archive[i], expected[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, KobLayout, testing::ValuesIn(kLayoutCases),
                         [](const auto& p) { return std::string(p.param.label); });

// What the partition reader does: slot i's data is at entry 0's offset plus the lengths of
// slots 0..i-1 rounded up to 2048, using nothing but the length fields.
TEST(KobLayoutReader, SectorArithmeticFindsEveryFileWithSlotZeroEmpty) {
  ScratchDir dir;
  const std::vector<std::pair<uint32_t, size_t>> files = {{2, 3000}, {3, 0}, {4, 4096}, {7, 1}};
  JobRun run(dir / "out.kob");
  for (const auto& [slot, size] : files) {
    kobtest::WriteFile(dir / std::to_string(slot), kobtest::Pattern(size, static_cast<uint8_t>(slot)));
    run.Add(slot, dir / std::to_string(slot));
  }
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END);
  run.CloseAndDestroy();

  const auto archive = kobtest::ReadFile(dir / "out.kob");
  // Four bytes are compared, so the string's terminator also checks that the top byte of the magic
  // word is 0.
  ASSERT_EQ(std::memcmp(archive.data(), "KOB", 4), 0);
  const uint32_t n = qel::LoadLe32(archive.data() + 4);
  ASSERT_EQ(n, 8u);
  // The walk starts at 2048. Empty slots 0 and 1 add nothing, slot 2 moves it by 4096 to 6144,
  // slot 3 adds nothing, slot 4 moves it to 10240, and slot 7 is found there.
  uint64_t pos = qel::LoadLe32(archive.data() + 8);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 0).lengthInBytes, 0u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 1).offset, 0u);
  for (uint32_t slot = 0; slot < n; ++slot) {
    const uint32_t length = qel::LoadLe32(archive.data() + 12 + 8 * slot);
    for (const auto& [used, size] : files) {
      if (used != slot) continue;
      const auto want = kobtest::Pattern(size, static_cast<uint8_t>(slot));
      ASSERT_EQ(length, size);
      ASSERT_LE(pos + size, archive.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), archive.begin() + static_cast<long>(pos))) << slot;
    }
    pos += (length + 2047) / 2048 * 2048;
  }
}

TEST(KobLayoutReader, SingleFileAtSlotFiveHasSixSlotsAndLastFieldN) {
  ScratchDir dir;
  kobtest::WriteFile(dir / "five.vok", kobtest::Pattern(10, 5));
  JobRun run(dir / "out");
  run.Add(5, dir / "five.vok");
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END);
  run.CloseAndDestroy();
  const auto archive = kobtest::ReadFile(dir / "out.kob");
  EXPECT_EQ(qel::LoadLe32(archive.data() + 4), 6u);
  EXPECT_EQ(KOB_HeaderSize(6), 64u);
  // Entry i sits at byte 8 + 8i, so index 6 of a six-slot archive reads bytes 56 to 63, the end of
  // the 64-byte header.
  const KobEntry locator = KOB_LoadEntry(archive.data(), 6);  // the word pair behind the entries
  EXPECT_EQ(locator.offset, 4096u);
  EXPECT_EQ(locator.lengthInBytes, 6u * 48);
  for (uint32_t slot = 0; slot < 5; ++slot) {
    const KobEntry e = KOB_LoadEntry(archive.data(), slot);
    EXPECT_EQ(e.offset, slot == 0 ? 2048u : 0u);
    EXPECT_EQ(e.lengthInBytes, 0u);
    for (int b = 0; b < 48; ++b) ASSERT_EQ(archive[4096 + 48 * slot + b], 0);
  }
  const KobNameRecord rec = KOB_LoadNameRecord(archive.data() + 4096 + 48 * 5);
  EXPECT_STREQ(rec.name, "five.vok");
  // The first listed file carries header word 1, which is the slot count.
  EXPECT_EQ(rec.headerWord, 6u);
}

// Slot 65534 needs 65535 entries: 8 * 65535 + 16 = 524296 header bytes, which round up to 257 *
// 2048 = 526336.
TEST(KobLayoutReader, FullSlotRangePutsFirstFileAt526336) {
  ScratchDir dir;
  kobtest::WriteFile(dir / "last.vok", kobtest::Pattern(3, 9));
  JobRun run(dir / "big");
  run.Add(65534, dir / "last.vok");
  run.Start();
  ASSERT_EQ(run.Finish(), KOBL_STAT_END) << run.output();
  run.CloseAndDestroy();
  const auto archive = kobtest::ReadFile(dir / "big.kob");
  EXPECT_EQ(KOB_HeaderSize(65535), 524296u);
  EXPECT_EQ(qel::LoadLe32(archive.data() + 4), 65535u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 0).offset, 526336u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 65534).offset, 526336u);
  EXPECT_EQ(KOB_LoadEntry(archive.data(), 65534).lengthInBytes, 3u);
  EXPECT_EQ(archive[526336 + 2], kobtest::Pattern(3, 9)[2]);
  EXPECT_EQ(archive.size(), AlignUp(526336 + 2048 + 48ull * 65535, 2048));
}

TEST(KobDosTime, RangeAndEvenSeconds) {
  struct Row {
    int year, sec;
    uint16_t wantYear, wantSecond;
  };
  // Years outside 1980 to 2107 give an all-zero date, seconds included. Otherwise seconds round
  // down to even, and a leap second of 60 becomes 58.
  const Row rows[] = {{1979, 10, 0, 0}, {1980, 11, 1980, 10}, {2107, 59, 2107, 58}, {2108, 0, 0, 0}, {2024, 60, 2024, 58}};
  for (const Row& r : rows) {
    std::tm t{};
    t.tm_year = r.year - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = r.sec;
    KobNameRecord rec{};
    KOB_DosTimeFromLocal(t, &rec);
    EXPECT_EQ(rec.year, r.wantYear) << r.year;
    EXPECT_EQ(rec.second, r.wantSecond) << r.year;
    EXPECT_EQ(rec.month, r.wantYear == 0 ? 0 : 12) << r.year;
  }
}

}  // namespace
