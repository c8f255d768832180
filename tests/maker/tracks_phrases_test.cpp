/*
 * Checks the window-free half of the maker: its number and status texts, the rules of the track
 * list, and how loop and cue markers cut the first track into phrases. The list tests write small
 * wave files into a scratch folder and compare what Add answers and what the rows then hold.
 * Phrase boundaries are tested twice, first from hand-made marker scans and then through files
 * read by ComputePhrases. The steps within a list test build on one another, since each call
 * changes the same TrackList.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/maker/maker_phrases.h"
#include "apps/maker/maker_text.h"
#include "apps/maker/maker_tracks.h"
#include "loop/type_text.h"
#include "maker/maker_fixtures.h"

namespace {

using namespace qel::maker;
using makertest::MakeSamples;
using makertest::ScratchDir;
using makertest::WavMarkers;
using makertest::WriteWav;

// Fractions are cut rather than rounded: 44100 Hz gives 44KHz, and 1234567 / 1024 = 1205.6 gives
// 1,205KB. Small numbers are padded with spaces to keep their width, and a percentage above 100 is
// held at 100.0%.
TEST(MakerText, NumbersAndTypes) {
  EXPECT_EQ(GroupDigits(0), "0");
  EXPECT_EQ(GroupDigits(999), "999");
  EXPECT_EQ(GroupDigits(1000), "1,000");
  EXPECT_EQ(GroupDigits(2646000), "2,646,000");
  EXPECT_EQ(qel::WaveTypeText(44100, 2), "44KHz STEREO");
  EXPECT_EQ(qel::WaveTypeText(8000, 1), " 8KHz MONO");
  EXPECT_EQ(PercentText(42.25), " 42.2%");
  EXPECT_EQ(PercentText(100.7), "100.0%");
  EXPECT_EQ(EncodingStatus("/x/a.vun", 1234567), "Encoding... \"/x/a.vun\" 1,205KB");
  EXPECT_EQ(DoneStatus("/x/a.vun", 1234567), "Done: /x/a.vun (1,205 KB)");
}

// The dot in the folder name song.v1 must not be taken for the start of an extension. JoinFolder
// keeps just the file name of its second argument and adds no second slash.
TEST(MakerTracks, PathsOfTheOutputBoxAndTheFolderButton) {
  EXPECT_EQ(OutputPathFor("/music/song.v1/a.wav"), "/music/song.v1/a.vun");
  EXPECT_EQ(OutputPathFor("/music/song.v1/track"), "/music/song.v1/track.vun");
  EXPECT_EQ(JoinFolder("/out", "/music/a.vun"), "/out/a.vun");
  EXPECT_EQ(JoinFolder("/out/", "a.vun"), "/out/a.vun");
  // "daiff" counts although it has no dot, while a bare "wav" does not.
  for (const char* name : {"a.wav", "A.WAV", "b.aif", "c.AIFF", "daiff"}) EXPECT_TRUE(HasSoundExtension(name)) << name;
  for (const char* name : {"a.mp3", "wav", "a.wav.txt"}) EXPECT_FALSE(HasSoundExtension(name)) << name;
}

TEST(MakerTracks, AddingFollowsTheEqualLengthAndRateRule) {
  ScratchDir dir("tracks");
  WriteWav(dir.File("a.wav"), 44100, MakeSamples(2, 5000, 1));
  WriteWav(dir.File("mono.wav"), 44100, MakeSamples(1, 5000, 2));
  WriteWav(dir.File("rate.wav"), 48000, MakeSamples(2, 5000, 3));  // same length, other rate
  WriteWav(dir.File("len.wav"), 44100, MakeSamples(2, 5001, 4));
  std::FILE* junk = std::fopen(dir.File("junk.wav").c_str(), "wb");
  std::fputs("not a sound file", junk);
  std::fclose(junk);

  TrackList list;
  // a.mp3 was never written to the folder, so the name alone decides this result.
  EXPECT_EQ(list.Add(dir.File("a.mp3")), AddResult::kPassedOver);
  EXPECT_EQ(list.Add(dir.File("a.wav")), AddResult::kAdded);
  EXPECT_EQ(list.firstRate(), 44100u);
  EXPECT_EQ(list.firstSamples(), 5000u);
  EXPECT_EQ(list.firstChannels(), 2);
  // The channel count is not part of the rule: a mono track may join a stereo one of equal length
  // and rate.
  EXPECT_EQ(list.Add(dir.File("mono.wav")), AddResult::kAdded);
  EXPECT_EQ(list.Add(dir.File("rate.wav")), AddResult::kDifferent);
  EXPECT_EQ(list.Add(dir.File("len.wav")), AddResult::kDifferent);
  // The unreadable file is refused here because a first track already sets the length and rate; in
  // the empty list further down the same file is added.
  EXPECT_EQ(list.Add(dir.File("junk.wav")), AddResult::kDifferent);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.at(0).typeText, "44KHz STEREO");
  EXPECT_EQ(list.at(1).typeText, "44KHz MONO");
  EXPECT_EQ(list.at(1).samplesText, "5,000");
  EXPECT_EQ(list.at(1).name, "mono.wav");
  EXPECT_EQ(list.CountText(), "Number of Track(s) : 2");
  while (list.size() < 32) ASSERT_EQ(list.Add(dir.File("a.wav")), AddResult::kAdded);
  // The file fits and repeats are allowed, so the limit of 32 rows is the sole reason for this
  // refusal.
  EXPECT_EQ(list.Add(dir.File("a.wav")), AddResult::kFull);

  TrackList unreadable;  // a known extension that cannot be read: "Unknown"
  EXPECT_EQ(unreadable.Add(dir.File("junk.wav")), AddResult::kAdded);
  EXPECT_EQ(unreadable.at(0).typeText, "Unknown");
  EXPECT_FALSE(unreadable.at(0).readable);
}

TEST(MakerTracks, UpDownDeleteAndTheOrderButton) {
  ScratchDir dir("order");
  std::vector<std::string> names{"t0.wav", "t1.wav", "t2.wav"};
  for (size_t i = 0; i < names.size(); ++i) WriteWav(dir.File(names[i]), 22050, MakeSamples(1, 300, static_cast<int>(i)));
  TrackList list;
  for (const auto& n : names) list.Add(dir.File(n));
  // Writes the current order as the digits of the file names, so t1, t0, t2 reads "102".
  auto order = [&list] {
    std::string s;
    for (const auto& r : list.rows()) s += r.name.substr(1, 1);
    return s;
  };
  EXPECT_TRUE(list.MoveUp(1));
  EXPECT_EQ(order(), "102");
  EXPECT_FALSE(list.MoveUp(0));
  EXPECT_TRUE(list.MoveDown(1));
  EXPECT_EQ(order(), "120");
  EXPECT_FALSE(list.MoveDown(2));
  // The list remembers the presses: the first and third reverse the rows, the second leaves them
  // alone.
  list.Reorder();  // first press: reversed
  EXPECT_EQ(order(), "021");
  list.Reorder();  // next press: unchanged
  EXPECT_EQ(order(), "021");
  list.Reorder();
  EXPECT_EQ(order(), "120");
  list.Remove(0);
  EXPECT_EQ(order(), "20");
}

// A loop that yields a boundary wins over the cues: with a loop from 30000 to 60000 the cue at
// 5000 is ignored. A loop over the whole file yields none, so the cues are used. The loop end is
// exclusive in a MarkerScan, so n means the file's end.
TEST(MakerPhrases, BoundariesFromMarkers) {
  const uint32_t n = 100000;
  struct Row {
    const char* what;
    MarkerScan scan;
    std::vector<uint32_t> starts;
  };
  const Row rows[] = {
      {"no markers", {}, {0}},
      {"loop to the file's end", {30000, n, {}}, {0, 30000}},
      {"loop inside", {30000, 60000, {5000}}, {0, 30000, 60000}},
      {"loop end alone", {0, 70000, {5000}}, {0, 70000}},
      {"whole-file loop falls to the cues", {0, n, {50, 20}}, {0, 20, 50}},
      {"cues in any order, not at 0, the end or the end - 1", {0, 0, {900, 0, 300, n, n - 1, 600}}, {0, 300, 600, 900}},
      {"repeated and outside markers are dropped", {0, 0, {300, 300, n + 5}}, {0, 300}},
      {"loop start beyond the end", {n + 10, n + 20, {}}, {0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Phrase> phrases = PhrasesFromMarkers(r.scan, n);
    ASSERT_EQ(phrases.size(), r.starts.size());
    // The phrases must tile the file without gap or overlap, so each start equals the sum of the
    // lengths before it. For the loop from 30000 to 60000 the lengths are 30000, 30000 and 40000,
    // which add up to n.
    uint32_t covered = 0;
    for (size_t i = 0; i < phrases.size(); ++i) {
      EXPECT_EQ(phrases[i].start, r.starts[i]);
      EXPECT_EQ(phrases[i].start, covered);
      EXPECT_GT(phrases[i].length, 0u);
      covered += phrases[i].length;
    }
    EXPECT_EQ(covered, n);
  }
}

TEST(MakerPhrases, ReadFromTheFirstTracksFile) {
  ScratchDir dir("markers");
  const uint32_t n = 20000;
  WriteWav(dir.File("plain.wav"), 44100, MakeSamples(1, n, 1));
  WavMarkers loop;
  loop.hasLoop = true;
  loop.loopStart = 4410;
  // The file stores the last sample of the loop, 19999, which is the exclusive end 20000. That end
  // adds no boundary, so 0 and 4410 remain, and the second phrase has 20000 - 4410 = 15,590
  // samples.
  loop.loopEndInclusive = n - 1;  // a loop ending at the file's end
  WriteWav(dir.File("loop.wav"), 44100, MakeSamples(1, n, 1), loop);
  WavMarkers cues;
  cues.cues = {15000, 5000, 10000};
  WriteWav(dir.File("cues.wav"), 44100, MakeSamples(1, n, 1), cues);

  auto starts = [](const std::vector<Phrase>& phrases) {
    std::vector<uint32_t> s;
    for (const auto& p : phrases) s.push_back(p.start);
    return s;
  };
  EXPECT_EQ(starts(ComputePhrases(dir.File("plain.wav"), n)), std::vector<uint32_t>{0});
  EXPECT_EQ(starts(ComputePhrases(dir.File("loop.wav"), n)), (std::vector<uint32_t>{0, 4410}));
  EXPECT_EQ(starts(ComputePhrases(dir.File("cues.wav"), n)), (std::vector<uint32_t>{0, 5000, 10000, 15000}));

  std::string table = PhraseTableText("loop.wav", n, ComputePhrases(dir.File("loop.wav"), n));
  EXPECT_NE(table.find("Filename : loop.wav\n"), std::string::npos);
  EXPECT_NE(table.find("Number of Phrase(s) : 2\n"), std::string::npos);
  EXPECT_NE(table.find("Total sample : 20,000\n"), std::string::npos);
  EXPECT_NE(table.find("15,590"), std::string::npos);  // the second phrase's length
}

}  // namespace
