/*
 * Checks a re-entrant lock that is built inside memory supplied by the caller. The tests cover the
 * size and alignment of that memory, the messages and results for null arguments, and exclusion
 * between two threads.
 */
#include "runtime/qelcrs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/message_log.h"

namespace {

TEST(QelCrs, WorkSizeRuleAndAlignedHandleInOddArea) {
  qeltest::MessageLog log;
  // The fixed alignment makes the expected handle address predictable, and the spare bytes leave
  // room for the shift by one.
  alignas(16) unsigned char area[QELCRS_WORK_SIZE + 8];
  unsigned char* odd = area + 1;
  EXPECT_EQ(QELCRS_Create(odd, QELCRS_WORK_SIZE - 1), nullptr);
  QelCrsHandle h = QELCRS_Create(odd, QELCRS_WORK_SIZE);
  ASSERT_NE(h, nullptr);
  // From area + 1 the handle moves up to the next multiple of 4, area + 4.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h), reinterpret_cast<uintptr_t>(area) + 4);
  EXPECT_EQ(QELCRS_Enter(h), 0);
  EXPECT_EQ(QELCRS_Enter(h), 0);  // re-entrant for the owner
  EXPECT_EQ(QELCRS_Leave(h), 0);
  EXPECT_EQ(QELCRS_Leave(h), 0);
  QELCRS_Destroy(h);
  std::vector<std::string> expected = {"QELCRS_Create : Work area size is too short."};
  EXPECT_EQ(log.texts(), expected);
}

TEST(QelCrs, NullArgumentsReportTheirMessages) {
  qeltest::MessageLog log;
  EXPECT_EQ(QELCRS_Create(nullptr, 100), nullptr);
  QELCRS_Destroy(nullptr);
  EXPECT_EQ(QELCRS_Enter(nullptr), -1);
  EXPECT_EQ(QELCRS_Leave(nullptr), -1);
  std::vector<std::string> expected = {
      "QELCRS_Create : Illegal parameter is passed.", "QELCRS_Destroy : NULL pointer is passed.",
      "QELCRS_Enter : NULL pointer is passed.", "QELCRS_Leave : NULL pointer is passed."};
  EXPECT_EQ(log.texts(), expected);
}

TEST(QelCrs, ExcludesOtherThreads) {
  unsigned char area[QELCRS_WORK_SIZE];
  QelCrsHandle h = QELCRS_Create(area, sizeof area);
  ASSERT_NE(h, nullptr);
  // Deliberately not atomic: only the lock keeps the two threads' 20000 increments each from being
  // lost.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      QELCRS_Enter(h);
      ++counter;
      QELCRS_Leave(h);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  QELCRS_Destroy(h);
}

}  // namespace
