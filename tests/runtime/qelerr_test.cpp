/*
 * Checks the error reporting channel, which hands texts to one registered callback. The plain
 * report passes the text through, while the copying and formatting reports cut it at 127
 * characters. The tests also cover reports with no callback set and reports from two threads at
 * once.
 */
#include "runtime/qelerr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/message_log.h"

namespace {

TEST(QelErr, ReportBeforeRegistrationDoesNothing) {
  // Removes any callback still set, so the three reports really have no listener.
  QELERR_SetCallback(nullptr, nullptr);
  QELERR_Report("nobody listens");
  QELERR_ReportCopy("nobody listens");
  QELERR_ReportFmt("%d", 1);
}

TEST(QelErr, NullFunctionKeepsObjectAndSilences) {
  int calls = 0;
  void* seen = nullptr;
  // The callback is a plain function without captures, so it reaches the test's locals through
  // this object.
  struct Ctx {
    int* calls;
    void** seen;
  } ctx{&calls, &seen};
  QELERR_SetCallback(
      [](void* obj, const char*) {
        auto* c = static_cast<Ctx*>(obj);
        ++*c->calls;
        *c->seen = obj;
      },
      &ctx);
  QELERR_Report("x");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &ctx);
  QELERR_SetCallback(nullptr, &ctx);
  QELERR_Report("y");
  EXPECT_EQ(calls, 1);
}

TEST(QelErr, CopyAndFormatCutAt127Characters) {
  qeltest::MessageLog log;
  std::string exact(127, 'a');
  std::string longer(128, 'b');
  QELERR_ReportCopy(exact.c_str());
  QELERR_ReportCopy(longer.c_str());
  // 127 + 4 = 131 characters are formatted; the cut drops exactly the tail.
  QELERR_ReportFmt("%s%s", exact.c_str(), "tail");
  QELERR_Report(longer.c_str());  // the plain report passes the text unchanged
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], exact);
  EXPECT_EQ(texts[1], std::string(127, 'b'));
  EXPECT_EQ(texts[2], exact);
  EXPECT_EQ(texts[3], longer);
}

TEST(QelErr, PercentSignInCopiedTextArrivesIntact) {
  qeltest::MessageLog log;
  // Copied text must not be used as a format: the %s and %d here have no arguments behind them.
  QELERR_ReportCopy("volume 100% %s %d");
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "volume 100% %s %d");
}

TEST(QelErr, TwoThreadsNeverMixTheirTexts) {
  qeltest::MessageLog log;
  auto worker = [](char c) {
    // 100 characters stay below the cut, so a text of any other content means mixing.
    std::string text(100, c);
    for (int i = 0; i < 2000; ++i) {
      // Alternating the two calls lets copying and formatting run against each other across the
      // threads.
      if (i % 2) {
        QELERR_ReportCopy(text.c_str());
      } else {
        QELERR_ReportFmt("%s", text.c_str());
      }
    }
  };
  std::thread a(worker, 'a');
  std::thread b(worker, 'b');
  a.join();
  b.join();
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 4000u);
  for (const auto& t : texts) {
    ASSERT_TRUE(t == std::string(100, 'a') || t == std::string(100, 'b')) << t;
  }
}

}  // namespace
