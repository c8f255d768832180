#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dqmem.h"
#include "runtime/dqrbf.h"
#include "runtime/dquni.h"
#include "support/message_log.h"

namespace {

void RecordCode(void* obj, int32_t code) { static_cast<std::vector<int32_t>*>(obj)->push_back(code); }

class DqBufTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DQMEM_Init();
    DQUNI_Init();
  }
  void TearDown() override {
    DQUNI_Finish();
    DQMEM_Finish();
  }

  // Sends the buffer's error codes to codes_ instead of the default report.
  void Record(DqHandle h) { DQ_SetErrHandler(h, RecordCode, &codes_); }

  std::vector<int32_t> codes_;
};

// ---- memory buffer ----

TEST_F(DqBufTest, MemTakesTheBlockAndPutsTheTailBack) {
  std::vector<uint8_t> block(1000);
  DqHandle h = DQMEM_Create(block.data(), 1000);
  ASSERT_NE(h, nullptr);
  Record(h);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 1000);

  DqChunk a, b;
  DQ_TakeChunk(h, DQ_LANE_DATA, 600, &a);
  EXPECT_EQ(a.data, block.data());
  EXPECT_EQ(a.len, 600);
  DQ_TakeChunk(h, DQ_LANE_DATA, 600, &b);
  EXPECT_EQ(b.data, block.data() + 600);
  EXPECT_EQ(b.len, 400);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 0);

  DqChunk tail{block.data() + 900, 100};
  DQ_ReturnChunk(h, DQ_LANE_DATA, &tail);
  int32_t available = -1;
  EXPECT_EQ(DQ_CanTake(h, DQ_LANE_DATA, 100, &available), 1);
  EXPECT_EQ(available, 100);
  EXPECT_EQ(DQ_CanTake(h, DQ_LANE_DATA, 101, &available), 0);
  EXPECT_EQ(available, 100);
  DqChunk c;
  DQ_TakeChunk(h, DQ_LANE_DATA, 5000, &c);
  EXPECT_EQ(c.data, block.data() + 900);
  EXPECT_EQ(c.len, 100);
  EXPECT_TRUE(codes_.empty());

  DQ_Clear(h);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 1000);
  DQ_Destroy(h);
}

TEST_F(DqBufTest, MemFreeLaneNeverHoldsRoomAndTheBlockNeverGrows) {
  std::vector<uint8_t> block(64);
  DqHandle h = DQMEM_Create(block.data(), 64);
  Record(h);
  DqChunk c;
  DQ_TakeChunk(h, DQ_LANE_DATA, 10, &c);
  DQ_PassChunk(h, DQ_LANE_FREE, &c);  // spent data frees nothing
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_FREE), 0);
  DqChunk extra{block.data(), 10};
  DQ_PassChunk(h, DQ_LANE_DATA, &extra);  // a filled block takes no more data
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 54);

  DQ_TakeChunk(h, DQ_LANE_FREE, 10, &c);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.len, 0);
  int32_t available = -1;
  EXPECT_EQ(DQ_CanTake(h, DQ_LANE_FREE, 0, &available), 1);
  EXPECT_EQ(DQ_CanTake(h, DQ_LANE_FREE, 4, &available), 0);
  EXPECT_EQ(available, 0);
  EXPECT_TRUE(codes_.empty());

  // Putting back more than was taken stops at the whole block, and the mismatch between
  // the chunk and the read offset is reported while the counts stay moved.
  DqChunk tooMuch{block.data(), 30};
  DQ_ReturnChunk(h, DQ_LANE_DATA, &tooMuch);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 64);
  EXPECT_EQ(codes_, std::vector<int32_t>{});  // offset clamps to 0, where the chunk starts
  DqChunk wrongPlace{block.data() + 5, 5};
  DQ_TakeChunk(h, DQ_LANE_DATA, 20, &c);
  DQ_ReturnChunk(h, DQ_LANE_DATA, &wrongPlace);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 49);
  EXPECT_EQ(codes_, std::vector<int32_t>{DQ_ERR_LANE});

  DqChunk room{block.data(), 4};
  DQ_ReturnChunk(h, DQ_LANE_FREE, &room);  // nothing is ever taken from lane 0
  EXPECT_EQ(codes_, (std::vector<int32_t>{DQ_ERR_LANE, DQ_ERR_LANE}));
  DQ_Destroy(h);
}

