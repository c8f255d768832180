// The stream reader over real files: ranges cut at the file's end, the refill threshold,
// request size and largest read, the end sector with a callback that loops, open
// failures, device faults, stopping, and the two ranges of reader records.
#include <vector>

#include "stream_fixture.h"

namespace {

using filestest::Pattern;
using streamtest::Joint;
using streamtest::kSector;
using streamtest::SameBytes;
using streamtest::StreamTest;
using Fault = streamtest::CountingDevice::Fault;

// Widened before the multiplication, so the product is formed in 64 bits, as the length field of
// the cases below is.
constexpr int64_t kWhole = int64_t{VOKSTMF_WHOLE_FILE} * kSector;

// Each case gets its own joint and reader and drains on each poll step. The counters and the
// delivered bytes must then agree on the same number of sectors.
TEST_F(StreamTest, RangeIsCutAtTheFileEndAndReadToItsEnd) {
  const std::string bytes = Pattern(5 * kSector + 100, 1);  // 6 sectors, the last partial
  WriteFile("six.bin", bytes);
  int archive = 0;  // directory information: the size comes from seeking to the end
  struct Case {
    int32_t first;
    int64_t length;
    void* dirInfo;
    int32_t sectors;  // after the open
  };
  // The file has 6 sectors. Start 2 with 100 sectors asked leaves 6 - 2 = 4. A length of 3 sectors
  // and 1 byte rounds up to 4, while 6 sectors and 1 byte stays cut at 6. A start past the end (9)
  // or a zero length gives an empty range, which ends normally and not in error.
  const Case cases[] = {
      {0, kWhole, nullptr, 6},          {1, kWhole, nullptr, 5}, {2, 100 * int64_t{kSector}, nullptr, 4},
      {0, 3 * kSector + 1, nullptr, 4}, {0, 6 * kSector + 1, nullptr, 6},
      {9, kWhole, nullptr, 0},          {4, 0, nullptr, 0},      {3, kWhole, &archive, 3},
      {2, 100 * int64_t{kSector}, &archive, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " length " << c.length << " dir " << c.dirInfo);
    Joint joint(16 * kSector, 64);
    vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
    ASSERT_NE(reader, nullptr);
    vokstmf_BindFile(reader, "six.bin", c.dirInfo, c.first, c.length);
    vokstmf_Start(reader);
    std::string got;
    ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) != VOKSTMF_STAT_READING; },
                      [&] { got += joint.Drain(); }));
    // Picks up data that may have arrived after the last drain inside the poll.
    got += joint.Drain();
    EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_READEND);
    EXPECT_EQ(vokstmf_GetNumSct(reader), c.sectors);
    // The position counts from the range's start, not the file's: the range that starts at sector
    // 1 ends at 5, not 6.
    EXPECT_EQ(vokstmf_GetSct(reader), c.sectors);
    EXPECT_EQ(vokstmf_GetBytesRead(reader), int64_t{c.sectors} * kSector);
    // Start 9 is clamped to the file's 6 sectors. Sectors() pads the partial last sector with
    // zeros, so the reader must deliver that padding too.
    EXPECT_TRUE(SameBytes(got, Sectors(bytes, std::min(c.first, 6), c.sectors)));
    vokstmf_Destroy(reader);
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// The CNT device records the size of each read request, so the test can check how the data was
// asked for as well as how much arrived.
TEST_F(StreamTest, RefillsBelowTheThresholdInRequestsOfTheSetSize) {
  WriteFile("long.bin", Pattern(64 * kSector, 2));
  Joint joint(16 * kSector, 0);
  vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
  vokstmf_BindFile(reader, "CNT:long.bin", nullptr, 0, kWhole);
  // The threshold comes first, then the request size: below 6 sectors of data the reader asks for
  // 4 more. From empty, 0 and 4 are below 6 and 8 is not, so it rests after two requests.
  vokstmf_SetBufSize(reader, 6 * kSector, 4 * kSector);
  vokstmf_Start(reader);
  // The amount of data is stable only when neither an open nor a request is pending, so each wait
  // below checks this as well as the level.
  auto settled = [&] { return vokstmf_IsOpening(reader) == 0 && vokstmf_IsInFlight(reader) == 0; };

  // Nothing drains: 4 + 4 sectors, then the joint holds more than the threshold.
  ASSERT_TRUE(Serve([&] { return settled() && joint.Data() >= 6 * kSector; }));
  // Extra passes with the joint above the threshold, which would show up as a third recorded
  // request.
  for (int i = 0; i < 5; ++i) vokstmf_ExecServer();
  EXPECT_EQ(streamtest::CountingDevice::Requests(), (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(joint.Data(), 8 * kSector);

  // Draining 3 sectors leaves 5, below the threshold: one more request, then rest again.
  joint.Drain(3 * kSector);
  // After the drain 5 sectors are left, so the wait can't succeed until the new request is in: 5 +
  // 4 = 9.
  ASSERT_TRUE(Serve([&] { return settled() && joint.Data() >= 6 * kSector; }));
  EXPECT_EQ(joint.Data(), 9 * kSector);

  // The largest read caps a request below the request size.
  vokstmf_SetMaxRead(reader, 3);
  // With 9 sectors held, the raised threshold of 10 triggers a request. The size asks for 16 and 7
  // sectors are free, but the largest read allows 3, giving 12.
  vokstmf_SetBufSize(reader, 10 * kSector, 16 * kSector);
  ASSERT_TRUE(Serve([&] { return settled() && joint.Data() >= 10 * kSector; }));
  EXPECT_EQ(streamtest::CountingDevice::Requests(), (std::vector<int32_t>{4, 4, 4, 3}));
  EXPECT_EQ(joint.Data(), 12 * kSector);

  // Hold keeps new requests back.
  vokstmf_SetHold(reader, 1);
  // An empty joint is below the threshold, so the hold is the one thing that keeps the reader from
  // asking.
  joint.Drain();
  for (int i = 0; i < 5; ++i) vokstmf_ExecServer();
  EXPECT_EQ(joint.Data(), 0);
  vokstmf_Destroy(reader);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Counts the end sector callbacks, so the callback can tell when to stop looping.
struct LoopState {
  int passes = 0;
};

// Loops back to sector 2 twice, then lets the reader run on to the file's end.
void LoopBack(void* arg, vokstmf_obj* reader) {
  auto* state = static_cast<LoopState*>(arg);
  // Calls 1 and 2 seek back. Call 3 falls through, removes the callback and lifts the end sector
  // with -1.
  if (++state->passes < 3) {
    vokstmf_Seek(reader, 2);
    return;
  }
  vokstmf_SetEosCallback(reader, nullptr, nullptr);
  vokstmf_SetEos(reader, -1);
}

// Nothing drains during the read, so the 32-sector joint must hold the whole result of 5 + 3 + 6 =
// 14 sectors.
TEST_F(StreamTest, EndSectorCallbackMovesThePositionToLoop) {
  const std::string bytes = Pattern(8 * kSector, 3);
  WriteFile("loop.bin", bytes);
  Joint joint(32 * kSector, 64);
  vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
  LoopState state;
  vokstmf_BindFile(reader, "loop.bin", nullptr, 0, 8 * kSector);
  vokstmf_SetEos(reader, 5);
  vokstmf_SetEosCallback(reader, &LoopBack, &state);
  vokstmf_Start(reader);
  ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) != VOKSTMF_STAT_READING; }));
  EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_READEND);
  EXPECT_EQ(state.passes, 3);
  // Sectors 0 to 4, then 2 to 4 after the first seek. The second seek reads 2 to 4 again and, with
  // the end lifted, runs on through 7 without a break.
  EXPECT_TRUE(
      SameBytes(joint.Drain(), Sectors(bytes, 0, 5) + Sectors(bytes, 2, 3) + Sectors(bytes, 2, 6)));
  vokstmf_Destroy(reader);
}

