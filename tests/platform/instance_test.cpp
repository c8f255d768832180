// The single-instance rule across processes: a second start sees the first under each of
// the programs' names, and starts once the first is gone.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/instance.h"
#include "support/os_files.h"

namespace {

// The child: tries the lock and says what it found.
int TryInstance(const std::string& name) {
  qel::PlatInstanceLock lock;
  switch (lock.Acquire(name.c_str())) {
    case qel::PlatInstanceLock::Result::kAcquired: return 10;
    case qel::PlatInstanceLock::Result::kHeldElsewhere: return 11;
    case qel::PlatInstanceLock::Result::kUnavailable: return 12;
  }
  return 13;
}
const qeltest::ChildRole kTryInstance("try-instance", &TryInstance);

TEST(InstanceLock, ASecondStartSeesTheFirstUntilItEnds) {
  const std::string run = std::to_string(std::random_device{}());
  for (const char* program : {"QEL_VOK_ENCODER", "QEL_ZN_VOKPLAYER", "KOBLINK"}) {
    // The programs' names, kept apart from a real instance running meanwhile.
    const std::string name = std::string(program) + "_test" + run;
    SCOPED_TRACE(name);
    {
      qel::PlatInstanceLock first;
      ASSERT_EQ(first.Acquire(name.c_str()), qel::PlatInstanceLock::Result::kAcquired);
      qel::PlatInstanceLock again;
      EXPECT_EQ(again.Acquire(name.c_str()), qel::PlatInstanceLock::Result::kHeldElsewhere)
          << "in the same process too";
      qeltest::Child second("try-instance", name);
      ASSERT_TRUE(second.started()) << "error " << second.startError();
      EXPECT_EQ(second.Wait(), 11);
    }
    qeltest::Child third("try-instance", name);
    ASSERT_TRUE(third.started()) << "error " << third.startError();
    EXPECT_EQ(third.Wait(), 10) << "free once the first is released";
  }
}

}  // namespace
