/*
 * Drives the ring buffer through its handle API, where room and data are two lanes: a chunk is
 * taken from one lane, used in place and passed to the other, which changes the byte counts of
 * both. The fixture gives each of its tests a zeroed block of memory and a ring built on it, so a
 * test can compare what the API returns with the raw bytes and see the copies between the ring's
 * start and the mirror area behind its end. Further tests read a message log or an error function
 * for misuse, and the plain tests start and finish the library themselves.
 */
#include "runtime/dqrbf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/message_log.h"

namespace {

constexpr int32_t kRing = 4096;
constexpr int32_t kExtra = 64;

class DqRbfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DQRBF_Init();
    // The ring occupies offsets 0 to 4095 and the mirror 4096 to 4159. Tests rely on the zeros to
    // tell untouched bytes from copied ones.
    memory_.assign(kRing + kExtra, 0);
    h_ = DQRBF_Create(memory_.data(), kRing, kExtra);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    // The handle goes first, while the library is still started and the memory it points into
    // still exists.
    DQ_Destroy(h_);
    DQRBF_Finish();
  }

  // Measured from the start of the whole block, so a result of kRing or more would lie in the
  // mirror. Meaningful only for chunks of h_.
  int32_t Offset(const DqChunk& c) const { return static_cast<int32_t>(c.data - memory_.data()); }

  // Moves both positions to `at` with empty lanes.
  void AdvanceTo(int32_t at) {
    // Really a move by `at` bytes: the room is taken, passed as data, then taken and passed back.
    // It ends at `at` only when both positions start at 0 with the ring empty, hence the clear
    // before it is reused.
    DqChunk c;
    DQ_TakeChunk(h_, DQ_LANE_FREE, at, &c);
    DQ_PassChunk(h_, DQ_LANE_DATA, &c);
    DQ_TakeChunk(h_, DQ_LANE_DATA, at, &c);
    DQ_PassChunk(h_, DQ_LANE_FREE, &c);
  }

  std::vector<uint8_t> memory_;
  DqHandle h_ = nullptr;
};

TEST_F(DqRbfTest, FreshRingTakeIsLimitedToTheRoom) {
  EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_FREE), kRing);
  EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_DATA), 0);
  DqChunk c;
  // Ring and mirror together offer 4160 contiguous bytes here, but only 4096 are free, so the free
  // count sets the limit.
  DQ_TakeChunk(h_, DQ_LANE_FREE, 5000, &c);
  EXPECT_EQ(Offset(c), 0);
  EXPECT_EQ(c.len, kRing);
  EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_FREE), 0);
  DQ_PassChunk(h_, DQ_LANE_DATA, &c);
  DQ_TakeChunk(h_, DQ_LANE_FREE, 10, &c);  // room position wrapped to 0, lane empty
  EXPECT_EQ(Offset(c), 0);
  EXPECT_EQ(c.len, 0);
}

TEST_F(DqRbfTest, TakeAcrossTheEndUsesTheMirrorOnBothSides) {
  AdvanceTo(4090);
  DqChunk w;
  // Six bytes fit at 4090 to 4095 and the other 14 land at 4096 to 4109, so the writer can fill
  // the chunk as one plain array.
  DQ_TakeChunk(h_, DQ_LANE_FREE, 20, &w);
  ASSERT_EQ(Offset(w), 4090);
  ASSERT_EQ(w.len, 20);
  for (int i = 0; i < 20; ++i) w.data[i] = static_cast<uint8_t>(100 + i);
  DQ_PassChunk(h_, DQ_LANE_DATA, &w);
  // Values 100 to 105 stay at the ring's end, which makes the seventh value, 106, the one expected
  // at offset 0.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(memory_[i], 106 + i) << i;  // mirror moved to the start

  DqChunk r;
  DQ_TakeChunk(h_, DQ_LANE_DATA, 20, &r);
  ASSERT_EQ(Offset(r), 4090);
  ASSERT_EQ(r.len, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r.data[i], 100 + i);
  DQ_PassChunk(h_, DQ_LANE_FREE, &r);
  EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_FREE), kRing);
}