// Without a callback, the end sector is a pause and not an end: the reader keeps its reading state
// until the end sector moves or the file runs out.
TEST_F(StreamTest, StopsAtTheEndSectorUntilItMoves) {
  const std::string bytes = Pattern(40 * kSector, 4);
  WriteFile("head.bin", bytes);
  Joint joint(64 * kSector, 0);
  vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
  vokstmf_BindFile(reader, "head.bin", nullptr, 0, kWhole);
  vokstmf_SetEos(reader, 25);
  vokstmf_Start(reader);
  // The joint has room for all 40 sectors, so it is the end sector that stops the data at 25, not
  // a lack of room.
  ASSERT_TRUE(Serve([&] { return joint.Data() == 25 * kSector; }));
  for (int i = 0; i < 5; ++i) vokstmf_ExecServer();
  EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_READING);
  EXPECT_EQ(joint.Data(), 25 * kSector);
  vokstmf_SetEos(reader, 0x7FFFFFFF);
  ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) == VOKSTMF_STAT_READEND; }));
  EXPECT_TRUE(SameBytes(joint.Drain(), bytes));
  vokstmf_Destroy(reader);
}

TEST_F(StreamTest, ByteLimitEndsTheRead) {
  const std::string bytes = Pattern(20 * kSector, 5);
  WriteFile("limit.bin", bytes);
  Joint joint(32 * kSector, 0);
  vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
  vokstmf_BindFile(reader, "limit.bin", nullptr, 3, kWhole);
  vokstmf_SetMaxRead(reader, 4);
  // The limit counts sectors from the range's start: 7 from file sector 3 means sectors 3 to 9.
  // Since 7 is not a multiple of the largest read of 4, some request has to be shorter.
  vokstmf_StartLimit(reader, 7);
  ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) != VOKSTMF_STAT_READING; }));
  EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_READEND);
  EXPECT_TRUE(SameBytes(joint.Drain(), Sectors(bytes, 3, 7)));
  vokstmf_Destroy(reader);
}