// ---- unified buffer ----

TEST_F(DqBufTest, UniStreamModeMergesAdjacentChunksAndSplitsTakes) {
  std::vector<uint8_t> data(400);
  uint8_t* p = data.data();
  uint8_t nodes[16];  // one node: the second pass only fits by merging
  DqHandle h = DQUNI_Create(DQUNI_MODE_STREAM, nodes, sizeof nodes);
  ASSERT_NE(h, nullptr);
  Record(h);
  DqChunk a{p, 100}, b{p + 100, 50};
  DQ_PassChunk(h, 2, &a);
  DQ_PassChunk(h, 2, &b);
  EXPECT_EQ(DQ_LaneBytes(h, 2), 150);
  EXPECT_TRUE(codes_.empty());

  int32_t available = -1;
  EXPECT_EQ(DQ_CanTake(h, 2, 120, &available), 1);
  EXPECT_EQ(available, 150);
  DqChunk c;
  DQ_TakeChunk(h, 2, 120, &c);
  EXPECT_EQ(c.data, p);
  EXPECT_EQ(c.len, 120);
  EXPECT_EQ(DQ_LaneBytes(h, 2), 30);

  // Putting back the last 20 bytes grows the first chunk backwards.
  DqChunk back{p + 100, 20};
  DQ_ReturnChunk(h, 2, &back);
  DQ_TakeChunk(h, 2, 1000, &c);
  EXPECT_EQ(c.data, p + 100);
  EXPECT_EQ(c.len, 50);
  EXPECT_EQ(DQ_LaneBytes(h, 2), 0);
  DQ_TakeChunk(h, 2, 1000, &c);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.len, 0);
  EXPECT_TRUE(codes_.empty());
  DQ_Destroy(h);
}

// A chunk put back into an empty lane is the lane's whole list: a pass after it goes
// behind it, and the takes give both back in that order with their bytes. In stream mode
// a pass that continues the returned chunk merges into it.
TEST_F(DqBufTest, UniReturnIntoAnEmptyLaneThenPass) {
  struct Case {
    uint8_t mode;
    int32_t gap;  // bytes between the returned chunk and the passed one
    std::vector<int32_t> takes;  // lengths the takes give, in order
  } cases[] = {
      {DQUNI_MODE_CHUNK, 4, {6, 5}},
      {DQUNI_MODE_CHUNK, 0, {6, 5}},   // adjacent, but chunk mode never merges
      {DQUNI_MODE_STREAM, 4, {6, 5}},
      {DQUNI_MODE_STREAM, 0, {11}},    // merged into one chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " gap " << c.gap);
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t nodes[4 * DQUNI_NODE_SIZE];
    DqHandle h = DQUNI_Create(c.mode, nodes, sizeof nodes);
    ASSERT_NE(h, nullptr);
    Record(h);
    DqChunk back{data.data(), 6};
    DqChunk next{data.data() + 6 + c.gap, 5};
    DQ_ReturnChunk(h, 1, &back);
    DQ_PassChunk(h, 1, &next);
    EXPECT_EQ(DQ_LaneBytes(h, 1), 11);

    std::vector<uint8_t> got;
    std::vector<int32_t> lengths;
    for (DqChunk t; DQ_TakeChunk(h, 1, 1000, &t), t.len > 0;) {
      lengths.push_back(t.len);
      got.insert(got.end(), t.data, t.data + t.len);
    }
    std::vector<uint8_t> want(data.begin(), data.begin() + 6);
    want.insert(want.end(), data.begin() + 6 + c.gap, data.begin() + 11 + c.gap);
    EXPECT_EQ(got, want);
    EXPECT_EQ(lengths, c.takes);
    EXPECT_EQ(DQ_LaneBytes(h, 1), 0);
    EXPECT_TRUE(codes_.empty());
    DQ_Destroy(h);
  }
}

