// KOB archives and VUN tables through the buffer API, against what the linker was given
// and what the info tool reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/buffer_fixture.h"

namespace bufapi_test {
namespace {

// Builds a KOB archive and a two-track VUN file with the command-line tools, then reads both back
// through the buffer API. For the archive the expected values are the strings handed to the
// linker; for the VUN file they are parsed from the info tool's printed report. Each container is
// opened by path and again from bytes in memory, and one loop puts the same checks to both
// results. Calls that must fail, such as an index past the end or a closed archive, are checked
// beside the good ones.
struct Inside {
  uint32_t slot;
  std::string name;
  std::string bytes;
};

// The same archive opened from its file and from its bytes gives each inside file's
// bytes as the linker read them, empty slots as empty, and the names of the name table.
TEST_F(BufferApi, KobEntriesAreTheLinkersInputs) {
  Scratch dir;
  std::string odd(4097, '\0');
  // Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on. The pattern repeats only after 256
  // bytes, so data read from a slightly wrong offset does not compare equal. The length of 4097
  // ends one byte past a multiple of 2048.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<char>(i * 7 + 3);
  // Slots 0 and 3 are left out on purpose; the highest slot, 5, makes the table six slots long.
  const std::vector<Inside> inside = {
      {1, "first.bin", odd},
      {2, "empty.txt", ""},
      {4, "a-name-of-exactly-thirty-two-b.x", std::string(2048, 'k')},  // no padding, name without its zero
      {5, "last.vok", EncodeAll(Sound(3000, 1, 22050), 1, 22050, QelbEncodeOptions{})},
  };
  std::vector<std::string> args = {"-o", "set.kob", "--no-header", "--no-log"};
  for (const Inside& f : inside) {
    Put(dir / f.name, f.bytes);
    args.push_back(std::to_string(f.slot) + "=" + f.name);
  }
  // Keeps the test data honest: with any other length the name would no longer fill its field to
  // the last byte.
  ASSERT_EQ(inside[2].name.size(), 32u);
  ASSERT_EQ(Tool(dir, "koblink", args), 0) << Slurp(dir / "tool-err.txt");
  const std::string archive = Slurp(dir / "set.kob");

  QelbKob fromFile;
  QelbKob fromMemory;
  ASSERT_EQ(QELB_KobOpenFile(&fromFile, (dir / "set.kob").c_str()), QELB_OK);
  ASSERT_EQ(QELB_KobOpenMemory(&fromMemory, archive.data(), archive.size()), QELB_OK);
  for (QelbKob* kob : {&fromFile, &fromMemory}) {
    SCOPED_TRACE(kob == &fromFile ? "file" : "memory");
    ASSERT_EQ(QELB_KobGetSlotCount(kob), 6u);
    for (uint32_t slot = 0; slot < 6; ++slot) {
      SCOPED_TRACE("slot " + std::to_string(slot));
      // Stays null for slots 0 and 3, for which size, name and bytes must all come back empty.
      const Inside* want = nullptr;
      for (const Inside& f : inside) {
        if (f.slot == slot) want = &f;
      }
      QelbKobEntry entry;
      ASSERT_EQ(QELB_KobGetEntry(kob, slot, &entry), QELB_OK);
      const std::string bytesWanted = want != nullptr ? want->bytes : std::string();
      EXPECT_EQ(entry.sizeInBytes, bytesWanted.size());
      EXPECT_EQ(std::string(entry.name), want != nullptr ? want->name : std::string());
      // An empty file has no data to place, so its offset is left unchecked.
      if (want != nullptr && !want->bytes.empty()) {
        EXPECT_EQ(entry.offset % 2048, 0u);
      }
      if (want != nullptr) {
        EXPECT_GE(entry.year, 1980) << "a dated record";
      }
      std::string got(entry.sizeInBytes, '\0');
      // A nonzero start shows whether the call writes the count for an empty slot too, where 0 is
      // the right answer.
      size_t written = 99;
      ASSERT_EQ(QELB_KobReadEntry(kob, slot, got.data(), got.size(), &written), QELB_OK);
      EXPECT_EQ(written, bytesWanted.size());
      EXPECT_TRUE(got == bytesWanted);
    }
    QelbKobEntry entry;
    EXPECT_EQ(QELB_KobGetEntry(kob, 6, &entry), QELB_ERROR_INDEX);
    // The stream inside decodes in place.
    QelbKobEntry last;
    ASSERT_EQ(QELB_KobGetEntry(kob, 5, &last), QELB_OK);
    // The offset counts from the start of the archive, so the bytes in memory serve for the entry
    // of either handle.
    const Decoded d = DecodeAll(archive.substr(last.offset, last.sizeInBytes));
    EXPECT_EQ(d.result, QELB_OK);
    EXPECT_EQ(d.info.frameCount, 3000u);
  }
  QELB_KobClose(&fromFile);
  QELB_KobClose(&fromMemory);
  EXPECT_EQ(QELB_KobGetSlotCount(&fromFile), 0u);
  QelbKobEntry entry;
  EXPECT_EQ(QELB_KobGetEntry(&fromFile, 0, &entry), QELB_ERROR_ARGUMENT) << "a closed archive";
}

// The VUN tables equal the info tool's report of the same file.
TEST_F(BufferApi, VunTablesAreWhatTheInfoToolReports) {
  Scratch dir;
  const std::string chime = std::string(QEL_EXAMPLES_DIR) + "/chime.aif";
  // The same sound given twice makes two tracks of one rate, which is why the rate of track 0 can
  // stand for every phrase below.
  ASSERT_EQ(Tool(dir, "vunmaker", {"-q", "-o", "two.vun", chime, chime}), 0) << Slurp(dir / "tool-err.txt");
  std::string report;
  ASSERT_EQ(Tool(dir, "vokinfo", {"two.vun"}, &report), 0) << report;

  // "  track T: N channels, R Hz" and "  phrase P: offset O, S bytes, F samples (...)".
  std::vector<QelbVunTrack> tracks;
  std::vector<QelbVunPhrase> phrases;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    unsigned index = 0;
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    char word[16] = {};
    // A line counts only when all four fields convert. The letter set takes both "channel" and
    // "channels", and its limit of 15 leaves room for the closing zero in word.
    if (std::sscanf(line.c_str(), "  track %u: %u %15[a-z], %u Hz", &index, &a, word, &b) == 4) {
      tracks.push_back(QelbVunTrack{static_cast<int32_t>(a), b});
    } else if (std::sscanf(line.c_str(), "  phrase %u: offset %u, %u bytes, %u samples", &index, &a, &b, &c) == 4) {
      // The rate stays 0 here because the pattern takes none from a phrase line; the phrase rates
      // are compared with the track's instead.
      phrases.push_back(QelbVunPhrase{a, b, c, 0});
    }
  }
  // Without these two checks a changed report format would leave the tables empty and the loops
  // below with nothing to compare.
  ASSERT_EQ(tracks.size(), 2u) << report;
  ASSERT_FALSE(phrases.empty()) << report;

