// The sequencer as the engine runs it: a file-system thread and a tick thread at about
// 60 Hz, while the test thread consumes the joint and controls the sequencer. The servers
// run either on two threads of the test's own or on the framework's threads, registered
// as server types 4 and 2.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "playback/vokpc.h"
#include "runtime/hob.h"
#include "stream_fixture.h"

namespace {

using filestest::Pattern;
using streamtest::Joint;
using streamtest::kSector;
using streamtest::SameBytes;
using streamtest::StreamTest;

constexpr int32_t kWholeFile = VOKSTMF_WHOLE_FILE;
constexpr int32_t kTickMs = 16;

enum class Runner { kOwnThreads, kFramework };

class ThreadedNubTest : public StreamTest, public ::testing::WithParamInterface<Runner> {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    joint_ = std::make_unique<Joint>(16 * kSector, 64);
    reader_ = vokstmf_Create(joint_->get(), 0);
    nub_ = NUB_Create(joint_->get());
    NUB_SetStmHndl(nub_, reader_);
    if (GetParam() == Runner::kFramework) {
      HOB_Init();  // keeps the server table's locks for the registrations
      fileSlot_ = HOB_SetCbSvr(4, &vokt_exec_fssvr, nullptr, "fssvr");
      tickSlot_ = HOB_SetCbSvr(2, &TickServer, nullptr, "nub");
      ASSERT_GE(fileSlot_, 0);
      ASSERT_GE(tickSlot_, 0);
      ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
    } else {
      ASSERT_TRUE(fileThread_.Start(&ThreadedNubTest::FileLoop, this));
      ASSERT_TRUE(tickThread_.Start(&ThreadedNubTest::TickLoop, this));
    }
  }
  void TearDown() override {
    if (GetParam() == Runner::kFramework) {
      VOKPC_Shutdown();
      if (fileSlot_ >= 0) HOB_DelCbSvr(4, fileSlot_);
      if (tickSlot_ >= 0) HOB_DelCbSvr(2, tickSlot_);
      HOB_Finish();
    } else {
      stop_.store(true);
      fileThread_.Join();
      tickThread_.Join();
    }
    NUB_Destroy(nub_);
    vokstmf_Destroy(reader_);
    joint_.reset();
    StreamTest::TearDown();
  }

  // The sequencer's part of the engine's tick server.
  static int32_t TickServer(void*) {
    NUB_ExecServer();
    return 0;
  }
  // The bodies of the file-system server type and the tick's sequencer step.
  static void FileLoop(void* arg) {
    auto* self = static_cast<ThreadedNubTest*>(arg);
    while (!self->stop_.load()) {
      vokt_exec_fssvr(nullptr);
      qel::PlatSleepMs(kTickMs);
    }
  }
  static void TickLoop(void* arg) {
    auto* self = static_cast<ThreadedNubTest*>(arg);
    while (!self->stop_.load()) {
      TickServer(nullptr);
      qel::PlatSleepMs(kTickMs);
    }
  }

  // Consumes the joint as a decoder would until `done`; false after 20 seconds.
  template <typename Done>
  bool Consume(Done done) {
    const int64_t deadline = qel::PlatClockNow() + 20 * qel::kPlatClockFrequency;
    while (qel::PlatClockNow() < deadline) {
      received_ += joint_->Drain(5000);
      if (done()) return true;
      qel::PlatSleepMs(2);
    }
    return false;
  }

  std::unique_ptr<Joint> joint_;
  vokstmf_obj* reader_ = nullptr;
  nub_obj* nub_ = nullptr;
  std::string received_;
  std::atomic<bool> stop_{false};
  qel::PlatThread fileThread_, tickThread_;
  int32_t fileSlot_ = -1, tickSlot_ = -1;
};

TEST_P(ThreadedNubTest, QueuedFilesArriveAsOneStreamWithoutAGap) {
  const std::string a = Pattern(41 * kSector, 21), b = Pattern(30 * kSector, 22), c = Pattern(57 * kSector, 23);
  WriteFile("a.vok", a);
  WriteFile("b.vok", b);
  WriteFile("c.vok", c);
  const std::string all = a + b + c;
  NUB_EntryFname(nub_, "a.vok", nullptr, 0, kWholeFile);
  NUB_EntryFname(nub_, "b.vok", nullptr, 0, kWholeFile);
  NUB_Start(nub_);
  NUB_EntryFname(nub_, "c.vok", nullptr, 0, kWholeFile);  // queued while the first is read
  ASSERT_TRUE(Consume([&] { return received_.size() >= all.size() && NUB_GetStat(nub_) == NUB_STAT_IDLE; }));
  qel::PlatSleepMs(5 * kTickMs);
  received_ += joint_->Drain();
  EXPECT_TRUE(SameBytes(received_, all));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_P(ThreadedNubTest, LoopStopsCleanlyWhileTheServersRun) {
  const std::string a = Pattern(5 * kSector, 24);
  WriteFile("loop.vok", a);
  NUB_SetLpFlg(nub_, 1);
  NUB_EntryFname(nub_, "loop.vok", nullptr, 0, kWholeFile);
  NUB_Start(nub_);
  ASSERT_TRUE(Consume([&] { return received_.size() >= 8 * a.size(); }));
  NUB_Stop(nub_);
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_STOP);
  EXPECT_EQ(vokstmf_IsInFlight(reader_), 0);
  std::string expected;
  while (expected.size() < received_.size()) expected += a;
  EXPECT_TRUE(SameBytes(received_, expected.substr(0, received_.size())));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runners, ThreadedNubTest, ::testing::Values(Runner::kOwnThreads, Runner::kFramework),
                         [](const ::testing::TestParamInfo<Runner>& param) {
                           return param.param == Runner::kFramework ? "Framework" : "OwnThreads";
                         });

}  // namespace