TEST_F(DqBufTest, UniChunkModeHandsOutWholeChunksInOrder) {
  std::vector<uint8_t> data(400);
  uint8_t* p = data.data();
  uint8_t nodes[64];
  DqHandle h = DQUNI_Create(DQUNI_MODE_CHUNK, nodes, sizeof nodes);
  Record(h);
  DqChunk a{p, 100}, b{p + 100, 50};
  DQ_PassChunk(h, 3, &a);
  DQ_PassChunk(h, 3, &b);  // adjacent, but chunks stay apart in chunk mode

  int32_t available = -1;
  EXPECT_EQ(DQ_CanTake(h, 3, 50, &available), 0);
  EXPECT_EQ(available, 100);
  EXPECT_EQ(DQ_CanTake(h, 3, 100, &available), 1);
  DqChunk c;
  DQ_TakeChunk(h, 3, 50, &c);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.len, 0);
  EXPECT_EQ(DQ_LaneBytes(h, 3), 150);
  DQ_TakeChunk(h, 3, 1000, &c);
  EXPECT_EQ(c.data, p);
  EXPECT_EQ(c.len, 100);
  DQ_TakeChunk(h, 3, 50, &c);
  EXPECT_EQ(c.data, p + 100);
  EXPECT_EQ(c.len, 50);

  // Put back in front of the lane, as its own chunk.
  DqChunk back{p + 150, 10};
  DqChunk later{p + 300, 5};
  DQ_PassChunk(h, 3, &later);
  DQ_ReturnChunk(h, 3, &back);
  DQ_TakeChunk(h, 3, 1000, &c);
  EXPECT_EQ(c.data, p + 150);
  DQ_TakeChunk(h, 3, 1000, &c);
  EXPECT_EQ(c.data, p + 300);
  EXPECT_TRUE(codes_.empty());
  DQ_Destroy(h);
}

TEST_F(DqBufTest, UniRunsOutOfNodesAndRecoversAfterATakeOrClear) {
  qeltest::MessageLog log;
  std::vector<uint8_t> data(400);
  uint8_t* p = data.data();
  // A 33-byte area holds two nodes; it starts off 8-byte alignment on purpose.
  std::vector<uint8_t> area(34);
  DqHandle h = DQUNI_Create(DQUNI_MODE_STREAM, area.data() + 1, 33);
  DqChunk c1{p, 10}, c2{p + 20, 10}, c3{p + 40, 10};
  DQ_PassChunk(h, 0, &c1);
  DQ_PassChunk(h, 1, &c2);
  DQ_PassChunk(h, 0, &c3);  // third separate chunk: no node left, the chunk is lost
  EXPECT_EQ(log.texts(), std::vector<std::string>{"DQUNI Error"});
  EXPECT_EQ(DQ_LaneBytes(h, 0), 10);
  EXPECT_EQ(DQ_LaneBytes(h, 1), 10);

  Record(h);
  DqChunk front{p + 60, 5};
  DQ_ReturnChunk(h, 1, &front);  // not adjacent: needs a node as well
  EXPECT_EQ(codes_, std::vector<int32_t>{DQ_ERR_LANE});

  DqChunk c;
  DQ_TakeChunk(h, 0, 100, &c);  // frees a node
  DQ_PassChunk(h, 2, &c3);
  EXPECT_EQ(DQ_LaneBytes(h, 2), 10);

  DQ_Clear(h);
  for (int lane = 0; lane < DQUNI_LANE_COUNT; ++lane) EXPECT_EQ(DQ_LaneBytes(h, lane), 0);
  DQ_PassChunk(h, 3, &c1);
  DQ_PassChunk(h, 3, &c3);
  EXPECT_EQ(DQ_LaneBytes(h, 3), 20);
  EXPECT_EQ(codes_, std::vector<int32_t>{DQ_ERR_LANE});
  DQ_Destroy(h);
}