  QelbVunInfo fromFile;
  QelbVunInfo fromMemory;
  ASSERT_EQ(QELB_ReadVunInfoFile((dir / "two.vun").c_str(), &fromFile), QELB_OK);
  const std::string bytes = Slurp(dir / "two.vun");
  ASSERT_EQ(QELB_ReadVunInfo(bytes.data(), bytes.size(), &fromMemory), QELB_OK);
  for (const QelbVunInfo* info : {&fromFile, &fromMemory}) {
    ASSERT_EQ(info->trackCount, tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
      EXPECT_EQ(info->tracks[t].channels, tracks[t].channels);
      EXPECT_EQ(info->tracks[t].sampleRate, tracks[t].sampleRate);
    }
    ASSERT_EQ(info->phraseCount, phrases.size());
    for (size_t i = 0; i < phrases.size(); ++i) {
      EXPECT_EQ(info->phrases[i].offset, phrases[i].offset);
      EXPECT_EQ(info->phrases[i].sizeInBytes, phrases[i].sizeInBytes);
      EXPECT_EQ(info->phrases[i].frames, phrases[i].frames);
      EXPECT_EQ(info->phrases[i].sampleRate, tracks[0].sampleRate);
    }
    EXPECT_EQ(info->alignment, 2048u);
    EXPECT_GE(info->songCount, 1u);
  }
  // The header chunk alone is enough.
  QelbVunInfo head;
  EXPECT_EQ(QELB_ReadVunInfo(bytes.data(), 6144, &head), QELB_OK);
  EXPECT_EQ(head.phraseCount, phrases.size());
}

}  // namespace
}  // namespace bufapi_test