TEST_F(DqRbfTest, PassAtTheStartRefreshesTheMirror) {
  DqChunk w;
  DQ_TakeChunk(h_, DQ_LANE_FREE, 10, &w);
  std::memset(w.data, 0x5A, 10);
  DQ_PassChunk(h_, DQ_LANE_DATA, &w);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(memory_[kRing + i], 0x5A);
  // Only the ten passed bytes are copied; the next mirror byte keeps its zero.
  EXPECT_EQ(memory_[kRing + 10], 0);
}

// Writes and reads across the end of the ring in the given pieces, starting `before`
// bytes ahead of the end; what the reader sees must be what the writer wrote. A write
// that ends inside the mirror area must reach the ring's start, and one at the start
// must reach the mirror area, each in full.
TEST_F(DqRbfTest, PassesEndingInsideTheMirrorReachTheReader) {
  // In each case the writes and the reads add up to the same total, and no single piece may exceed
  // `before` plus the 64 mirror bytes, or the take would come back short. The second case sits
  // exactly on that limit: 10 + 64 = 74. In the fourth, the 100-byte write starts at offset 0, the
  // first read covers 6 + 64 = 70 bytes through the mirror, and the last 36 come from offset 64
  // onward.
  struct Case {
    const char* what;
    int32_t before;
    std::vector<int32_t> writes;
    std::vector<int32_t> reads;
  } cases[] = {
      {"write ends inside the mirror, read from the start", 6, {40}, {6, 34}},
      {"write ends at the mirror's end", 10, {74}, {10, 64}},
      {"write at the start, read through the mirror", 6, {6, 40}, {46}},
      {"write at the start longer than the mirror", 6, {6, 100}, {70, 36}},
      {"writes around the end, read across in one", 20, {30, 25, 15}, {70}},
      {"writes around the end, read in two", 20, {30, 25, 15}, {20, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DQ_Clear(h_);
    // Bytes left by the previous case could hide a missing copy, since every case writes the same
    // sequence of values.
    std::fill(memory_.begin(), memory_.end(), uint8_t{0});
    AdvanceTo(kRing - c.before);
    std::vector<uint8_t> written;
    for (int32_t n : c.writes) {
      DqChunk w;
      DQ_TakeChunk(h_, DQ_LANE_FREE, n, &w);
      ASSERT_EQ(w.len, n);
      for (int32_t i = 0; i < n; ++i) {
        // The value depends on the position in the whole stream, not in the chunk. Multiplying by
        // 7 gives no repeats within 256 bytes, so a shifted or swapped piece shows up.
        w.data[i] = static_cast<uint8_t>(written.size() * 7 + 1);
        written.push_back(w.data[i]);
      }
      DQ_PassChunk(h_, DQ_LANE_DATA, &w);
    }
    std::vector<uint8_t> read;
    for (int32_t n : c.reads) {
      DqChunk r;
      DQ_TakeChunk(h_, DQ_LANE_DATA, n, &r);
      ASSERT_EQ(r.len, n);
      // Copied out before the pass, because passing the chunk gives its bytes back to the writer.
      read.insert(read.end(), r.data, r.data + r.len);
      DQ_PassChunk(h_, DQ_LANE_FREE, &r);
    }
    EXPECT_EQ(read, written);
    EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_DATA), 0);
  }
}

TEST_F(DqRbfTest, PutBackOnlyTheTailOfTheLastTake) {
  qeltest::MessageLog log;
  std::vector<int32_t> codes;
  // The lambda captures nothing so that it converts to a plain function pointer; the vector
  // reaches it through the object argument.
  DQ_SetErrHandler(
      h_, [](void* obj, int32_t code) { static_cast<std::vector<int32_t>*>(obj)->push_back(code); },
      &codes);
  DqChunk c;
  DQ_TakeChunk(h_, DQ_LANE_FREE, 200, &c);
  DQ_PassChunk(h_, DQ_LANE_DATA, &c);

  DqChunk r;
  DQ_TakeChunk(h_, DQ_LANE_DATA, 100, &r);
  DqChunk head{r.data, 60};
  DqChunk tail{r.data + 60, 40};
  // The last take ended at offset 100 and this piece ends at 60. The tail covers 60 to 99, so
  // returning it raises the count from 100 to 140 and moves the read position back to 60.
  DQ_ReturnChunk(h_, DQ_LANE_DATA, &head);  // not the tail: refused, nothing changes
  EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_DATA), 100);
  DQ_ReturnChunk(h_, DQ_LANE_DATA, &tail);
  EXPECT_EQ(DQ_LaneBytes(h_, DQ_LANE_DATA), 140);
  DqChunk next;
  DQ_TakeChunk(h_, DQ_LANE_DATA, 1000, &next);
  EXPECT_EQ(Offset(next), 60);
  EXPECT_EQ(next.len, 140);
  EXPECT_EQ(codes, std::vector<int32_t>{-3});
  EXPECT_TRUE(log.texts().empty());  // a custom error function replaces the default report
}