TEST_F(DqBufTest, UniWithoutNodeAreaHoldsNothing) {
  DqHandle h = DQUNI_Create(DQUNI_MODE_STREAM, nullptr, 4096);
  Record(h);
  uint8_t byte = 0;
  DqChunk c{&byte, 1};
  DQ_PassChunk(h, 1, &c);
  EXPECT_EQ(DQ_LaneBytes(h, 1), 0);
  EXPECT_EQ(codes_, std::vector<int32_t>{DQ_ERR_LANE});
  DQ_Destroy(h);
}

TEST_F(DqBufTest, EmptyChunksAreIgnored) {
  std::vector<uint8_t> block(32);
  uint8_t nodes[16];
  DqHandle mem = DQMEM_Create(block.data(), 32);
  DqHandle uni = DQUNI_Create(DQUNI_MODE_STREAM, nodes, sizeof nodes);
  Record(mem);
  Record(uni);
  for (DqChunk empty : {DqChunk{nullptr, 8}, DqChunk{block.data(), 0}, DqChunk{block.data(), -4}}) {
    DQ_PassChunk(uni, 0, &empty);
    DQ_ReturnChunk(uni, 0, &empty);
    DQ_ReturnChunk(mem, DQ_LANE_DATA, &empty);
    DQ_ReturnChunk(mem, DQ_LANE_FREE, &empty);
  }
  EXPECT_EQ(DQ_LaneBytes(uni, 0), 0);
  EXPECT_EQ(DQ_LaneBytes(mem, DQ_LANE_DATA), 32);
  EXPECT_TRUE(codes_.empty());
  DQ_Destroy(mem);
  DQ_Destroy(uni);
}

// ---- both kinds ----

TEST_F(DqBufTest, WrongLanesGoToTheErrorFunction) {
  std::vector<uint8_t> block(32);
  uint8_t nodes[64];
  struct Case {
    DqHandle h;
    int32_t lane;
    int32_t canTakeZero;  // result of DQ_CanTake for 0 bytes on the wrong lane
  };
  DqHandle mem = DQMEM_Create(block.data(), 32);
  DqHandle uni = DQUNI_Create(DQUNI_MODE_STREAM, nodes, sizeof nodes);
  const Case cases[] = {{mem, 2, 1}, {mem, -1, 1}, {uni, 4, 0}, {uni, -1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.h == mem ? "mem" : "uni") << " lane " << k.lane);
    codes_.clear();
    Record(k.h);
    DqChunk c{block.data(), 8};
    DQ_TakeChunk(k.h, k.lane, 8, &c);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.len, 0);
    EXPECT_EQ(DQ_LaneBytes(k.h, k.lane), 0);
    c = DqChunk{block.data(), 8};
    DQ_PassChunk(k.h, k.lane, &c);
    EXPECT_EQ(c.data, nullptr);
    c = DqChunk{block.data(), 8};
    DQ_ReturnChunk(k.h, k.lane, &c);
    EXPECT_EQ(c.len, 0);
    int32_t available = -1;
    EXPECT_EQ(DQ_CanTake(k.h, k.lane, 8, &available), 0);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(DQ_CanTake(k.h, k.lane, 0, &available), k.canTakeZero);
    EXPECT_EQ(codes_, std::vector<int32_t>(6, DQ_ERR_LANE));
  }
  EXPECT_EQ(DQ_LaneBytes(mem, DQ_LANE_DATA), 32);

  qeltest::MessageLog log;
  DqHandle fresh = DQMEM_Create(block.data(), 32);
  DQ_LaneBytes(fresh, 7);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"DQMEM Error"});
  DQ_Destroy(fresh);
  DQ_Destroy(mem);
  DQ_Destroy(uni);
}

