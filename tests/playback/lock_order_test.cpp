// The engine's locks carry their place in the lock order: a server registered under the
// engine lock takes the server manager's type lock inside it, the one inversion the engine
// must avoid (its Init registers before it locks).
#include <gtest/gtest.h>

#include "platform/lock_order.h"
#include "playback/vokt_core.h"
#include "runtime/hob.h"

namespace {

int32_t Idle(void*) { return 0; }

class EngineLockOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::PlatLockOrderBuilt()) GTEST_SKIP() << "the check is not built into this build";
    HOB_Init();
    qel::VoktCoreStart();
  }
  void TearDown() override {
    if (!qel::PlatLockOrderBuilt()) return;
    qel::VoktCoreEnd();
    HOB_Finish();
  }
};

// A server that works under the engine lock, as the engine's own do.
int32_t Locking(void*) {
  qel::VoktGuard lock;
  return 0;
}

TEST_F(EngineLockOrder, RegisteringUnderTheEngineLockIsAnInversion) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reports the inversion itself (the death test below stops before it)";
#endif
  const qel::PlatLockOrderMode mode = qel::PlatLockOrderGetMode();
  qel::PlatLockOrderSetMode(qel::PlatLockOrderMode::kReport);
  const int before = qel::PlatLockOrderHits();
  const int32_t id = HOB_SetCbSvr(6, Locking, nullptr, "locking");
  ASSERT_GE(id, 0);
  HOB_ExecSvr(6);  // the type lock, then the engine lock inside it: the order
  EXPECT_EQ(qel::PlatLockOrderHits(), before);
  {
    qel::VoktGuard lock;
    HOB_DelCbSvr(6, id);
  }
  EXPECT_EQ(qel::PlatLockOrderHits(), before + 1);
  qel::PlatLockOrderSetMode(mode);
}

using EngineLockOrderDeathTest = EngineLockOrder;

TEST_F(EngineLockOrderDeathTest, AnInversionEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        qel::PlatLockOrderSetMode(qel::PlatLockOrderMode::kAbort);
        qel::VoktGuard lock;
        HOB_SetCbSvr(6, Idle, nullptr, "late");
      },
      "of rank 1 taken while this thread holds lock 0x[0-9a-f]+ of rank 2");
}

}  // namespace
