/*
 * Exercises a table of callback servers, addressed by a type from 0 to 7 and a slot from 0 to 5.
 * The fixture starts the library and empties the table around each test, since slots keep their
 * servers across a finish. Tests register servers whose results are known bits, run a pass over
 * one type or over the types of a mode, and compare the ORed result, the order of calls and the
 * reported messages. The later tests cover the replaceable test-and-set and lock hooks, and the
 * per-type lock that a pass holds while its servers run.
 */
#include "runtime/hob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/message_log.h"

namespace {

// Servers that return their object's value.
int32_t ReturnValue(void* obj) { return *static_cast<int32_t*>(obj); }

// Distinct single bits, so the OR of a pass tells which servers ran.
int32_t kOne = 1;
int32_t kTwo = 2;
int32_t kFour = 4;

// Slots outlive the start count, so every test starts from an empty table.
class Hob : public ::testing::Test {
 protected:
  void SetUp() override {
    HOB_Init();
    ClearSlots();
  }
  // The framework thread count is not restored here; a test that changes it must set it back
  // itself.
  void TearDown() override {
    ClearSlots();
    HOB_SetExecMode(HOB_EXECMODE_AUTO);
    HOB_Finish();
  }
  static void ClearSlots() {
    for (int32_t type = 0; type < HOB_SVTYPE_NUM; ++type) {
      for (int32_t id = 0; id < HOB_SVR_NUM; ++id) HOB_DelCbSvr(type, id);
    }
  }
};

TEST_F(Hob, SeventhRegistrationFailsAndAFreedSlotIsReused) {
  qeltest::MessageLog log;
  // Registration takes the lowest free slot and returns its number, so six calls give 0 to 5 and
  // fill the type.
  for (int32_t i = 0; i < HOB_SVR_NUM; ++i) EXPECT_EQ(HOB_SetCbSvr(4, ReturnValue, &kOne, "s"), i);
  EXPECT_EQ(HOB_SetCbSvr(4, ReturnValue, &kOne, "s"), -1);
  // Slot 3 is now the only free one, so the next registration has to land there.
  HOB_DelCbSvr(4, 3);
  EXPECT_EQ(HOB_GetSvrName(4, 3), nullptr);
  EXPECT_EQ(HOB_SetCbSvr(4, ReturnValue, &kOne, "again"), 3);
  EXPECT_STREQ(HOB_GetSvrName(4, 3), "again");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"1051001:HOB_SetCbSvr:too many server function"});
}

TEST_F(Hob, NullNameIsRecordedAsUnknown) {
  EXPECT_EQ(HOB_SetCbSvr(2, ReturnValue, &kOne, nullptr), 0);
  EXPECT_EQ(HOB_SetCbSvr(2, ReturnValue, &kOne, "vokt_exec_tsvr"), 1);
  // Registration into a chosen slot must replace a null name in the same way as registration into
  // a free one.
  HOB_SetCbSvrId(2, 5, ReturnValue, &kOne, nullptr);
  EXPECT_STREQ(HOB_GetSvrName(2, 0), "Unknown");
  EXPECT_STREQ(HOB_GetSvrName(2, 1), "vokt_exec_tsvr");
  EXPECT_STREQ(HOB_GetSvrName(2, 5), "Unknown");
}

TEST_F(Hob, OverwriteIsReportedAndTheNewServerRuns) {
  qeltest::MessageLog log;
  HOB_SetCbSvrId(5, 2, ReturnValue, &kOne, "old");
  HOB_SetCbSvrId(5, 2, ReturnValue, &kFour, "new");
  // The old server gave 1; a result of 4 instead of 1 | 4 = 5 shows that it was replaced, not kept
  // alongside.
  EXPECT_EQ(HOB_ExecSvr(5), 4);
  EXPECT_STREQ(HOB_GetSvrName(5, 2), "new");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"2100801:HOB_SetCbSvrId:over write callback function."});
}

TEST_F(Hob, PassReturnsTheOrOfItsServers) {
  EXPECT_EQ(HOB_ExecSvr(3), 0);
  HOB_SetCbSvrId(3, 0, ReturnValue, &kOne, "a");
  HOB_SetCbSvrId(3, 4, ReturnValue, &kTwo, "b");  // empty slots between are skipped
  HOB_SetCbSvrId(3, 5, ReturnValue, &kTwo, "c");  // ORed, not added
  // 1 | 2 | 2 = 3, where a sum would give 5.
  EXPECT_EQ(HOB_ExecSvr(3), 3);
  EXPECT_EQ(HOB_ExecSvr3(), 3);
}