TEST_F(DqBufTest, HandleChecksReportEachOperationsCode) {
  std::vector<uint8_t> block(16);
  uint8_t nodes[16];
  struct Kind {
    const char* name;
    const DqVtbl* vtbl;
    DqHandle stale;  // created, then destroyed
    const char* codes[9][2];  // Destroy, GetClassId, SetErrHandler, Clear, LaneBytes, Take, Pass, Return, CanTake
  };
  DqHandle mem = DQMEM_Create(block.data(), 16);
  DqHandle uni = DQUNI_Create(DQUNI_MODE_CHUNK, nodes, sizeof nodes);
  DQ_Destroy(mem);
  DQ_Destroy(uni);
  const Kind kinds[] = {
      {"mem", DQMEM_GetVtbl(), mem,
       {{"E2004090231", "E2004090232"}, {"E2004090233", "E2004090234"}, {"E2004090235", "E2004090236"},
        {"E2004090237", "E2004090238"}, {"E2004090239", "E2004090240"}, {"E2004090241", "E2004090242"},
        {"E2004090243", "E2004090244"}, {"E2004090245", "E2004090246"}, {"E2004090247", "E2004090248"}}},
      {"uni", DQUNI_GetVtbl(), uni,
       {{"E2004090261", "E2004090262"}, {"E2004090263", "E2004090264"}, {"E2004090265", "E2004090266"},
        {"E2004090267", "E2004090268"}, {"E2004090269", "E2004090270"}, {"E2004090271", "E2004090272"},
        {"E2004090273", "E2004090274"}, {"E2004090275", "E2004090276"}, {"E2004090277", "E2004090278"}}},
  };
  // Runs every operation of a table on one handle, in the order of the codes above.
  auto runAll = [](const DqVtbl* v, DqHandle h) {
    DqChunk c{nullptr, 0};
    int32_t available = 0;
    v->Destroy(h);
    EXPECT_EQ(v->GetClassId(h), nullptr);
    v->SetErrHandler(h, RecordCode, nullptr);
    v->Clear(h);
    EXPECT_EQ(v->LaneBytes(h, 1), 0);
    v->TakeChunk(h, 1, 8, &c);
    v->PassChunk(h, 1, &c);
    v->ReturnChunk(h, 1, &c);
    EXPECT_EQ(v->CanTake(h, 1, 0, &available), 0);
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> wantNull, wantInvalid;
    for (const auto& pair : k.codes) {
      wantNull.push_back(std::string(pair[0]) + " : NULL pointer is passed.");
      wantInvalid.push_back(std::string(pair[1]) + " : Specified handle is invalid.");
    }
    {
      qeltest::MessageLog log;
      runAll(k.vtbl, nullptr);
      EXPECT_EQ(log.texts(), wantNull);
    }
    {
      qeltest::MessageLog log;
      runAll(k.vtbl, k.stale);
      EXPECT_EQ(log.texts(), wantInvalid);
    }
    {
      // Inside the pool but off a record boundary: never read as a record.
      qeltest::MessageLog log;
      runAll(k.vtbl, reinterpret_cast<DqHandle>(reinterpret_cast<char*>(k.stale) + 4));
      EXPECT_EQ(log.texts(), wantInvalid);
    }
  }

  // The dispatchers find the kind from the pool, so a stale handle gets its kind's code.
  qeltest::MessageLog log;
  DQ_Clear(mem);
  DQ_Clear(uni);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"E2004090238 : Specified handle is invalid.",
                                                   "E2004090268 : Specified handle is invalid."}));
}

