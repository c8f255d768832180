// The archive reader as the engine runs it: a file-system thread runs the server while the
// test thread loads, reads with several handles at once, stops reads and closes handles
// whose open may still be on its way.
#include <atomic>

#include "platform/clock.h"
#include "platform/thread.h"
#include "playback/vokf/vokf_fixture.h"

namespace {

using vokftest::InsideFile;
using vokftest::Padded;
using vokftest::VokfTest;

constexpr int32_t kSector = VOKF_SECTOR;

class ThreadedVokfTest : public VokfTest {
 protected:
  void StartFileThread() { ASSERT_TRUE(fileThread_.Start(&ThreadedVokfTest::FileLoop, this)); }
  void TearDown() override {
    stop_.store(true);
    fileThread_.Join();
    VokfTest::TearDown();
  }

  static void FileLoop(void* arg) {
    auto* self = static_cast<ThreadedVokfTest*>(arg);
    while (!self->stop_.load()) {
      vokt_exec_fssvr(nullptr);
      qel::PlatSleepMs(1);
    }
  }

  // Polls without serving: the file-system thread does the work.
  template <typename Done>
  static bool WaitFor(Done done) {
    return PollUntil([] {}, done);
  }

  qel::PlatThread fileThread_;
  std::atomic<bool> stop_{false};
};

TEST_F(ThreadedVokfTest, LoadsAndReadsWhileTheFileThreadServes) {
  std::vector<InsideFile> files;
  for (uint32_t slot = 0; slot < 40; ++slot) files.push_back({slot, slot * 611u % 9000u + 1});
  const auto contents = Link("t.kob", files);
  StartFileThread();

  auto ptinfo = std::vector<uint8_t>(VOKF_CALC_PTINFO_SIZE(40));
  ASSERT_EQ(VOKF_LoadPartitionNw(0, "t.kob", nullptr, ptinfo.data()), 0);
  int32_t state = VOKF_PT_LOADING;
  ASSERT_TRUE(WaitFor([&] { return (state = VOKF_GetPtStat(0)) != VOKF_PT_LOADING; }));
  ASSERT_EQ(state, VOKF_PT_LOADED);

  // Eight handles read at once, in rounds over all forty files.
  constexpr int kAtOnce = 8;
  for (uint32_t base = 0; base < 40; base += kAtOnce) {
    VokfHandle* handles[kAtOnce];
    std::vector<uint8_t> buffers[kAtOnce];
    for (int k = 0; k < kAtOnce; ++k) {
      handles[k] = VOKF_Open(0, static_cast<int32_t>(base + k));
      ASSERT_NE(handles[k], nullptr);
      buffers[k].assign(Padded(contents[base + k]).size(), 0xEE);
      ASSERT_EQ(VOKF_ReadNw32(handles[k], static_cast<int32_t>(buffers[k].size() / kSector), buffers[k].data()),
                static_cast<int32_t>(buffers[k].size() / kSector));
    }
    for (int k = 0; k < kAtOnce; ++k) {
      SCOPED_TRACE(base + k);
      int32_t stat = VOKF_STAT_READING;
      ASSERT_TRUE(WaitFor([&] { return (stat = VOKF_GetStat(handles[k])) != VOKF_STAT_READING; }));
      EXPECT_EQ(stat, VOKF_STAT_READEND);
      EXPECT_EQ(buffers[k], Padded(contents[base + k]));
      VOKF_Close(handles[k]);
    }
  }

  // A stop in the middle of a read leaves the position where the last completed read
  // ended, and the next read starts there again.
  VokfHandle* h = VOKF_Open(0, 39);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buffer(Padded(contents[39]).size());
  const int32_t sectors = static_cast<int32_t>(buffer.size() / kSector);
  ASSERT_EQ(VOKF_ReadNw32(h, 1, buffer.data()), 1);
  ASSERT_TRUE(WaitFor([&] { return VOKF_GetStat(h) == VOKF_STAT_READEND; }));
  ASSERT_EQ(VOKF_ReadNw32(h, sectors, buffer.data() + kSector), sectors - 1);
  // The read may have ended before the stop arrives; either way the position is whole.
  const int32_t position = VOKF_Stop(h);
  EXPECT_EQ(VOKF_GetStat(h), VOKF_STAT_STOP);
  ASSERT_TRUE(position == 1 || position == sectors) << position;
  if (position == 1) {
    ASSERT_EQ(VOKF_ReadNw32(h, sectors, buffer.data() + kSector), sectors - 1);
    ASSERT_TRUE(WaitFor([&] { return VOKF_GetStat(h) == VOKF_STAT_READEND; }));
  }
  EXPECT_EQ(buffer, Padded(contents[39]));
  EXPECT_EQ(VOKF_Stop(h), sectors);
  VOKF_Close(h);

  // Handles closed at once, their opens still on the way or just done.
  for (int round = 0; round < 20; ++round) {
    VokfHandle* quick = VOKF_Open(0, round);
    ASSERT_NE(quick, nullptr);
    if (round % 2 == 1) {
      std::vector<uint8_t> scratch(16 * kSector);
      VOKF_ReadNw32(quick, 16, scratch.data());
      VOKF_Close(quick);  // stops the read before the buffer goes
    } else {
      VOKF_Close(quick);
    }
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace
