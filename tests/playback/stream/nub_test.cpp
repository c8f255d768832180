// The sequencer over real files: queued files arrive in the joint as one gapless stream,
// a looped entry repeats for ever, the queue's limit, parameter faults and a name changed
// after it was queued.
#include <cstring>
#include <vector>

#include "stream_fixture.h"

namespace {

using filestest::Pattern;
using streamtest::Joint;
using streamtest::kSector;
using streamtest::SameBytes;
using streamtest::StreamTest;

constexpr int32_t kWholeFile = VOKSTMF_WHOLE_FILE;

class NubTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    joint_ = std::make_unique<Joint>(8 * kSector, 64);
    reader_ = vokstmf_Create(joint_->get(), 0);
    nub_ = NUB_Create(joint_->get());
    NUB_SetStmHndl(nub_, reader_);
  }
  void TearDown() override {
    NUB_Destroy(nub_);
    vokstmf_Destroy(reader_);
    joint_.reset();
    StreamTest::TearDown();
  }

  // One tick as the engine's threads would run it: the file-system server, the sequencer,
  // and a consumer that takes an odd amount from the joint.
  void Tick() {
    vokt_exec_fssvr(nullptr);
    NUB_ExecServer();
    received_ += joint_->Drain(3000);
  }

  std::unique_ptr<Joint> joint_;
  vokstmf_obj* reader_ = nullptr;
  nub_obj* nub_ = nullptr;
  std::string received_;
};

TEST_F(NubTest, QueuedFilesArriveAsOneStreamWithoutAGap) {
  const std::string a = Pattern(7 * kSector, 11), b = Pattern(13 * kSector, 12), c = Pattern(5 * kSector, 13);
  WriteFile("a.vok", a);
  WriteFile("b.vok", b);
  WriteFile("sub/c.vok", c);
  const std::string all = a + b.substr(2 * kSector, 9 * kSector) + c;

  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_STOP);
  NUB_Start(nub_);
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_IDLE);
  EXPECT_EQ(NUB_EntryFname(nub_, "a.vok", nullptr, 0, kWholeFile), 1);
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_RUN);
  EXPECT_EQ(NUB_EntryFname(nub_, "b.vok", nullptr, 2, 9), 2);
  EXPECT_EQ(NUB_EntryFname(nub_, "sub/c.vok", nullptr, 0, kWholeFile), 3);
  ASSERT_TRUE(PollUntil([&] { Tick(); }, [&] { return received_.size() >= all.size() && NUB_GetStat(nub_) == NUB_STAT_IDLE; }));
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_TRUE(SameBytes(received_, all));
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_IDLE);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(NubTest, LoopedEntryRepeatsWithRisingIdentifiers) {
  const std::string a = Pattern(3 * kSector, 14);
  WriteFile("loop.vok", a);
  NUB_SetLpFlg(nub_, 1);
  EXPECT_EQ(NUB_EntryFname(nub_, "loop.vok", nullptr, 0, kWholeFile), 1);
  NUB_Start(nub_);
  constexpr size_t kCopies = 6;
  ASSERT_TRUE(PollUntil([&] { Tick(); }, [&] { return received_.size() >= kCopies * a.size(); }));
  std::string expected;
  while (expected.size() < received_.size()) expected += a;
  EXPECT_TRUE(SameBytes(received_, expected.substr(0, received_.size())));
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_RUN);

  // Each finished copy was queued again as a new entry: the next identifier is past them.
  const size_t copies = received_.size() / a.size();
  EXPECT_GE(NUB_EntryFname(nub_, "loop.vok", nullptr, 0, kWholeFile), static_cast<int32_t>(copies + 1));

  NUB_Stop(nub_);
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_STOP);
  EXPECT_EQ(vokstmf_IsInFlight(reader_), 0);
  EXPECT_NE(vokstmf_GetStat(reader_), VOKSTMF_STAT_READING);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(NubTest, SeventeenthEntryIsRefused) {
  for (int32_t i = 1; i <= NUB_QUEUE_NUM; ++i) EXPECT_EQ(NUB_EntryFname(nub_, "x.vok", nullptr, 0, 1), i);
  EXPECT_EQ(NUB_EntryFname(nub_, "x.vok", nullptr, 0, 1), -1);
  // Stopping empties the queue; numbering goes on.
  NUB_Start(nub_);
  NUB_Stop(nub_);
  EXPECT_EQ(NUB_EntryFname(nub_, "x.vok", nullptr, 0, 1), 17);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(NubTest, ParameterFaultsAreReportedAndChangeNothing) {
  NUB_SetFlowLimit(nub_, 8 * kSector + 1);  // the joint's size is its ring's
  NUB_SetFlowLimit(nub_, -1);
  NUB_SetFlowLimit(nub_, 8 * kSector);  // the whole joint is allowed
  EXPECT_EQ(NUB_Create(nullptr), nullptr);
  EXPECT_EQ(NUB_EntryFname(nullptr, "a.vok", nullptr, 0, 1), -1);
  EXPECT_EQ(NUB_EntryFname(nub_, nullptr, nullptr, 0, 1), -1);
  NUB_Start(nullptr);
  NUB_Stop(nullptr);
  EXPECT_EQ(NUB_GetStat(nullptr), -1);
  NUB_SetFlowLimit(nullptr, 0);
  NUB_SetLpFlg(nullptr, 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "E2005012820: Illigal parameter min_val=16385\n",
                            "E2005012820: Illigal parameter min_val=-1\n",
                            "E2005012801: Illigal parameter=dq (NUB_Create)\n",
                            "E2005012803: Illigal parameter nub=NULL\n",
                            "E2005012804: Illigal parameter fname=(null)\n",
                            "E2005012806: Illigal parameter nub=NULL\n",
                            "E2005012807: Illigal parameter nub=NULL\n",
                            "E2005012809: Illigal parameter nub=NULL\n",
                            "E2005012819: Illigal parameter nub=NULL\n",
                            "E2005012822: Illigal parameter nub=NULL\n",
                        }));
  EXPECT_EQ(NUB_GetStat(nub_), NUB_STAT_STOP);

  // The 64 records: one is the fixture's.
  ClearMessages();
  std::vector<nub_obj*> more;
  for (int i = 1; i < NUB_OBJ_NUM; ++i) more.push_back(NUB_Create(joint_->get()));
  for (nub_obj* n : more) EXPECT_NE(n, nullptr);
  EXPECT_EQ(NUB_Create(joint_->get()), nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E2005012802: Not enough instance (NUB_Create)\n"});
  for (nub_obj* n : more) NUB_Destroy(n);
}