TEST_F(DqBufTest, ClassIdsAndPoolsAreTheKindsOwn) {
  static constexpr uint8_t kMemId[16] = {0x41, 0xee, 0x9e, 0xdd, 0x79, 0x16, 0xd2, 0x11,
                                         0x93, 0x6c, 0x00, 0x60, 0x08, 0x94, 0x48, 0xbc};
  static constexpr uint8_t kUniId[16] = {0xa3, 0x4f, 0x53, 0x2e, 0x97, 0xaf, 0xd2, 0x11,
                                         0xa5, 0x27, 0x00, 0x60, 0x08, 0x94, 0x48, 0xbc};
  uint8_t byte = 0;
  std::vector<DqHandle> mems, unis;
  for (int i = 0; i < DQMEM_POOL_SIZE; ++i) mems.push_back(DQMEM_Create(&byte, 1));
  for (int i = 0; i < DQUNI_POOL_SIZE; ++i) unis.push_back(DQUNI_Create(DQUNI_MODE_STREAM, nullptr, 0));
  for (DqHandle h : mems) ASSERT_NE(h, nullptr);
  for (DqHandle h : unis) ASSERT_NE(h, nullptr);
  EXPECT_EQ(DQMEM_Create(&byte, 1), nullptr);
  EXPECT_EQ(DQUNI_Create(DQUNI_MODE_STREAM, nullptr, 0), nullptr);
  EXPECT_EQ(std::memcmp(DQ_GetClassId(mems.back()), kMemId, 16), 0);
  EXPECT_EQ(std::memcmp(DQ_GetClassId(unis.back()), kUniId, 16), 0);

  DQ_Destroy(mems[5]);
  EXPECT_EQ(DQMEM_Create(&byte, 1), mems[5]);  // a destroyed object is handed out again
  for (DqHandle h : mems) DQ_Destroy(h);
  for (DqHandle h : unis) DQ_Destroy(h);
}

TEST(DqBufLock, TheSharedLockIsCountedAcrossKinds) {
  qeltest::MessageLog log;
  std::vector<uint8_t> block(8);
  DQMEM_Init();
  DQUNI_Init();
  DqHandle h = DQMEM_Create(block.data(), 8);
  DQMEM_Init();    // a second start of one kind
  DQMEM_Finish();
  DQUNI_Finish();  // the memory kind still holds the lock
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 8);
  EXPECT_TRUE(log.texts().empty());
  DQMEM_Finish();  // the last end clears the pool and ends the lock
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 0);
  const std::string before = " : The function has been executed before initialization (or after finalization).";
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"E2006022403" + before,
                                                   "E2004090240 : Specified handle is invalid.",
                                                   "E2006022404" + before}));
}

// ---- peek, every kind ----

// Writes `bytes` into the ring's free room (in as many pieces as the ring hands out) and
// passes them to the data lane.
void Fill(DqHandle ring, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DqChunk room{};
    DQ_TakeChunk(ring, DQ_LANE_FREE, static_cast<int32_t>(bytes.size() - done), &room);
    ASSERT_GT(room.len, 0);
    std::memcpy(room.data, bytes.data() + done, static_cast<size_t>(room.len));
    done += static_cast<size_t>(room.len);
    DQ_PassChunk(ring, DQ_LANE_DATA, &room);
  }
}

// What the lane's takes give, taken and put back piece by piece (the lane's state as the
// next reader finds it), without DQ_PeekBytes.
std::vector<uint8_t> TakeAllAndPutBack(DqHandle h, int32_t lane) {
  std::vector<uint8_t> seen;
  std::vector<DqChunk> pieces;
  for (;;) {
    DqChunk c{};
    DQ_TakeChunk(h, lane, 1 << 20, &c);
    if (c.data == nullptr || c.len <= 0) break;
    seen.insert(seen.end(), c.data, c.data + c.len);
    pieces.push_back(c);
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) DQ_ReturnChunk(h, lane, &*it);
  return seen;
}

std::vector<uint8_t> Pattern(int n, int from = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(from + i);
  return v;
}