TEST_F(Hob, IllegalArgumentsAreReportedAndChangeNothing) {
  // This server is the witness: after each bad call its name must still be there and type 0 must
  // still return 1. A stray registration of kTwo in type 0 would make that 3.
  HOB_SetCbSvrId(0, 0, ReturnValue, &kOne, "kept");
  struct Row {
    std::function<void()> call;
    const char* message;
  };
  const Row rows[] = {
      {[] { EXPECT_EQ(HOB_SetCbSvr(-1, ReturnValue, &kTwo, "x"), -1); }, "1071205:HOB_SetCbSvrId:illegal svtype"},
      {[] { EXPECT_EQ(HOB_SetCbSvr(8, ReturnValue, &kTwo, "x"), -1); }, "1071205:HOB_SetCbSvrId:illegal svtype"},
      {[] { HOB_SetCbSvrId(0, 6, ReturnValue, &kTwo, "x"); }, "1071201:HOB_SetCbSvrId:illegal id"},
      {[] { HOB_SetCbSvrId(0, -1, ReturnValue, &kTwo, "x"); }, "1071201:HOB_SetCbSvrId:illegal id"},
      {[] { HOB_SetCbSvrId(8, 0, ReturnValue, &kTwo, "x"); }, "1071202:HOB_SetCbSvrId:illegal svtype"},
      {[] { HOB_DelCbSvr(0, 6); }, "1051002:HOB_DelCbSvr:illegal id"},
      {[] { HOB_DelCbSvr(-1, 0); }, "1071206:HOB_SetCbSvrId:illegal svtype"},
      {[] { EXPECT_EQ(HOB_ExecSvr(8), 0); },
       "E2005102101 : hob_enterCriticalSection : Invalid parameter. :Sint32 svtype"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // A fresh log for each row, so the comparison sees the message of that one call only.
    qeltest::MessageLog log;
    row.call();
    EXPECT_EQ(log.texts(), std::vector<std::string>{row.message});
    EXPECT_STREQ(HOB_GetSvrName(0, 0), "kept");
    EXPECT_EQ(HOB_ExecSvr(0), 1);
  }
}

std::vector<int32_t> g_ran;  // the types run, in order
int32_t RecordType(void* obj) {
  // The object pointer carries the type number itself and is never dereferenced.
  g_ran.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(obj)));
  return 1;
}

