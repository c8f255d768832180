// What the buffer API answers to cut, damaged and hostile buffers and to wrong arguments:
// the result code, and its fixed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "sdk/buffer_fixture.h"

namespace bufapi_test {
namespace {

// Drives the buffer API down its refusal paths and checks the result code, and often what the
// output arguments hold afterwards. Streams are damaged by editing or shortening a good encode
// that the BufferErrors fixture makes before each of its tests, while KOB and VUN headers are put
// together byte by byte. Many of the bad inputs sit in tables of cases, walked by a loop that
// names the case when a check fails. The start and stop test uses no fixture, since it counts
// QELB_Init and QELB_Finish itself and needs the library stopped when it begins.
TEST(BufferResultText, EveryResultHasItsFixedText) {
  // Codes are plain ints so that the table can also hold two values that name no result, which
  // must give the fallback text.
  const std::vector<std::pair<int, std::string>> texts = {
      {QELB_OK, "success"},
      {QELB_ERROR_NOT_STARTED, "the buffer library is not started (call QELB_Init first)"},
      {QELB_ERROR_ARGUMENT, "an argument is null or outside its range"},
      {QELB_ERROR_BUFFER_SMALL, "the output buffer is too small"},
      {QELB_ERROR_FORMAT, "the bytes are not of the expected format"},
      {QELB_ERROR_TRUNCATED, "the data ends before what its header describes"},
      {QELB_ERROR_UNSUPPORTED, "the stream's header describes what this library cannot decode"},
      {QELB_ERROR_KEY_NEEDED, "the stream is scrambled with a keycode; give the keycode to decode it"},
      {QELB_ERROR_KEYCODE, "a keycode has 3 to 255 characters"},
      {QELB_ERROR_BUSY, "every decoder or encoder of the process is in use"},
      {QELB_ERROR_OPEN, "the file cannot be opened or read"},
      {QELB_ERROR_INDEX, "the index is past the end of the table"},
      {QELB_ERROR_DECODE, "the decoder stopped in the middle of the stream"},
      {QELB_ERROR_ENCODE, "the encoder stopped before the end of the stream"},
      {QELB_ERROR_ENCODE + 1, "unknown result"},
      {-1, "unknown result"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(QELB_ResultText(static_cast<QelbResult>(code)), text) << code;
}

// Before QELB_Init and after the last QELB_Finish every call refuses, whatever it is given.
TEST(BufferStart, CallsOutsideAStartAreRefused) {
  const std::string bytes(8192, '\0');
  // Run once before the first start and once after the last end. The arguments would earn other
  // errors in a started library, a missing path QELB_ERROR_OPEN for instance, so the answer shows
  // that the start is checked first.
  auto refuseAll = [&bytes] {
    QelbStreamInfo info;
    EXPECT_EQ(QELB_ReadStreamInfo(bytes.data(), bytes.size(), &info), QELB_ERROR_NOT_STARTED);
    int16_t pcm[4];
    EXPECT_EQ(QELB_DecodeStream(bytes.data(), bytes.size(), nullptr, pcm, 1, &info, nullptr), QELB_ERROR_NOT_STARTED);
    size_t size = 0;
    EXPECT_EQ(QELB_GetEncodedSize(100, 1, nullptr, &size), QELB_ERROR_NOT_STARTED);
    char out[4096];
    EXPECT_EQ(QELB_EncodeVok(pcm, 1, 1, 22050, nullptr, out, sizeof out, nullptr), QELB_ERROR_NOT_STARTED);
    QelbKob kob;
    EXPECT_EQ(QELB_KobOpenMemory(&kob, bytes.data(), bytes.size()), QELB_ERROR_NOT_STARTED);
    EXPECT_EQ(QELB_KobOpenFile(&kob, "/nonexistent"), QELB_ERROR_NOT_STARTED);
    QelbVunInfo vun;
    EXPECT_EQ(QELB_ReadVunInfo(bytes.data(), bytes.size(), &vun), QELB_ERROR_NOT_STARTED);
    EXPECT_EQ(QELB_ReadVunInfoFile("/nonexistent", &vun), QELB_ERROR_NOT_STARTED);
  };
  refuseAll();
  QELB_Init();
  QELB_Init();
  // Two starts less one end leave a count of 1, so the library must still answer.
  QELB_Finish();
  size_t size = 0;
  EXPECT_EQ(QELB_GetEncodedSize(100, 1, nullptr, &size), QELB_OK) << "one start is still counted";
  // Brings the count from 1 to 0, where the next call must leave it. At -1 the following QELB_Init
  // would only get back to 0 and the library would stay stopped.
  QELB_Finish();
  QELB_Finish();  // a stray end changes nothing
  refuseAll();
  QELB_Init();
  EXPECT_EQ(QELB_GetEncodedSize(100, 1, nullptr, &size), QELB_OK) << "a stray end does not swallow the next start";
  QELB_Finish();
}

class BufferErrors : public BufferApi {
 protected:
  void SetUp() override {
    // The base must run first: it starts the library, and without that the encodes below would be
    // refused.
    BufferApi::SetUp();
    pcm_ = Sound(5000, 2, 22050);
    QelbEncodeOptions options{};
    good_ = EncodeAll(pcm_, 2, 22050, options);
    options.keycode = "the-key";
    keyed_ = EncodeAll(pcm_, 2, 22050, options);
    // EncodeAll gives an empty string when the encode fails. A fatal failure in SetUp keeps the
    // test body from running on such a stream.
    ASSERT_FALSE(good_.empty());
    ASSERT_FALSE(keyed_.empty());
  }
  // Interleaved stereo, so 5000 frames are 10000 samples.
  std::vector<int16_t> pcm_;
  std::string good_;
  // The same sound as good_, encoded with the keycode "the-key".
  std::string keyed_;
};

// A stream's bytes with one header byte set.
std::string WithByte(std::string s, size_t at, uint8_t value) {
  // The string came in by value, so the fixture's stream stays whole for the next case. The index
  // must lie inside it.
  s[at] = static_cast<char>(value);
  return s;
}

TEST_F(BufferErrors, DamagedStreamsGiveTheirResult) {
  struct Case {
    const char* name;
    std::string bytes;
    // Null gives the decoder no keycode; an empty string must be answered in the same way.
    const char* keycode;
    QelbResult result;
  };
  // Zeros bring the buffer to 64 bytes, so it is the leading bytes and not the length that cause
  // the refusal.
  std::string wave = "RIFF";
  wave += std::string(60, '\0');
  std::string zeroRate = good_;
  // The header's numbers are big-endian: the sample rate starts at byte 8 and the total of frames
  // at byte 12.
  qel::StoreBe32(reinterpret_cast<uint8_t*>(zeroRate.data()) + 8, 0);
  std::string zeroTotal = good_;
  qel::StoreBe32(reinterpret_cast<uint8_t*>(zeroTotal.data()) + 12, 0);
  std::string hugeTotal = good_;
  // This is 2^31, one more than a signed 32-bit count can hold.
  qel::StoreBe32(reinterpret_cast<uint8_t*>(hugeTotal.data()) + 12, 0x80000000u);
  // An empty buffer is a wrong format, but a single correct first byte already counts as a cut
  // stream. Past the mark, a header that is complete but holds an impossible value is unsupported,
  // not malformed.
  const std::vector<Case> cases = {
      {"Empty", "", nullptr, QELB_ERROR_FORMAT},
      {"OneMarkByte", good_.substr(0, 1), nullptr, QELB_ERROR_TRUNCATED},
      {"AWaveFile", wave, nullptr, QELB_ERROR_FORMAT},
      {"NoMark", WithByte(good_, 1, 0x01), nullptr, QELB_ERROR_FORMAT},
      {"NineteenBytes", good_.substr(0, 19), nullptr, QELB_ERROR_TRUNCATED},
      {"HeaderCut", good_.substr(0, 30), nullptr, QELB_ERROR_TRUNCATED},
      {"UnknownType", WithByte(good_, 4, 9), nullptr, QELB_ERROR_UNSUPPORTED},
      {"ThreeChannels", WithByte(good_, 7, 3), nullptr, QELB_ERROR_UNSUPPORTED},
      {"NoChannel", WithByte(good_, 7, 0), nullptr, QELB_ERROR_UNSUPPORTED},
      {"RateZero", zeroRate, nullptr, QELB_ERROR_UNSUPPORTED},
      {"NoSamples", zeroTotal, nullptr, QELB_ERROR_UNSUPPORTED},
      {"TotalOutOfRange", hugeTotal, nullptr, QELB_ERROR_UNSUPPORTED},
      {"KeyedWithoutKeycode", keyed_, nullptr, QELB_ERROR_KEY_NEEDED},
      {"KeyedWithEmptyKeycode", keyed_, "", QELB_ERROR_KEY_NEEDED},
      {"ShortKeycode", keyed_, "ab", QELB_ERROR_KEYCODE},
      {"LongKeycode", keyed_, nullptr, QELB_ERROR_KEYCODE},  // keycode below
  };
  // One character over the longest keycode allowed, 255. It must outlive the loop, which passes a
  // pointer into it.
  const std::string longKey(256, 'k');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is turned into a std::string because comparing two char pointers would compare
    // addresses, not letters.
    const char* keycode = std::string(c.name) == "LongKeycode" ? longKey.c_str() : c.keycode;
    // Room for 32 frames more than the stream has (10064 samples are 5032 frames), so a small
    // buffer cannot be the reason when an altered copy of the stream is refused.
    std::vector<int16_t> pcm(pcm_.size() + 64);
    QelbStreamInfo info;
    // Starts at a value no refusal may leave behind, so the check for 0 proves that the call wrote
    // it.
    size_t frames = 77;
    const QelbResult result = QELB_DecodeStream(c.bytes.data(), c.bytes.size(), keycode, pcm.data(), pcm.size() / 2,
                                                &info, &frames);
    EXPECT_EQ(result, c.result) << QELB_ResultText(result);
    EXPECT_EQ(frames, 0u);
  }
}

// A stream cut inside its frames (not just its end record) gives the frames before the cut, each as the whole
// stream's decode gives it, and says the stream ends early.
TEST_F(BufferErrors, ACutStreamGivesWhatItHolds) {
  const Decoded whole = DecodeAll(good_);
  ASSERT_EQ(whole.result, QELB_OK);
  // The cuts fall at half the stream, 19 bytes before its end and just 64 bytes in. Even the
  // shortest keeps enough header for DecodeAll to size its buffer.
  for (const size_t keep : {good_.size() / 2, good_.size() - 19, size_t{64}}) {
    SCOPED_TRACE(keep);
    const Decoded cut = DecodeAll(good_.substr(0, keep));
    EXPECT_EQ(cut.result, QELB_ERROR_TRUNCATED) << QELB_ResultText(cut.result);
    EXPECT_EQ(cut.info.frameCount, 5000u) << "the header's total";
    // The comparison below reads as many samples from whole as cut has, so cut must not be the
    // longer one.
    EXPECT_LT(cut.pcm.size(), whole.pcm.size());
    EXPECT_TRUE(std::equal(cut.pcm.begin(), cut.pcm.end(), whole.pcm.begin()));
    // The 64-byte piece may hold no complete frame, so only the longer cuts must give samples.
    if (keep > 1000) {
      EXPECT_GT(cut.pcm.size(), 0u);
    }
  }
}

TEST_F(BufferErrors, WrongArgumentsAreRefused) {
  QelbStreamInfo info;
  std::vector<int16_t> pcm(pcm_.size());
  size_t frames = 0;
  // The capacity counts frames, not samples: 4999 is one short of the stream's 5000, although the
  // vector itself would hold them all.
  EXPECT_EQ(QELB_DecodeStream(good_.data(), good_.size(), nullptr, pcm.data(), 4999, &info, &frames),
            QELB_ERROR_BUFFER_SMALL);
  EXPECT_EQ(info.frameCount, 5000u) << "the size query's answer comes with the refusal";
  EXPECT_EQ(QELB_DecodeStream(good_.data(), good_.size(), nullptr, nullptr, 5000, &info, &frames), QELB_ERROR_ARGUMENT);
  EXPECT_EQ(QELB_DecodeStream(nullptr, 10, nullptr, pcm.data(), 5000, &info, &frames), QELB_ERROR_ARGUMENT);
  EXPECT_EQ(QELB_ReadStreamInfo(good_.data(), good_.size(), nullptr), QELB_ERROR_ARGUMENT);

  size_t size = 0;
  QelbEncodeOptions o{};
  struct EncodeCase {
    const char* name;
    uint32_t frames;
    int32_t channels;
    uint32_t rate;
    QelbEncodeOptions options;
    QelbResult result;
  };
  // Each row is wrong in one thing only. The loop end is exclusive: 10 to 10 holds no frame, and
  // 101 lies one past the end of a sound of 100 frames.
  const std::vector<EncodeCase> cases = {
      {"NoFrames", 0, 1, 22050, o, QELB_ERROR_ARGUMENT},
      {"ThreeChannels", 100, 3, 22050, o, QELB_ERROR_ARGUMENT},
      {"RateTooLow", 100, 1, 99, o, QELB_ERROR_ARGUMENT},
      {"RateTooHigh", 100, 1, 200001, o, QELB_ERROR_ARGUMENT},
      {"LoopEndPastTheEnd", 100, 1, 22050, {QELB_LOOP_RANGE, 10, 101, 0, nullptr}, QELB_ERROR_ARGUMENT},
      {"EmptyLoop", 100, 1, 22050, {QELB_LOOP_RANGE, 10, 10, 0, nullptr}, QELB_ERROR_ARGUMENT},
      {"UnknownLoopMode", 100, 1, 22050, {7, 0, 0, 0, nullptr}, QELB_ERROR_ARGUMENT},
      {"ShortKeycode", 100, 1, 22050, {QELB_LOOP_NONE, 0, 0, 0, "xy"}, QELB_ERROR_KEYCODE},
  };
  // At 65536 bytes the output is ample for these short sounds, so a small buffer cannot hide the
  // expected result.
  std::string out(1 << 16, '\0');
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QELB_EncodeVok(pcm_.data(), c.frames, c.channels, c.rate, &c.options, out.data(), out.size(), nullptr),
              c.result);
    // The size query takes no rate, so the two rows with a bad rate have nothing wrong to show it.
    if (c.rate == 22050) {
      EXPECT_EQ(QELB_GetEncodedSize(c.frames, c.channels, &c.options, &size), c.result);
    }
  }
  ASSERT_EQ(QELB_GetEncodedSize(5000, 2, nullptr, &size), QELB_OK);
  // Null options must ask for as many bytes as the zeroed ones that good_ was encoded with.
  EXPECT_EQ(size, good_.size());
  // Nonzero, so that the check after the refusal shows the count being reset.
  size_t written = 5;
  EXPECT_EQ(QELB_EncodeVok(pcm_.data(), 5000, 2, 22050, nullptr, out.data(), size - 1, &written),
            QELB_ERROR_BUFFER_SMALL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(QELB_EncodeVok(nullptr, 5000, 2, 22050, nullptr, out.data(), out.size(), &written), QELB_ERROR_ARGUMENT);
  EXPECT_EQ(QELB_GetEncodedSize(5000, 2, nullptr, nullptr), QELB_ERROR_ARGUMENT);
}

// A KOB header of n slots with the given (offset, length) entries and name-table locator.
std::string KobBytes(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t tableOffset,
                     uint32_t tableBytes, size_t totalBytes, uint32_t slots = UINT32_MAX) {
  const uint32_t n = slots != UINT32_MAX ? slots : static_cast<uint32_t>(entries.size());
  // The buffer first gets room for the full header, whatever totalBytes says, so that the stores
  // below stay inside it. The last resize then makes the cut: two entries need 32 bytes, and a
  // total of 28 drops the locator's length.
  std::string s(std::max<size_t>(totalBytes, 16 + 8 * entries.size()), '\0');
  auto* p = reinterpret_cast<uint8_t*>(s.data());
  // Four bytes take the literal's closing zero along, which is part of the mark.
  std::memcpy(p, "KOB", 4);
  qel::StoreLe32(p + 4, n);
  for (size_t i = 0; i < entries.size(); ++i) {
    qel::StoreLe32(p + 8 + 8 * i, entries[i].first);
    qel::StoreLe32(p + 12 + 8 * i, entries[i].second);
  }
  qel::StoreLe32(p + 8 + 8 * entries.size(), tableOffset);
  qel::StoreLe32(p + 12 + 8 * entries.size(), tableBytes);
  s.resize(totalBytes);
  return s;
}

TEST_F(BufferApi, DamagedArchivesGiveTheirResult) {
  struct Case {
    const char* name;
    std::string bytes;
    QelbResult open;
  };
  // CountCut gives its length because the literal holds zeros; its 6 bytes end halfway through the
  // count. TooManySlots claims 65536 slots, one more than 16 bits can express.
  const std::vector<Case> cases = {
      {"Empty", "", QELB_ERROR_FORMAT},
      {"ThreeBytes", "KOB", QELB_ERROR_FORMAT},
      {"WrongMagic", "KOX" + std::string(61, '\0'), QELB_ERROR_FORMAT},
      {"MagicWithoutItsZero", "KOBX" + std::string(60, '\0'), QELB_ERROR_FORMAT},
      {"CountCut", std::string("KOB\0\1\0", 6), QELB_ERROR_TRUNCATED},
      {"TooManySlots", KobBytes({}, 0, 0, 64, 65536), QELB_ERROR_FORMAT},
      {"TableCut", KobBytes({{2048, 10}, {0, 0}}, 0, 0, 28), QELB_ERROR_TRUNCATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelbKob kob;
    EXPECT_EQ(QELB_KobOpenMemory(&kob, c.bytes.data(), c.bytes.size()), c.open);
    // A failed open must still leave the handle in a state that can be asked, with no slots.
    EXPECT_EQ(QELB_KobGetSlotCount(&kob), 0u);
  }

  // Slot 0 lies past the end; slot 1 is in place; the name table runs past the end, so no names.
  const std::string archive = KobBytes({{4096, 100}, {2048, 5}}, 8192, 96, 2100);
  QelbKob kob;
  ASSERT_EQ(QELB_KobOpenMemory(&kob, archive.data(), archive.size()), QELB_OK);
  EXPECT_EQ(QELB_KobGetSlotCount(&kob), 2u);
  QelbKobEntry entry;
  EXPECT_EQ(QELB_KobGetEntry(&kob, 0, &entry), QELB_ERROR_TRUNCATED);
  EXPECT_EQ(entry.sizeInBytes, 100u) << "the entry as the table says it";
  char out[200];
  size_t written = 0;
  EXPECT_EQ(QELB_KobReadEntry(&kob, 0, out, sizeof out, &written), QELB_ERROR_TRUNCATED);
  EXPECT_EQ(QELB_KobGetEntry(&kob, 1, &entry), QELB_OK);
  EXPECT_STREQ(entry.name, "");
  // The entry has 5 bytes, so 4 is one too few and 5 is just enough.
  EXPECT_EQ(QELB_KobReadEntry(&kob, 1, out, 4, &written), QELB_ERROR_BUFFER_SMALL);
  EXPECT_EQ(QELB_KobReadEntry(&kob, 1, out, 5, &written), QELB_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(QELB_KobReadEntry(&kob, 2, out, sizeof out, &written), QELB_ERROR_INDEX);
  QELB_KobClose(&kob);

  Scratch dir;
  QelbKob file;
  EXPECT_EQ(QELB_KobOpenFile(&file, (dir / "missing.kob").c_str()), QELB_ERROR_OPEN);
  EXPECT_EQ(QELB_KobOpenFile(&file, dir.Dir().c_str()), QELB_ERROR_OPEN) << "a folder";
  // Twenty bytes hold the mark, the count and one and a half of the two entries.
  Put(dir / "cut.kob", archive.substr(0, 20));
  EXPECT_EQ(QELB_KobOpenFile(&file, (dir / "cut.kob").c_str()), QELB_ERROR_TRUNCATED);
  EXPECT_EQ(QELB_KobOpenMemory(nullptr, archive.data(), archive.size()), QELB_ERROR_ARGUMENT);
}

TEST_F(BufferApi, DamagedVunHeadersGiveTheirResult) {
  Scratch dir;
  QelbVunInfo info;
  const std::string zeros(6144, '\0');
  // One byte short of the header chunk. The same zeros give a format error at full length, so the
  // size is checked before the content.
  EXPECT_EQ(QELB_ReadVunInfo(zeros.data(), 6143, &info), QELB_ERROR_TRUNCATED);
  EXPECT_EQ(QELB_ReadVunInfo(zeros.data(), zeros.size(), &info), QELB_ERROR_FORMAT);
  std::string tagged = zeros;
  // Four letters at the front do not make a header of zeros valid; what follows is checked as
  // well.
  std::memcpy(tagged.data(), "VUNF", 4);
  EXPECT_EQ(QELB_ReadVunInfo(tagged.data(), tagged.size(), &info), QELB_ERROR_FORMAT);
  EXPECT_EQ(QELB_ReadVunInfoFile((dir / "missing.vun").c_str(), &info), QELB_ERROR_OPEN);
  // A short file must get the same answer as a short buffer.
  Put(dir / "short.vun", tagged.substr(0, 100));
  EXPECT_EQ(QELB_ReadVunInfoFile((dir / "short.vun").c_str(), &info), QELB_ERROR_TRUNCATED);
}

}  // namespace
}  // namespace bufapi_test