// A peek gives the lane's front bytes across its chunk boundaries, as many as asked or as
// the lane holds, and leaves the lane as it was.
TEST(DqPeek, CrossesChunkBoundariesAndGivesNoMoreThanIsThere) {
  DQRBF_Init();
  DQUNI_Init();
  DQMEM_Init();
  qeltest::MessageLog log;

  // A ring of 64 with 8 bytes of mirror whose 20 bytes of data start at 60: the first take
  // stops at the mirror's end after 12 bytes, the rest comes from offset 8.
  std::vector<uint8_t> ringMemory(72);
  DqHandle ring = DQRBF_Create(ringMemory.data(), 64, 8);
  ASSERT_NE(ring, nullptr);
  Fill(ring, std::vector<uint8_t>(60));
  DqChunk old{};
  DQ_TakeChunk(ring, DQ_LANE_DATA, 60, &old);
  DQ_PassChunk(ring, DQ_LANE_FREE, &old);
  Fill(ring, Pattern(20));
  DqChunk first{};
  DQ_TakeChunk(ring, DQ_LANE_DATA, 20, &first);
  EXPECT_EQ(first.len, 12);  // the fixture really wraps the ring
  DQ_ReturnChunk(ring, DQ_LANE_DATA, &first);

  // A unified buffer in stream mode holding three separate chunks (three nodes).
  std::vector<uint8_t> a = Pattern(5, 1), b = Pattern(3, 6), c = Pattern(7, 9);
  uint8_t nodes[64];
  DqHandle uni = DQUNI_Create(DQUNI_MODE_STREAM, nodes, sizeof nodes);
  ASSERT_NE(uni, nullptr);
  for (std::vector<uint8_t>* piece : {&a, &b, &c}) {
    DqChunk chunk{piece->data(), static_cast<int32_t>(piece->size())};
    DQ_PassChunk(uni, DQ_LANE_DATA, &chunk);
  }

  std::vector<uint8_t> block = Pattern(10);
  DqHandle mem = DQMEM_Create(block.data(), 10);
  ASSERT_NE(mem, nullptr);

  struct Row {
    const char* what;
    DqHandle h;
    int32_t ask;
    std::vector<uint8_t> want;
  };
  const std::vector<Row> rows = {
      {"ring, across its end", ring, 20, Pattern(20)},
      {"ring, the part before its end", ring, 12, Pattern(12)},
      {"ring, more than it holds", ring, 100, Pattern(20)},
      {"unified, across nodes", uni, 10, Pattern(10)},
      {"unified, more than it holds", uni, 40, Pattern(15)},
      {"memory, more than the block", mem, 11, Pattern(10)},
      {"memory, nothing asked", mem, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int32_t before = DQ_LaneBytes(row.h, DQ_LANE_DATA);
    const std::vector<uint8_t> lane = TakeAllAndPutBack(row.h, DQ_LANE_DATA);
    std::vector<uint8_t> out(static_cast<size_t>(row.ask) + 4, 0xEE);
    const int32_t got = DQ_PeekBytes(row.h, DQ_LANE_DATA, out.data(), row.ask);
    ASSERT_EQ(got, static_cast<int32_t>(row.want.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got), row.want);
    EXPECT_EQ(out[static_cast<size_t>(got)], 0xEE);  // nothing written past what was there
    EXPECT_EQ(DQ_LaneBytes(row.h, DQ_LANE_DATA), before);
    EXPECT_EQ(TakeAllAndPutBack(row.h, DQ_LANE_DATA), lane);
  }

  // An empty lane, a wrong lane (the buffer's error function) and a bad handle (reported
  // as a take would be) give nothing.
  std::vector<int32_t> codes;
  DQ_SetErrHandler(ring, RecordCode, &codes);
  uint8_t out[4] = {};
  EXPECT_EQ(DQ_PeekBytes(ring, DQ_LANE_FREE + 2, out, 4), 0);
  EXPECT_EQ(codes, (std::vector<int32_t>{DQ_ERR_LANE}));
  DQ_Clear(ring);
  EXPECT_EQ(DQ_PeekBytes(ring, DQ_LANE_DATA, out, 4), 0);
  EXPECT_TRUE(log.texts().empty());
  EXPECT_EQ(DQ_PeekBytes(nullptr, DQ_LANE_DATA, out, 4), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"E2004090211 : NULL pointer is passed."}));

  DQ_Destroy(mem);
  DQ_Destroy(uni);
  DQ_Destroy(ring);
  DQMEM_Finish();
  DQUNI_Finish();
  DQRBF_Finish();
}

}  // namespace