TEST_F(Hob, ExecAllRunsTheTypesOfItsMode) {
  for (intptr_t type = 0; type < HOB_SVTYPE_NUM; ++type) {
    HOB_SetCbSvr(static_cast<int32_t>(type), RecordType, reinterpret_cast<void*>(type), nullptr);
  }
  // In automatic mode the thread count decides: with 0 all types run, with 1 only type 5, as in
  // the main mode. An unknown mode such as 9 runs nothing.
  struct Row {
    int32_t mode;
    int32_t frameworkThreads;
    std::vector<int32_t> types;
  };
  const Row rows[] = {
      {HOB_EXECMODE_ALL, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {HOB_EXECMODE_MAIN, 0, {5}},
      {HOB_EXECMODE_IDLE, 0, {6, 7}},
      {9, 0, {}},
      {HOB_EXECMODE_AUTO, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {HOB_EXECMODE_AUTO, 1, {5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << " threads " << row.frameworkThreads);
    HOB_SetExecMode(row.mode);
    HOB_SetFrameworkThreads(row.frameworkThreads);
    g_ran.clear();
    // Each server returns 1, yet the result is 0: unlike a pass of one type, this call does not
    // hand back the OR.
    EXPECT_EQ(HOB_ExecAll(), 0);
    EXPECT_EQ(g_ran, row.types);
  }
  // A count left at 1 would limit automatic mode to type 5 in later tests.
  HOB_SetFrameworkThreads(0);
}

TEST_F(Hob, RegistrationsSurviveTheLastFinishButModeAndHooksDoNot) {
  HOB_SetCbSvrId(6, 1, ReturnValue, &kTwo, "idle");
  HOB_SetExecMode(HOB_EXECMODE_IDLE);
  ASSERT_EQ(HOB_SetTasFunc([](int32_t*) { return int32_t{0}; }), 1);
  HOB_Finish();  // the fixture's start: the count is 0 now
  // Also restores the start that the fixture's teardown will finish.
  HOB_Init();
  EXPECT_STREQ(HOB_GetSvrName(6, 1), "idle");
  EXPECT_EQ(HOB_ExecSvr(6), 2);
  g_ran.clear();
  // The null object records as type 0. Had the idle mode survived, only types 6 and 7 would run
  // and g_ran would stay empty.
  HOB_SetCbSvr(0, RecordType, nullptr, nullptr);
  HOB_ExecAll();  // mode back to automatic: all types
  EXPECT_EQ(g_ran, std::vector<int32_t>{0});
  // A second hook is refused with 0 while one is set, so 1 proves that the finish cleared the
  // first.
  EXPECT_EQ(HOB_SetTasFunc([](int32_t*) { return int32_t{0}; }), 1);  // the old hook is gone
}

TEST_F(Hob, PassBeforeStartIsReportedAndStillRuns) {
  HOB_SetCbSvrId(1, 0, ReturnValue, &kFour, "x");
  HOB_Finish();
  qeltest::MessageLog log;
  EXPECT_EQ(HOB_ExecSvr(1), 4);
  const std::vector<std::string> expected = {
      "E2006022405 : The function has been executed before initialization (or after finalization).",
      "E2006022406 : The function has been executed before initialization (or after finalization)."};
  EXPECT_EQ(log.texts(), expected);
  // Balances the early finish above, so that teardown again has a start to end.
  HOB_Init();
}

// A server that, in its pass, registers a server into a later slot of its own type.
int32_t RegisterLater(void*) {
  HOB_SetCbSvrId(7, 3, ReturnValue, &kFour, "later");
  return 1;
}

// The pass reads slot 3 only after slot 0 has run, so the new server joins in: 1 | 4 = 5. The
// registration comes from the thread that already holds the type's lock, so that lock must be
// re-entrant.
TEST_F(Hob, ServerMayRegisterALaterSlotOfItsTypeInTheSamePass) {
  HOB_SetCbSvrId(7, 0, RegisterLater, nullptr, "first");
  EXPECT_EQ(HOB_ExecSvr(7), 5);
}

TEST_F(Hob, TestAndSetWithoutAndWithHook) {
  int32_t flag = 0;
  EXPECT_EQ(HOB_TestAndSet(&flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(HOB_TestAndSet(&flag), 0);

  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static int firstCalls = 0;
  auto first = [](int32_t* f) -> int32_t {
    ++firstCalls;
    return *f == 0 ? (*f = 1, 1) : 0;
  };
  EXPECT_EQ(HOB_SetTasFunc(first), 1);
  EXPECT_EQ(HOB_SetTasFunc([](int32_t*) { return int32_t{7}; }), 0);
  flag = 0;
  // A result of 1, not 7, shows that the refused hook did not displace the first.
  EXPECT_EQ(HOB_TestAndSet(&flag), 1);
  EXPECT_EQ(firstCalls, 1);
}

TEST_F(Hob, GlobalLockHooksWrapRegistrationsAndNest) {
  static std::vector<std::string> calls;
  // The vector is static and would keep its entries if the test ran again in the same process.
  calls.clear();
  HOB_SetLockFunc([](void* obj) { calls.push_back(std::string("lock ") + static_cast<const char*>(obj)); },
                  const_cast<char*>("L"));
  HOB_SetUnlockFunc([](void* obj) { calls.push_back(std::string("unlock ") + static_cast<const char*>(obj)); },
                    const_cast<char*>("U"));
  qeltest::MessageLog log;
  HOB_SetCbSvr(1, ReturnValue, &kOne, nullptr);
  hob_lock();
  hob_lock();
  hob_unlock();
  hob_unlock();
  // The registration accounts for the first pair. Nested locks reach the hook each time, with no
  // counting in between.
  const std::vector<std::string> expected = {"lock L", "unlock U", "lock L", "lock L", "unlock U", "unlock U"};
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(log.texts().empty());
  HOB_SetLockFunc(nullptr, nullptr);
  HOB_SetUnlockFunc(nullptr, nullptr);
}

// A pass holds its type's lock throughout: another thread's registration for that type
// waits for the pass to end.
std::atomic<bool> g_inPass{false};
// Lets the test decide when the blocked pass ends.
std::atomic<bool> g_release{false};
int32_t BlockingServer(void*) {
  g_inPass.store(true);
  while (!g_release.load()) std::this_thread::yield();
  return 1;
}

TEST_F(Hob, RegistrationWaitsForARunningPassOfItsType) {
  HOB_SetCbSvrId(4, 0, BlockingServer, nullptr, "block");
  // Both flags are reset before the thread starts; a leftover true in g_release would let the pass
  // end at once.
  g_inPass.store(false);
  g_release.store(false);
  std::thread pass([] { HOB_ExecSvr(4); });
  while (!g_inPass.load()) std::this_thread::yield();
  std::atomic<bool> registered{false};
  std::thread registrar([&] {
    HOB_SetCbSvr(4, ReturnValue, &kOne, nullptr);
    registered.store(true);
  });
  EXPECT_EQ(HOB_ExecSvr(5), 0);  // other types are not held up
  // Gives the registrar time to reach the lock. A slow start cannot fail the check, because
  // registration cannot finish while the pass runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(registered.load());
  // Must come before the joins, as both threads wait on it.
  g_release.store(true);
  pass.join();
  registrar.join();
  EXPECT_TRUE(registered.load());
}

}  // namespace
