#include "loop/rondo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/endian.h"

namespace {

// A folder of the running test's own (name and process id), so tests run in parallel
// never share a fixture file; removed with everything in it at the end of the test.
class TestFolder {
 public:
  TestFolder() {
    // There is a current test only while one runs, so the folder must be a fixture member or a
    // local of a test, never a global.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names
    path_ = std::filesystem::path(testing::TempDir()) / ("rondo_" + name + "_" + std::to_string(::getpid()));
    // An earlier process may have had the same id and left its folder behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// ---- fixtures built from bytes ----

// A tiny byte builder for WAV and AIFF images.
class Bytes {
 public:
  Bytes& Tag(const char* four) {
    // Exactly four characters are read, so shorter identifiers are written with a trailing space,
    // as in "fmt " and "cue ".
    v_.insert(v_.end(), four, four + 4);
    return *this;
  }
  Bytes& Le32(uint32_t x) { return Put(4, [x](uint8_t* p) { qel::StoreLe32(p, x); }); }
  Bytes& Le16(uint16_t x) { return Put(2, [x](uint8_t* p) { qel::StoreLe16(p, x); }); }
  Bytes& Be32(uint32_t x) { return Put(4, [x](uint8_t* p) { qel::StoreBe32(p, x); }); }
  Bytes& Be16(uint16_t x) { return Put(2, [x](uint8_t* p) { qel::StoreBe16(p, x); }); }
  Bytes& U8(uint8_t x) {
    v_.push_back(x);
    return *this;
  }
  Bytes& Text(const std::string& s) {
    // Adds the characters alone; a NUL or a length byte is up to the caller.
    v_.insert(v_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Zeros(size_t n) {
    v_.insert(v_.end(), n, 0);
    return *this;
  }
  Bytes& Append(const Bytes& b) {
    v_.insert(v_.end(), b.v_.begin(), b.v_.end());
    return *this;
  }
  size_t size() const { return v_.size(); }
  const std::vector<uint8_t>& bytes() const { return v_; }
  std::vector<uint8_t>& bytes() { return v_; }

 private:
  template <typename F>
  Bytes& Put(size_t n, F store) {
    // The vector grows first and the store function then fills the new tail. The pointer is good
    // only during that call, because the next growth may move the bytes.
    v_.resize(v_.size() + n);
    store(v_.data() + v_.size() - n);
    return *this;
  }
  std::vector<uint8_t> v_;
};

// A chunk with its size in the given byte order and a pad byte after an odd body.
Bytes Chunk(const char* id, const Bytes& body, bool bigEndian = false) {
  Bytes c;
  c.Tag(id);
  bigEndian ? c.Be32(static_cast<uint32_t>(body.size())) : c.Le32(static_cast<uint32_t>(body.size()));
  c.Append(body);
  // The size field counts neither the 8-byte header nor this pad. A label "tail" has a body of 4 +
  // 4 + 1 = 9 bytes, says 9 and takes up 18.
  if (body.size() % 2 != 0) c.U8(0);
  return c;
}

// Plain 16-bit mono at 44100 Hz: 2 bytes a frame, so 88200 bytes a second.
Bytes Fmt16() {
  return Chunk("fmt ", Bytes().Le16(1).Le16(1).Le32(44100).Le32(88200).Le16(2).Le16(16));
}

// The chunks under test follow the format (24 bytes) and the sound data (72 bytes), so the scan
// has to step over both to reach them.
Bytes Wav(const Bytes& chunks) {
  Bytes body;
  body.Tag("WAVE").Append(Fmt16()).Append(Chunk("data", Bytes().Zeros(64))).Append(chunks);
  return Chunk("RIFF", body);
}

Bytes Cue(const std::vector<std::pair<uint32_t, uint32_t>>& idAndPosition) {
  Bytes b;
  b.Le32(static_cast<uint32_t>(idAndPosition.size()));
  // A point takes 24 bytes. The position is written to both the play-order field and the sample
  // offset, so the two always agree.
  for (auto [id, position] : idAndPosition) b.Le32(id).Le32(position).Tag("data").Le32(0).Le32(0).Le32(position);
  return Chunk("cue ", b);
}

Bytes Smpl(const std::vector<std::array<uint32_t, 3>>& idStartEnd) {
  Bytes b;
  // The loop count sits at offset 28 of the body, where a test below overwrites it. The records
  // start at 36 and take 24 bytes each, and their end is the last sample played.
  b.Zeros(28).Le32(static_cast<uint32_t>(idStartEnd.size())).Le32(0);
  for (auto [id, start, end] : idStartEnd) b.Le32(id).Le32(0).Le32(start).Le32(end).Le32(0).Le32(0);
  return Chunk("smpl", b);
}

Bytes Labl(uint32_t id, const std::string& text) {
  return Chunk("labl", Bytes().Le32(id).Text(text).U8(0));
}

Bytes Ltxt(uint32_t id, uint32_t length, const std::string& text) {
  // The 20 bytes before the text are the identifier, the length in samples, the purpose and 8
  // bytes left at zero.
  return Chunk("ltxt", Bytes().Le32(id).Le32(length).Tag("rgn ").Zeros(8).Text(text).U8(0));
}

Bytes Adtl(const Bytes& subchunks) { return Chunk("LIST", Bytes().Tag("adtl").Append(subchunks)); }

// AIFF with COMM, MARK (id, position, name) and, when playMode >= 0, an INST chunk.
Bytes Aiff(const std::vector<std::pair<uint32_t, std::string>>& markers, int playMode) {
  Bytes body;
  body.Tag("AIFF");
  // One channel, 60000 frames, 16 bits; the 10-byte sample rate stays zero.
  body.Append(Chunk("COMM", Bytes().Be16(1).Be32(60000).Be16(16).Zeros(10), true));
  Bytes mark;
  mark.Be16(static_cast<uint16_t>(markers.size()));
  uint16_t id = 1;
  for (const auto& [position, name] : markers) {
    mark.Be16(id++).Be32(position).U8(static_cast<uint8_t>(name.size())).Text(name);
    // The length byte and the name together must be even: "end" takes 4 bytes and needs no pad,
    // "bc" takes 3 and gets one.
    if ((name.size() + 1) % 2 != 0) mark.U8(0);
  }
  body.Append(Chunk("MARK", mark, true));
  if (playMode >= 0) {
    // The sustain loop follows 8 bytes of other settings: its play mode, then markers 1 and 2 as
    // begin and end. The last 6 bytes are the release loop, left empty.
    body.Append(Chunk("INST", Bytes().Zeros(8).Be16(static_cast<uint16_t>(playMode)).Be16(1).Be16(2).Zeros(6), true));
  }
  body.Append(Chunk("SSND", Bytes().Zeros(8 + 64), true));
  return Chunk("FORM", body, true);
}

struct Result {
  int32_t count;
  uint32_t start;
  uint32_t end;
};

class LoopScanTest : public ::testing::Test {
 protected:
  // Scans the image through a file (the real path) and checks that the in-memory scan
  // agrees, table and all.
  Result Scan(const Bytes& image) {
    const auto path = folder_ / "fixture.bin";
    WriteFile(path, image.bytes());
    Result mem{};
    mem.count = RONDO_ReadLoopMarkersMem(image.bytes().data(), image.size(), &mem.start, &mem.end);
    std::vector<LoopMarker> memTable(RONDO_GetSlot(0), RONDO_GetSlot(0) + RONDO_MARKER_COUNT);
    Result file{};
    file.count = ReadLoopMarkers(path.string().c_str(), &file.start, &file.end);
    EXPECT_EQ(mem.count, file.count);
    EXPECT_EQ(mem.start, file.start);
    EXPECT_EQ(mem.end, file.end);
    EXPECT_EQ(std::memcmp(memTable.data(), RONDO_GetSlot(0), sizeof(LoopMarker) * RONDO_MARKER_COUNT), 0);
    return file;
  }

  TestFolder folder_;

  // Takes the markers from the table of the latest scan, so it has to be called before another
  // Scan(). Fields without a marker start at 0.
  static RondoScan Proposal(const Result& r) {
    RondoScan s{r.start, r.end, r.count, {0, 0}};
    RONDO_GetMarker(0, &s.markerStarts[0], nullptr);
    RONDO_GetMarker(1, &s.markerStarts[1], nullptr);
    return s;
  }
  static std::string AutoText(const RondoScan& s) {
    char text[32];
    RONDO_AutoLoopText(&s, text, sizeof text);
    return text;
  }
  static std::string CommandLineText(const RondoScan& s) {
    // The function leaves the buffer alone when it has nothing to propose, so this text shows
    // through.
    char text[32] = "(none)";
    RONDO_CommandLineLoopText(&s, text, sizeof text);
    return text;
  }
};

// ---- the examples ----

TEST_F(LoopScanTest, SamplerLoopEndBecomesExclusive) {
  Result r = Scan(Wav(Smpl({{0, 1000, 49999}})));
  EXPECT_EQ(r.count, 1);
  // The chunk names the last sample played, 49999, while the reported end is the first sample
  // after the loop, 49999 + 1.
  EXPECT_EQ(r.start, 1000u);
  EXPECT_EQ(r.end, 50000u);
  EXPECT_STREQ(RONDO_GetSlot(0)->name, "Loop");
  RondoScan s = Proposal(r);
  EXPECT_EQ(AutoText(s), "1000-50000");
  EXPECT_EQ(CommandLineText(s), "1000-50000");
  uint32_t start = 0, end = 0;
  EXPECT_EQ(RONDO_DialogProposal(&s, &start, &end), 1);
  EXPECT_EQ(start, 1000u);
  EXPECT_EQ(end, 50000u);
}

TEST_F(LoopScanTest, CuePointsWithoutLoopAreSortedByPosition) {
  // The labels belong to the positions 300, 100 and 200, so sorting has to move the names along
  // with the points.
  Bytes labels = Bytes().Append(Labl(1, "third")).Append(Labl(2, "first")).Append(Ltxt(3, 40, "second"));
  Result r = Scan(Wav(Bytes().Append(Cue({{1, 300}, {2, 100}, {3, 200}})).Append(Adtl(labels))));
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.start, 0u);
  EXPECT_EQ(r.end, 0u);
  EXPECT_EQ(RONDO_GetCuePointCount(), 3);
  const char* names[] = {"first", "second", "third"};
  const uint32_t starts[] = {100, 200, 300};
  for (int i = 0; i < 3; ++i) {
    // Slot 0 is kept for the loop, so the first cue point is in slot 1.
    EXPECT_STREQ(RONDO_GetSlot(i + 1)->name, names[i]);  // labels travel with their points
    EXPECT_EQ(RONDO_GetSlot(i + 1)->start, starts[i]);
  }
  EXPECT_EQ(RONDO_GetSlot(2)->end, 240u);  // the labelled text's length from its point
  uint32_t start = 0, end = 0;
  // Markers are numbered from 0 here, so 1 means slot 2. Number 2 is refused although a third
  // point exists.
  ASSERT_EQ(RONDO_GetMarker(1, &start, &end), 0);
  EXPECT_EQ(start, 200u);
  EXPECT_EQ(RONDO_GetMarker(2, &start, &end), -1);

  RondoScan s = Proposal(r);
  // The proposal runs from the first point to the second one; the labelled end of 240 plays no
  // part.
  EXPECT_EQ(AutoText(s), "100-200");
  EXPECT_EQ(CommandLineText(s), "100-200");
  EXPECT_EQ(RONDO_DialogProposal(&s, &start, &end), 1);
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(end, 200u);
}

TEST_F(LoopScanTest, AiffMarkerPairFollowsTheSustainLoopPlayMode) {
  // Play mode 1 turns the two markers into a loop. They come as 5000 and 2000 and are put in
  // order, so that the start lies before the end.
  Result looping = Scan(Aiff({{5000, "end"}, {2000, "begin"}}, 1));
  EXPECT_EQ(looping.count, 1);
  EXPECT_EQ(looping.start, 2000u);  // exchanged: the second marker lies first
  EXPECT_EQ(looping.end, 5000u);
  EXPECT_EQ(RONDO_GetCommFrames(), 60000u);
  // This has to come before the next Scan(), which replaces the markers.
  EXPECT_EQ(AutoText(Proposal(looping)), "2000-5000");

  // The markers are the same kind of pair, but play mode 0 means no looping, so both ends stay 0.
  Result notLooping = Scan(Aiff({{2000, "a"}, {5000, "bc"}}, 0));
  EXPECT_EQ(notLooping.start, 0u);
  EXPECT_EQ(notLooping.end, 0u);
  EXPECT_EQ(AutoText(Proposal(notLooping)), "---");

  // One marker cannot bound a loop, and there is no INST chunk either.
  Result single = Scan(Aiff({{2000, "only"}}, -1));
  EXPECT_EQ(single.count, 0);
  EXPECT_EQ(RONDO_GetLoopCount(), 0);
}

// The second marker follows the first one's name, a counted string padded to an even
// length: a name of even length has a pad byte after it, one of odd length has none.
TEST_F(LoopScanTest, AiffSecondMarkerFollowsTheFirstNamePaddedToEvenLength) {
  for (const std::string name : {"", "a", "ab", "abc", "loop", "start"}) {
    SCOPED_TRACE("first marker's name \"" + name + "\"");
    Result r = Scan(Aiff({{70000, name}, {0x00001234, "second"}}, 1));
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.start, 0x00001234u);
    EXPECT_EQ(r.end, 70000u);
  }
}

TEST_F(LoopScanTest, NoMarkersProposeNothing) {
  Result r = Scan(Wav(Bytes()));
  EXPECT_EQ(r.count, 0);
  RondoScan s = Proposal(r);
  EXPECT_EQ(AutoText(s), "---");
  EXPECT_EQ(CommandLineText(s), "(none)");
  uint32_t start = 7, end = 7;
  EXPECT_EQ(RONDO_DialogProposal(&s, &start, &end), 0);
  // Without a proposal the caller's values are left as they were.
  EXPECT_EQ(start, 7u);

  uint32_t st = 9, en = 9;
  // Unlike the dialog proposal, a failed read does write its outputs: both 9s become 0.
  EXPECT_EQ(ReadLoopMarkers("/nonexistent/loop.wav", &st, &en), 0);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(en, 0u);
  // The path and both output pointers may be null.
  EXPECT_EQ(ReadLoopMarkers(nullptr, nullptr, nullptr), 0);
}

TEST_F(LoopScanTest, EveryScanStartsFromAnEmptyTable) {
  // A label fills the slot of its identifier even without a cue point, so slot 5 has a name that
  // the next scan must clear.
  Scan(Wav(Bytes().Append(Smpl({{0, 10, 20}})).Append(Adtl(Labl(5, "kept?")))));
  EXPECT_STREQ(RONDO_GetSlot(5)->name, "kept?");
  Result r = Scan(Wav(Bytes()));
  EXPECT_EQ(r.start, 0u);
  EXPECT_STREQ(RONDO_GetSlot(0)->name, "");
  EXPECT_STREQ(RONDO_GetSlot(5)->name, "");
  // The valid slots are 0 to RONDO_MARKER_COUNT - 1; outside them the answer is null.
  EXPECT_EQ(RONDO_GetSlot(-1), nullptr);
  EXPECT_EQ(RONDO_GetSlot(RONDO_MARKER_COUNT), nullptr);
}

// ---- layouts that are unusual or damaged ----

TEST_F(LoopScanTest, IdentifiersOutsideTheTableAreIgnoredAndNamesCut) {
  std::string longName(100, 'n');
  Bytes labels = Bytes().Append(Labl(1024, "lost")).Append(Labl(2, longName)).Append(Ltxt(70000, 5, "lost"));
  Result r = Scan(Wav(Bytes().Append(Cue({{1, 50}, {4096, 10}, {2, 60}})).Append(Adtl(labels))));
  // The count still includes the dropped point.
  EXPECT_EQ(r.count, 3);
  // The point with identifier 4096 is dropped, so the sorted slots 1 to 3 hold the
  // untouched slot 3 first.
  EXPECT_EQ(RONDO_GetSlot(1)->start, 0u);
  EXPECT_EQ(RONDO_GetSlot(2)->start, 50u);
  EXPECT_EQ(RONDO_GetSlot(3)->start, 60u);
  // The name was given to point 2, which the sort moved to slot 3. Of the 100 characters 63 are
  // kept.
  EXPECT_EQ(std::string(RONDO_GetSlot(3)->name), std::string(63, 'n'));
  for (int slot = 0; slot < RONDO_MARKER_COUNT; ++slot) EXPECT_STRNE(RONDO_GetSlot(slot)->name, "lost");
  // A sampler loop with an identifier outside the table goes to slot 0.
  r = Scan(Wav(Smpl({{5000, 7, 8}})));
  EXPECT_EQ(r.start, 7u);
  EXPECT_EQ(r.end, 9u);
}

TEST_F(LoopScanTest, CountsAreLimitedToTheRecordsPresent) {
  // A sampler chunk claiming a million loops but holding one, at the end of the file.
  Bytes smpl = Smpl({{0, 100, 199}});
  // 8 bytes of chunk header plus the 28 before the loop count.
  qel::StoreLe32(smpl.bytes().data() + 8 + 28, 1000000);
  Result r = Scan(Wav(smpl));
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.end, 200u);

  // A cue chunk claiming 0xFFFFFFFF points whose size covers two.
  Bytes cue = Cue({{1, 30}, {2, 20}});
  // The point count is the first word after the 8-byte chunk header.
  qel::StoreLe32(cue.bytes().data() + 8, 0xFFFFFFFFu);
  r = Scan(Wav(Bytes().Append(cue).Append(Smpl({{0, 1, 1}}))));
  // Two cue points and one sampler loop; the total adds both kinds.
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(RONDO_GetCuePointCount(), 2);

  // A label whose size runs past the end of the file keeps the bytes that are there.
  Bytes label = Labl(3, "tail");
  qel::StoreLe32(label.bytes().data() + 4, 0x7FFFFFF0u);
  // The RIFF body is then 4 + 24 + 72 + 15 = 115 bytes, so Wav() itself adds one zero after "tai".
  label.bytes().resize(label.size() - 3);  // pad, NUL and "l" cut: "tai" remains
  Scan(Wav(label));
  EXPECT_STREQ(RONDO_GetSlot(3)->name, "tai");

  // A MARK chunk whose second marker is missing gives no loop.
  Bytes mark = Chunk("MARK", Bytes().Be16(2).Be16(1).Be32(500).U8(0), true);
  // Two markers are promised and only the first is there, so there is no second end for a loop.
  r = Scan(Chunk("FORM", Bytes().Tag("AIFF").Append(mark), true));
  EXPECT_EQ(r.count, 0);
}

TEST_F(LoopScanTest, DamagedChunkSizesEndOrResumeTheScanSafely) {
  // An unknown chunk whose size points far past the end: the markers before it stay.
  Bytes junk = Chunk("junk", Bytes().Zeros(8));
  // Added to a position in 32 bits this size would wrap and step backwards, and the scan could go
  // round for ever.
  qel::StoreLe32(junk.bytes().data() + 4, 0xFFFFFFF0u);
  // The second sampler chunk lies behind the bad one and is not reached, so the loop from 40
  // stays.
  Result r = Scan(Wav(Bytes().Append(Smpl({{0, 40, 79}})).Append(junk).Append(Smpl({{0, 1, 2}}))));
  EXPECT_EQ(r.start, 40u);
  EXPECT_EQ(r.count, 1);

  // An odd-sized chunk without its pad byte: the next identifier is found one byte early.
  Bytes odd;
  // Three bytes of text follow with no pad, so the next chunk starts at an odd offset.
  odd.Tag("note").Le32(3).Text("abc");
  r = Scan(Wav(Bytes().Append(odd).Append(Smpl({{0, 5, 9}}))));
  EXPECT_EQ(r.start, 5u);

  // A format chunk with an extension (40 bytes) does not hide what follows it.
  Bytes ext;
  // 16 basic bytes, the extension's own length field of 2 and the 22 bytes it announces make 40.
  ext.Le16(0xFFFE).Le16(2).Le32(48000).Le32(288000).Le16(6).Le16(24).Le16(22).Le16(24).Le32(3);
  ext.Le32(1).Le16(0).Le16(0x10).U8(0x80).U8(0).U8(0).U8(0xAA).U8(0).U8(0x38).U8(0x9B).U8(0x71);
  Bytes wave;
  wave.Tag("WAVE").Append(Chunk("fmt ", ext)).Append(Chunk("data", Bytes().Zeros(12))).Append(Smpl({{0, 11, 21}}));
  r = Scan(Chunk("RIFF", wave));
  EXPECT_EQ(r.start, 11u);
  EXPECT_EQ(r.end, 22u);

  // A format chunk with a broken size is still taken as 16 bytes.
  Bytes broken = Fmt16();
  qel::StoreLe32(broken.bytes().data() + 4, 0xFFFFFFFFu);
  Bytes wave2;
  wave2.Tag("WAVE").Append(broken).Append(Smpl({{0, 3, 4}}));
  // The sampler chunk is found only if the scan goes on 16 bytes after the format header, whatever
  // the size says.
  r = Scan(Chunk("RIFF", wave2));
  EXPECT_EQ(r.start, 3u);
}

TEST_F(LoopScanTest, EveryTruncationOfAFileScansSafely) {
  Bytes labels = Bytes().Append(Labl(1, "one")).Append(Ltxt(2, 9, "two"));
  Bytes full = Wav(Bytes().Append(Cue({{1, 300}, {2, 100}})).Append(Adtl(labels)).Append(Smpl({{0, 1, 2}})));
  // The length runs from nothing to the complete image, so each header, count and text is cut at
  // every possible byte.
  for (size_t n = 0; n <= full.size(); ++n) {
    uint32_t s = 0, e = 0;
    int32_t count = RONDO_ReadLoopMarkersMem(full.bytes().data(), n, &s, &e);
    // The whole image has two cue points and one loop; a cut must not invent more.
    EXPECT_LE(count, 3) << n;
  }
  // A null image gives 0 even with a length, and the output pointers may be null as well.
  EXPECT_EQ(RONDO_ReadLoopMarkersMem(nullptr, 100, nullptr, nullptr), 0);
  // A normal scan afterwards shows that the cut images left nothing behind that disturbs it.
  Result aiff = Scan(Aiff({{1, "x"}, {2, "y"}}, 1));
  EXPECT_EQ(aiff.count, 1);
}

TEST_F(LoopScanTest, ChunksAcrossReadWindowsAreReadWhole) {
  // A filler chunk puts the sampler chunk across the 2048-byte window boundary.
  for (size_t filler : {1990u, 2000u, 2010u, 4080u}) {
    SCOPED_TRACE(filler);
    Result r = Scan(Wav(Bytes().Append(Chunk("fill", Bytes().Zeros(filler))).Append(Smpl({{0, 123, 456}}))));
    // The values are checked and not only the count, since a chunk read in two parts could keep
    // its header and lose its numbers.
    EXPECT_EQ(r.start, 123u);
    EXPECT_EQ(r.end, 457u);
  }
}

// ---- the proposal rules ----

TEST(LoopProposal, RulesChooseBetweenTheLoopAndTheFirstMarkers) {
  struct Row {
    RondoScan scan;
    const char* autoText;
    const char* commandLine;  // nullptr: nothing written
    uint32_t dialogStart, dialogEnd;  // 0 and 0: no proposal
  };
  // The three outputs differ in strictness. If either loop value is set, the automatic text shows
  // the loop; otherwise it takes the first two markers in order, if there are at least two. The
  // command line gets the chosen pair only if both its values are nonzero, and the dialog only if
  // the end is. A start alone therefore shows as "10-0" but proposes nothing.
  const Row rows[] = {
      {{10, 20, 1, {0, 0}}, "10-20", "10-20", 10, 20},
      {{0, 20, 1, {0, 0}}, "0-20", nullptr, 0, 20},        // an end alone
      {{10, 0, 1, {0, 0}}, "10-0", nullptr, 0, 0},         // a start alone
      {{10, 0, 3, {300, 100}}, "10-0", nullptr, 0, 0},     // ... even beside two markers
      {{0, 0, 2, {300, 100}}, "100-300", "100-300", 100, 300},
      {{0, 0, 2, {0, 100}}, "0-100", nullptr, 0, 100},      // first marker at 0
      {{0, 0, 2, {0, 0}}, "---", nullptr, 0, 0},
      {{0, 0, 1, {300, 100}}, "---", nullptr, 0, 0},        // one marker is not a loop
      {{0, 0, 5, {4000000000u, 4000000001u}}, "4000000000-4000000001", "4000000000-4000000001", 4000000000u,
       4000000001u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.scan.loopStart << "/" << row.scan.loopEnd << "/" << row.scan.count << "/"
                                    << row.scan.markerStarts[0] << "/" << row.scan.markerStarts[1]);
    char text[32] = "";
    RONDO_AutoLoopText(&row.scan, text, sizeof text);
    EXPECT_STREQ(text, row.autoText);

    // The filler text tells a function that wrote nothing from one that wrote an empty string.
    char cmd[32] = "untouched";
    int32_t written = RONDO_CommandLineLoopText(&row.scan, cmd, sizeof cmd);
    EXPECT_EQ(written, row.commandLine != nullptr ? 1 : 0);
    EXPECT_STREQ(cmd, row.commandLine != nullptr ? row.commandLine : "untouched");

    uint32_t start = 1, end = 1;
    int32_t filled = RONDO_DialogProposal(&row.scan, &start, &end);
    // An end of 0 is never proposed, so 0 and 0 can stand for no proposal in the table.
    bool wantFilled = row.dialogStart != 0 || row.dialogEnd != 0;
    EXPECT_EQ(filled, wantFilled ? 1 : 0);
    if (wantFilled) {
      EXPECT_EQ(start, row.dialogStart);
      EXPECT_EQ(end, row.dialogEnd);
    }
  }
}

TEST(LoopProposal, ScanFileGathersTheFirstMarkers) {
  TestFolder folder;
  const auto path = folder / "scan.wav";
  WriteFile(path, Wav(Cue({{1, 900}, {2, 800}})).bytes());
  RondoScan s{};
  EXPECT_EQ(RONDO_ScanFile(path.string().c_str(), &s), 2);
  EXPECT_EQ(s.markerStarts[0], 800u);
  EXPECT_EQ(s.markerStarts[1], 900u);
}

// ---- minimum loop length ----

TEST(MinLoopLength, FollowsTheRateAndChannelsOfTheTypeText) {
  struct Row {
    const char* type;
    int32_t minimum;
  };
  // The minimum is 48000 for stereo at 44 or 48 KHz. Mono doubles it, and so does each halving of
  // the rate: 12 KHz mono gives 48000 * 4 * 2 = 384000. 8 KHz mono does not follow this and needs
  // 1152000, which is also the answer for an unknown, empty or null type.
  const Row rows[] = {{"44KHz STEREO", 48000}, {"44KHz MONO", 96000},    {"22KHz MONO", 192000},
                      {"48KHz STEREO", 48000}, {"24KHz MONO", 192000},   {"11KHz STEREO", 192000},
                      {"12KHz MONO", 384000},  {" 8KHz MONO", 1152000}, {"Unknown", 1152000},
                      {"", 1152000},           {nullptr, 1152000}};
  for (const Row& row : rows) EXPECT_EQ(RONDO_MinLoopLength(row.type), row.minimum) << (row.type ? row.type : "null");
}

TEST(MinLoopLength, WarnsOnlyForShortLoopsThatAreKept) {
  char text[160] = "";
  // With a loop by sample the first number is compared, 50000 against the 96000 of 44 KHz mono;
  // the 1000000 is ignored.
  EXPECT_EQ(RONDO_LoopLengthWarning(RONDO_LOOP_BY_SAMPLE, 50000, 1000000, "44KHz MONO", text, sizeof text), 1);
  EXPECT_STREQ(text, "In order to perform loop reproduction,\r\nit is necessary to be 96000 [sample]\r\nor more end positions.");
  // Exactly the minimum is enough, so only smaller values warn.
  EXPECT_EQ(RONDO_LoopLengthWarning(RONDO_LOOP_BY_SAMPLE, 96000, 10, "44KHz MONO", text, sizeof text), 0);
  // With the whole sound looped it is the second number that counts: 47999 is one short, however
  // large the first is.
  EXPECT_EQ(RONDO_LoopLengthWarning(RONDO_LOOP_ALL, 999999, 47999, "48KHz STEREO", text, sizeof text), 1);
  EXPECT_EQ(RONDO_LoopLengthWarning(RONDO_LOOP_ALL, 10, 48000, "48KHz STEREO", text, sizeof text), 0);
  // Without a loop even 10 samples give no warning.
  EXPECT_EQ(RONDO_LoopLengthWarning(RONDO_LOOP_NONE, 10, 10, "44KHz MONO", text, sizeof text), 0);
}

}  // namespace