// Both kinds of failure must end in the same error state, with the messages in the listed order
// and no room taken from the joint.
TEST_F(StreamTest, OpenFailureIsReportedAndEndsInError) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The device takes the open and fails it later.
      {"missing.vok",
       {"E2005060810 : Can not open file (" + dir_ + "missing.vok).",
        "E05072801 vokstmf_stat_exec: can't open missing.vok"}},
      // The device table refuses the open at once.
      {"", {"nuFoOpen #1:illegal file name", "E02110501 vokstmf_stat_exec: can't open "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing across cases, and the comparison below is with the whole log.
    ClearMessages();
    Joint joint(16 * kSector, 0);
    vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
    vokstmf_BindFile(reader, c.name, nullptr, 0, kWhole);
    vokstmf_Start(reader);
    ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) != VOKSTMF_STAT_READING; }));
    EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_ERROR);
    EXPECT_EQ(vokstmf_IsOpening(reader), 0);
    EXPECT_EQ(Messages(), c.expected);
    EXPECT_EQ(joint.Free(), 16 * kSector);
    vokstmf_Destroy(reader);
  }
}

// Covers a read request refused at once and one accepted that later reports an error. In both, the
// room taken for the read must go back to the free lane and no data may appear.
TEST_F(StreamTest, DeviceFaultsReturnTheChunkUntouched) {
  WriteFile("fault.bin", Pattern(8 * kSector, 6));
  for (Fault fault : {Fault::kRefuse, Fault::kFailLater}) {
    SCOPED_TRACE(static_cast<int>(fault));
    Joint joint(16 * kSector, 64);
    vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
    vokstmf_BindFile(reader, "CNT:fault.bin", nullptr, 0, kWhole);
    // The hold lets the open finish before any read is asked for. An armed fault changes the
    // status of any handle on the CNT device, so arming it earlier could disturb the open.
    vokstmf_SetHold(reader, 1);
    vokstmf_Start(reader);
    ASSERT_TRUE(Serve([&] { return vokstmf_IsOpening(reader) == 0; }));
    // Also clears the recorded requests, so the count below starts here.
    streamtest::CountingDevice::Reset(fault);
    vokstmf_SetHold(reader, 0);
    ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) != VOKSTMF_STAT_READING; }));
    EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_ERROR);
    EXPECT_EQ(streamtest::CountingDevice::Requests().size(), 1u);  // never asked again
    EXPECT_EQ(joint.Data(), 0);
    EXPECT_EQ(joint.Free(), 16 * kSector);
    EXPECT_EQ(vokstmf_IsInFlight(reader), 0);
    // The fault is shared by the whole process, so it is cleared before the next case opens its
    // file.
    streamtest::CountingDevice::Reset();
    vokstmf_Destroy(reader);
  }
}