TEST(DqRbfCanTake, ReportsContiguousBytesOnly) {
  DQRBF_Init();
  // A 16-byte ring with a 4-byte mirror whose data starts at 14: 6 bytes are contiguous.
  int32_t available = -1;
  std::vector<uint8_t> mem(16 + 4);
  DqHandle h2 = DQRBF_Create(mem.data(), 16, 4);
  DqChunk a;
  // Taking and passing 14 bytes through both lanes leaves the ring empty with both positions at
  // 14.
  DQ_TakeChunk(h2, DQ_LANE_FREE, 14, &a);
  DQ_PassChunk(h2, DQ_LANE_DATA, &a);
  DQ_TakeChunk(h2, DQ_LANE_DATA, 14, &a);
  DQ_PassChunk(h2, DQ_LANE_FREE, &a);
  DQ_TakeChunk(h2, DQ_LANE_FREE, 16, &a);  // 6 contiguous (2 ring + 4 mirror) at 14
  EXPECT_EQ(a.len, 6);
  DQ_PassChunk(h2, DQ_LANE_DATA, &a);
  // The write position has wrapped to 20 - 16 = 4 and ten bytes are still free, so this take fills
  // the ring up to 16.
  DQ_TakeChunk(h2, DQ_LANE_FREE, 16, &a);
  DQ_PassChunk(h2, DQ_LANE_DATA, &a);
  EXPECT_EQ(DQ_LaneBytes(h2, DQ_LANE_DATA), 16);
  // Sixteen bytes are stored, yet from position 14 only 2 + 4 can be read in one piece. The take
  // below agrees: it shortens the chunk to 6 instead of failing.
  EXPECT_EQ(DQ_CanTake(h2, DQ_LANE_DATA, 10, &available), 0);
  EXPECT_EQ(available, 6);
  EXPECT_EQ(DQ_CanTake(h2, DQ_LANE_DATA, 6, &available), 1);
  DQ_TakeChunk(h2, DQ_LANE_DATA, 10, &a);
  EXPECT_EQ(a.len, 6);
  DQ_Destroy(h2);
  DQRBF_Finish();
}

TEST_F(DqRbfTest, WrongLaneGoesToTheErrorFunction) {
  qeltest::MessageLog log;
  // Starts non-empty so that the checks prove the failed take cleared both fields.
  DqChunk c{memory_.data(), 5};
  DQ_TakeChunk(h_, 2, 10, &c);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.len, 0);
  EXPECT_EQ(DQ_LaneBytes(h_, 2), 0);
  int32_t available = 7;
  // Asking for zero bytes succeeds even on a bad lane, because 0 available covers 0 wanted; the
  // error is still reported.
  EXPECT_EQ(DQ_CanTake(h_, 2, 0, &available), 1);
  EXPECT_EQ(available, 0);
  std::vector<std::string> expected(3, "DQRBF Error");
  EXPECT_EQ(log.texts(), expected);
}

TEST_F(DqRbfTest, BadHandlesReportTheirCodes) {
  qeltest::MessageLog log;
  DqChunk c{};
  int32_t available = 0;
  int foreign = 0;
  // Non-null but never issued by a create call, which separates the invalid-handle codes from the
  // null ones.
  auto* bad = reinterpret_cast<DqHandle>(&foreign);
  DQ_TakeChunk(nullptr, 1, 1, &c);
  DQ_TakeChunk(bad, 1, 1, &c);
  DQ_PassChunk(nullptr, 1, &c);
  DQ_ReturnChunk(bad, 1, &c);
  DQ_CanTake(nullptr, 1, 1, &available);
  DQ_LaneBytes(bad, 1);
  DQ_Clear(nullptr);
  DQ_GetClassId(bad);
  DQ_SetErrHandler(nullptr, nullptr, nullptr);
  DQ_Destroy(bad);
  DQRBF_GetBufPtr(nullptr);
  DQRBF_GetBufSize(bad);
  DQRBF_GetXtrSize(nullptr);
  // Listed in call order, one message per call, so adding or moving a call above means changing
  // this list too.
  std::vector<std::string> expected = {
      "E2004090211 : NULL pointer is passed.",    "E2004090212 : Specified handle is invalid.",
      "E2004090213 : NULL pointer is passed.",    "E2004090216 : Specified handle is invalid.",
      "E2004090217 : NULL pointer is passed.",    "E2004090210 : Specified handle is invalid.",
      "E2004090207 : NULL pointer is passed.",    "E2004090204 : Specified handle is invalid.",
      "E2004090205 : NULL pointer is passed.",    "E2004090202 : Specified handle is invalid.",
      "E2004090221 : NULL pointer is passed.",    "E2004090224 : Specified handle is invalid.",
      "E2004090225 : NULL pointer is passed."};
  EXPECT_EQ(log.texts(), expected);
}