TEST_F(NubTest, FlowLimitIsTheReadersRefillThreshold) {
  WriteFile("long.vok", Pattern(64 * kSector, 15));
  // The joint is 8 sectors and 64 bytes; with a limit of 3 sectors the reader tops it up
  // only once the data has drained below 3 sectors.
  NUB_SetFlowLimit(nub_, 3 * kSector);
  NUB_SetFlowLimit(nub_, 9 * kSector);  // refused: the earlier limit stays
  NUB_EntryFname(nub_, "long.vok", nullptr, 0, kWholeFile);
  NUB_Start(nub_);
  auto serve = [&] {
    vokt_exec_fssvr(nullptr);
    NUB_ExecServer();
  };
  ASSERT_TRUE(PollUntil(serve, [&] { return joint_->Data() == 8 * kSector && vokstmf_IsInFlight(reader_) == 0; }));
  joint_->Drain(5 * kSector);  // 3 sectors left: not below the limit
  for (int i = 0; i < 5; ++i) serve();
  EXPECT_EQ(joint_->Data(), 3 * kSector);
  joint_->Drain(1);
  ASSERT_TRUE(PollUntil(serve, [&] { return joint_->Data() > 3 * kSector && vokstmf_IsInFlight(reader_) == 0; }));
  EXPECT_EQ(Messages(), std::vector<std::string>{"E2005012820: Illigal parameter min_val=18432\n"});
}

TEST_F(NubTest, ChangedNameIsReportedEveryTickUntilRestored) {
  const std::string a = Pattern(2 * kSector, 16);
  WriteFile("abc.vok", a);
  char name[] = "abc.vok";
  NUB_EntryFname(nub_, name, nullptr, 0, kWholeFile);
  NUB_Start(nub_);
  name[0] = 'x';
  NUB_ExecServer();
  NUB_ExecServer();
  const std::string changed = "E0013: 'xbc.vok' is different from entry file name.(NUB_ExecServer)\n";
  EXPECT_EQ(Messages(), (std::vector<std::string>{changed, changed}));
  EXPECT_EQ(vokstmf_GetStat(reader_), VOKSTMF_STAT_STOP);

  name[0] = 'a';
  ASSERT_TRUE(PollUntil([&] { Tick(); }, [&] { return NUB_GetStat(nub_) == NUB_STAT_IDLE; }));
  received_ += joint_->Drain();
  EXPECT_TRUE(SameBytes(received_, a));
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(NubTest, ReaderErrorStopsTheSequence) {
  NUB_EntryFname(nub_, "missing.vok", nullptr, 0, kWholeFile);
  NUB_Start(nub_);
  ASSERT_TRUE(PollUntil([&] { Tick(); }, [&] { return NUB_GetStat(nub_) == NUB_STAT_ERROR; }));
  EXPECT_EQ(vokstmf_GetStat(reader_), VOKSTMF_STAT_ERROR);
  // Without a reader the sequencer can only say so.
  ClearMessages();
  nub_obj* lonely = NUB_Create(joint_->get());
  NUB_EntryFname(lonely, "missing.vok", nullptr, 0, 1);
  NUB_Start(lonely);
  NUB_ExecServer();
  NUB_ExecServer();
  EXPECT_EQ(Messages(), std::vector<std::string>{"E0007: nub->fp=NULL\n"});
  NUB_Destroy(lonely);
}

}  // namespace