TEST_F(StreamTest, StopWaitsForTheRequestAndAStartDropsAStaleOne) {
  const std::string first = Pattern(40 * kSector, 7);
  const std::string second = Pattern(6 * kSector, 8);
  WriteFile("first.bin", first);
  WriteFile("second.bin", second);
  Joint joint(64 * kSector, 0);
  vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);

  // Stop with a request out: still reading until it is in, then stopped.
  vokstmf_BindFile(reader, "first.bin", nullptr, 0, kWhole);
  // Bounds the one request that is out when the stop comes, which fixes the expected data at 8
  // sectors.
  vokstmf_SetMaxRead(reader, 8);
  vokstmf_Start(reader);
  ASSERT_TRUE(Serve([&] { return vokstmf_IsInFlight(reader) != 0; }));
  // The test makes no server call between this and the checks, so the request must be in by the
  // time the wait returns.
  vokstmf_StopWait(reader);
  EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_STOP);
  EXPECT_EQ(vokstmf_IsInFlight(reader), 0);
  EXPECT_TRUE(SameBytes(joint.Drain(), Sectors(first, 0, 8)));  // the request's bytes, nothing more

  // A new file started while the old request is out: only the new file's bytes arrive.
  vokstmf_Start(reader);
  ASSERT_TRUE(Serve([&] { return vokstmf_IsInFlight(reader) != 0; }));
  // Unlike the wait above, this may return with the request still out, so the release, bind and
  // start below can overtake it.
  vokstmf_Stop(reader);
  vokstmf_Release(reader);
  vokstmf_BindFile(reader, "second.bin", nullptr, 0, kWhole);
  vokstmf_Seek(reader, 0);
  vokstmf_Start(reader);
  ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(reader) != VOKSTMF_STAT_READING; }));
  EXPECT_EQ(vokstmf_GetStat(reader), VOKSTMF_STAT_READEND);
  EXPECT_TRUE(SameBytes(joint.Drain(), second));
  // All the room is back after the drain, including what the dropped request had taken.
  EXPECT_EQ(joint.Free(), 64 * kSector);
  vokstmf_Destroy(reader);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Passed to the callback: the reader it should stop, and how often it ran.
struct Nested {
  vokstmf_obj* other = nullptr;
  int calls = 0;
};

// Waits and server calls from inside the reader pass must return, not nest or hang.
void WaitInsideThePass(void* arg, vokstmf_obj*) {
  auto* nested = static_cast<Nested*>(arg);
  ++nested->calls;
  vokt_exec_fssvr(nullptr);
  vokstmf_ExecServer();
  vokstmf_StopWait(nested->other);  // its request can only come home in a later pass
}