TEST_F(DqRbfTest, DestroyedHandleReadsAsInvalid) {
  qeltest::MessageLog log;
  std::vector<uint8_t> mem(64);
  DqHandle h = DQRBF_Create(mem.data(), 32, 32);
  DQ_Destroy(h);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_FREE), 0);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"E2004090210 : Specified handle is invalid."});
}

TEST_F(DqRbfTest, ClassIdAndQueries) {
  const uint8_t expected[16] = {0x81, 0x9e, 0x9a, 0x3b, 0xbb, 0x0d, 0xd2, 0x11,
                                0xa6, 0xbf, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(DQ_GetClassId(h_), expected, 16), 0);
  // Pointer equality shows that the ring works directly in the caller's memory.
  EXPECT_EQ(DQRBF_GetBufPtr(h_), memory_.data());
  EXPECT_EQ(DQRBF_GetBufSize(h_), kRing);
  EXPECT_EQ(DQRBF_GetXtrSize(h_), kExtra);
}

TEST_F(DqRbfTest, ZeroSizedRingReportsIllegalSize) {
  qeltest::MessageLog log;
  uint8_t byte = 0;
  DqHandle h = DQRBF_Create(&byte, 0, 0);
  // Reported once each, however often it is asked (a server asks at every step).
  for (int i = 0; i < 3; ++i) {
    DqChunk c{&byte, 1};
    DQ_TakeChunk(h, DQ_LANE_DATA, 1, &c);
    EXPECT_EQ(c.len, 0);
    // The take has just emptied the chunk, so it is refilled to hand the return call one byte.
    c = DqChunk{&byte, 1};
    DQ_ReturnChunk(h, DQ_LANE_DATA, &c);
  }
  DQ_Destroy(h);
  // Six calls leave two messages, one for the take and one for the return.
  std::vector<std::string> expected = {"E2004090219 : Illegal buffer size.",
                                       "E2004090220 : Illegal buffer size."};
  EXPECT_EQ(log.texts(), expected);
}

TEST(DqRbfPool, The769thCreateFails) {
  DQRBF_Init();
  // Every ring can share these eight bytes because no chunk is ever taken or passed.
  uint8_t mem[8];
  std::vector<DqHandle> handles;
  for (int i = 0; i < DQRBF_POOL_SIZE; ++i) {
    handles.push_back(DQRBF_Create(mem, 4, 4));
    ASSERT_NE(handles.back(), nullptr) << i;
  }
  EXPECT_EQ(DQRBF_Create(mem, 4, 4), nullptr);
  for (DqHandle h : handles) DQ_Destroy(h);
  // Succeeds only because the destroyed handles gave their places in the pool back.
  EXPECT_NE(DQRBF_Create(mem, 4, 4), nullptr);
  DQRBF_Finish();  // the last end clears the pool
}

TEST(DqRbfLock, UseBeforeInitialisationReportsAndStillRuns) {
  qeltest::MessageLog log;
  uint8_t mem[8];
  DqHandle h = DQRBF_Create(mem, 4, 4);
  ASSERT_NE(h, nullptr);
  const std::string text = " : The function has been executed before initialization (or after finalization).";
  // A single create call leaves both messages and still returns a usable handle.
  std::vector<std::string> expected = {"E2006022403" + text, "E2006022404" + text};
  EXPECT_EQ(log.texts(), expected);
  // Destroyed after the comparison, so that anything this call reports stays out of it.
  DQ_Destroy(h);
}

}  // namespace