// One reader's callback tries to wait for another reader whose request cannot finish yet. The
// callback must return, and the stop must take effect in a later pass.
TEST_F(StreamTest, WaitsInsideThePassReturnAndTheStopFollows) {
  WriteFile("nest.bin", Pattern(10 * kSector, 9));
  WriteFile("other.bin", Pattern(40 * kSector, 10));
  Joint joint(16 * kSector, 0), otherJoint(16 * kSector, 0);
  vokstmf_obj* reader = vokstmf_Create(joint.get(), 0);
  vokstmf_obj* other = vokstmf_Create(otherJoint.get(), 0);
  Nested nested{other};

  // The other reader's request stays out until the test lets it finish.
  vokstmf_BindFile(other, "CNT:other.bin", nullptr, 0, kWhole);
  vokstmf_SetHold(other, 1);
  vokstmf_Start(other);
  ASSERT_TRUE(Serve([&] { return vokstmf_IsOpening(other) == 0; }));
  // Requests are now accepted but never forwarded, and their status stays at transferring, which
  // keeps this one out for as long as the test needs.
  streamtest::CountingDevice::Reset(Fault::kHang);
  vokstmf_SetHold(other, 0);
  ASSERT_TRUE(Serve([&] { return vokstmf_IsInFlight(other) != 0; }));

  // Opened without the CNT prefix, so the hang does not touch this reader and it can reach its end
  // sector.
  vokstmf_BindFile(reader, "nest.bin", nullptr, 0, kWhole);
  vokstmf_SetEos(reader, 4);
  vokstmf_SetEosCallback(reader, &WaitInsideThePass, &nested);
  vokstmf_Start(reader);
  ASSERT_TRUE(Serve([&] { return nested.calls > 0; }));
  // The callback itself calls the server, so a count of one shows that those inner calls did not
  // enter it again.
  EXPECT_EQ(nested.calls, 1);
  EXPECT_EQ(joint.Data(), 4 * kSector);
  EXPECT_EQ(vokstmf_GetStat(other), VOKSTMF_STAT_READING);  // stopping once it is in

  // The request now reports completion although its buffer was never written, so only the state is
  // checked afterwards, not the data.
  streamtest::CountingDevice::Reset(Fault::kDoneUntouched);
  ASSERT_TRUE(Serve([&] { return vokstmf_GetStat(other) == VOKSTMF_STAT_STOP; }));
  EXPECT_EQ(vokstmf_IsInFlight(other), 0);
  streamtest::CountingDevice::Reset();
  vokstmf_Destroy(other);
  vokstmf_Destroy(reader);
}

// Records come from 48 lower and 32 upper places, chosen by mode: 0 and 255 take a lower one, 256
// and 1000 an upper one. A full range does not borrow from the other.
TEST_F(StreamTest, ReadersComeFromTwoRangesByMode) {
  Joint joint(4 * kSector, 0);
  std::vector<vokstmf_obj*> lower, upper;
  for (int i = 0; i < 48; ++i) lower.push_back(vokstmf_Create(joint.get(), 0));
  for (int i = 0; i < 32; ++i) upper.push_back(vokstmf_Create(joint.get(), VOKSTMF_MODE_UPPER));
  for (vokstmf_obj* r : lower) ASSERT_NE(r, nullptr);
  for (vokstmf_obj* r : upper) ASSERT_NE(r, nullptr);
  EXPECT_LT(lower.back(), upper.front());
  EXPECT_EQ(vokstmf_Create(joint.get(), 255), nullptr);  // the 49th ordinary reader
  EXPECT_EQ(vokstmf_Create(joint.get(), 1000), nullptr);  // the 81st reader
  vokstmf_Destroy(upper[5]);
  // The freed place is in the upper range, so an ordinary reader is still refused.
  EXPECT_EQ(vokstmf_Create(joint.get(), 0), nullptr);
  // The single free upper record is handed out again, so upper[5] is valid once more and the loop
  // below destroys it like the others.
  EXPECT_EQ(vokstmf_Create(joint.get(), 256), upper[5]);
  for (vokstmf_obj* r : lower) vokstmf_Destroy(r);
  for (vokstmf_obj* r : upper) vokstmf_Destroy(r);
  // A destroyed or foreign reader is refused quietly.
  EXPECT_EQ(vokstmf_GetStat(lower[0]), -1);
  // The address of a plain int stands for a pointer that is not a reader record.
  int foreign = 0;
  EXPECT_EQ(vokstmf_GetStat(reinterpret_cast<vokstmf_obj*>(&foreign)), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace
