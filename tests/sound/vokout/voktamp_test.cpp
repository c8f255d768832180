// The peak-level meter: windows into level records, records dropped as they are played,
// copies and windows around the sample ring's end.
#include "playback/voktamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "playback/voktamp_testing.h"
#include "sound/zebro_fixture.h"
#include "support/message_log.h"

namespace {

struct Record {
  int32_t peak;
  uint32_t position;
  int32_t rate, window;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{peak " << r.peak << ", position " << r.position << ", rate " << r.rate << ", window " << r.window
            << "}";
}

class VoktampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meter_ = voktamp_Create(work_.data(), static_cast<int32_t>(work_.size()), 2);
    ASSERT_NE(meter_, nullptr);
  }
  void TearDown() override { voktamp_Destroy(meter_); }

  void Output(int32_t ch, const std::vector<int16_t>& s) {
    voktamp_Output(meter_, ch, s.data(), static_cast<int32_t>(s.size() * 2));
  }

  // The records waiting in the channel's record ring, front first (left in place).
  std::vector<Record> Records(int32_t ch) {
    DqHandle ring = voktamp_GetRecordJointForTest(meter_, ch);
    std::vector<Record> out;
    DqChunk c{};
    DQ_TakeChunk(ring, DQ_LANE_DATA, DQ_LaneBytes(ring, DQ_LANE_DATA), &c);
    for (int32_t i = 0; i + 16 <= c.len; i += 16) {
      out.push_back({static_cast<int32_t>(qel::LoadLe32(c.data + i)), qel::LoadLe32(c.data + i + 4),
                     static_cast<int32_t>(qel::LoadLe32(c.data + i + 8)),
                     static_cast<int32_t>(qel::LoadLe32(c.data + i + 12))});
    }
    DQ_ReturnChunk(ring, DQ_LANE_DATA, &c);
    return out;
  }

  static int64_t PlayedOf(void* ctx) { return *static_cast<int64_t*>(ctx); }

  qeltest::MessageLog log_;
  zebrotest::RingLibrary rings_;
  std::vector<uint8_t> work_ = std::vector<uint8_t>(2 * VOKTAMP_CH_WORK_SIZE);
  voktamp_obj* meter_ = nullptr;
};

// A window of n samples, all quiet but one of the given peak (as a positive or negative
// sample) at `at`.
std::vector<int16_t> Window(int32_t n, int32_t peak, int32_t at, bool negative = false) {
  std::vector<int16_t> w(static_cast<size_t>(n), 3);
  w[static_cast<size_t>(at)] = static_cast<int16_t>(negative ? -peak : peak);
  return w;
}

TEST_F(VoktampTest, LoudThenSilentGivesEachWindowsPeakAndFallsBack) {
  voktamp_SetRate(meter_, 1000);  // windows of 100 samples
  voktamp_Reset(meter_);
  Output(0, Window(100, 32768, 17, true));  // -32768: the largest peak there is
  Output(0, Window(100, 500, 99));
  Output(0, std::vector<int16_t>(150, 0));  // one silent window and half of the next
  EXPECT_EQ(Records(0), (std::vector<Record>{{32768, 0, 1000, 100}, {500, 100, 1000, 100}, {0, 200, 1000, 100}}));
  EXPECT_TRUE(Records(1).empty());

  const struct {
    int64_t played;
    int32_t peak;
  } steps[] = {{0, 32768}, {0, 32768}, {1, 500}, {100, 500}, {150, 0}, {200, 0}, {201, 0}};
  for (const auto& s : steps) EXPECT_EQ(voktamp_GetPeak(meter_, 0, s.played), s.peak) << "played " << s.played;
  EXPECT_TRUE(Records(0).empty());
  // The half window waits for the rest; positions go on from there.
  Output(0, Window(50, 7, 0));
  EXPECT_EQ(Records(0), (std::vector<Record>{{7, 300, 1000, 100}}));
  EXPECT_EQ(voktamp_GetPeak(meter_, 1, 0), 0);
  EXPECT_TRUE(log_.texts().empty());
}

TEST_F(VoktampTest, RecordsAlreadyPlayedAreDroppedAsSamplesArrive) {
  int64_t played = 0;
  voktamp_SetPlayedFunc(meter_, &VoktampTest::PlayedOf, &played);
  voktamp_SetRate(meter_, 1000);
  voktamp_Reset(meter_);
  for (int w = 0; w < 5; ++w) Output(1, Window(100, 100 + w, w));
  EXPECT_EQ(Records(1).size(), 5u);
  played = 250;  // windows at 0, 100 and 200 start before it
  Output(1, Window(100, 105, 5));
  const std::vector<Record> left = Records(1);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0], (Record{103, 300, 1000, 100}));
  EXPECT_EQ(left[2].position, 500u);
  // A stopped meter neither analyses nor keeps records; a reset runs it from position 0.
  voktamp_Stop(meter_);
  EXPECT_EQ(voktamp_GetPeak(meter_, 1, 0), 0);
  Output(1, Window(100, 9, 0));
  EXPECT_TRUE(Records(1).empty());
  voktamp_Reset(meter_);
  played = 0;
  Output(1, Window(100, 11, 0));
  EXPECT_EQ(Records(1), (std::vector<Record>{{11, 0, 1000, 100}}));
}

// The sample ring holds 22064 samples; its mirror area takes the first 896 samples that run
// past the end, the rest goes to the ring's start. Pieces and windows that cross the end
// must give every window's own peak.
TEST_F(VoktampTest, CopiesAndWindowsAroundTheRingsEnd) {
  // Windows of 1333 samples: longer than the mirror area, so a window that crosses the end
  // comes in two pieces; the size meets the end at ever other offsets.
  voktamp_SetRate(meter_, 13330);
  voktamp_Reset(meter_);
  constexpr int32_t kWindow = 1333;
  constexpr int32_t kWindows = 60;  // 79980 samples: the ring wraps three times
  std::vector<int16_t> signal(static_cast<size_t>(kWindow * kWindows), 2);
  for (int32_t w = 0; w < kWindows; ++w) signal[static_cast<size_t>(w * kWindow + (w * 37) % kWindow)] = -(1000 + w);
  // Odd pieces up to 2500 samples: some end inside the mirror area, some beyond it.
  size_t fed = 0;
  for (int32_t i = 0; fed < signal.size(); ++i) {
    const size_t n = std::min<size_t>(signal.size() - fed, static_cast<size_t>(1 + (i * 977) % 2500));
    voktamp_Output(meter_, 0, signal.data() + fed, static_cast<int32_t>(n * 2));
    fed += n;
  }
  const std::vector<Record> got = Records(0);
  ASSERT_EQ(got.size(), static_cast<size_t>(kWindows));
  for (int32_t w = 0; w < kWindows; ++w) {
    ASSERT_EQ(got[w], (Record{1000 + w, static_cast<uint32_t>(w * kWindow), 13330, kWindow})) << "window " << w;
  }
  EXPECT_EQ(DQ_LaneBytes(voktamp_GetSampleJointForTest(meter_, 0), DQ_LANE_DATA), 0);

  // One piece larger than the whole ring is analysed as it goes in, nothing is lost.
  voktamp_Reset(meter_);
  voktamp_Output(meter_, 0, signal.data(), static_cast<int32_t>(signal.size() * 2));
  EXPECT_EQ(Records(0).size(), static_cast<size_t>(kWindows));
  EXPECT_TRUE(log_.texts().empty());
}

TEST_F(VoktampTest, CreationArgumentsAndTheTableOf32) {
  uint8_t none = 0;
  EXPECT_EQ(voktamp_WorkSize(2), 797440);
  EXPECT_EQ(voktamp_Create(nullptr, 0, 0), nullptr);
  EXPECT_EQ(voktamp_Create(work_.data(), VOKTAMP_CH_WORK_SIZE - 1, 1), nullptr);
  EXPECT_EQ(voktamp_Create(work_.data(), 2 * VOKTAMP_CH_WORK_SIZE, 3), nullptr);
  EXPECT_EQ(voktamp_Create(work_.data(), 0, -1), nullptr);
  EXPECT_EQ(voktamp_Create(work_.data(), 0, VOKTAMP_MAX_CHANNELS + 1), nullptr);
  std::vector<voktamp_obj*> made;
  for (int i = 1; i < VOKTAMP_OBJ_NUM; ++i) {  // the fixture holds one
    made.push_back(voktamp_Create(&none, 0, 0));
    ASSERT_NE(made.back(), nullptr) << i;
  }
  EXPECT_EQ(voktamp_Create(&none, 0, 0), nullptr);
  voktamp_Destroy(made[3]);
  EXPECT_EQ(voktamp_Create(&none, 0, 0), made[3]);
  for (voktamp_obj* m : made) voktamp_Destroy(m);

  // Out of range, null and foreign handles answer 0 and touch nothing.
  int foreign = 0;
  EXPECT_EQ(voktamp_GetPeak(meter_, 2, 0), 0);
  EXPECT_EQ(voktamp_GetPeak(meter_, -1, 0), 0);
  EXPECT_EQ(voktamp_GetPeak(nullptr, 0, 0), 0);
  EXPECT_EQ(voktamp_GetSampleJointForTest(reinterpret_cast<voktamp_obj*>(&foreign), 0), nullptr);
  voktamp_Output(&foreign, 0, nullptr, 2);
  voktamp_Destroy(reinterpret_cast<voktamp_obj*>(&foreign));
  EXPECT_TRUE(log_.texts().empty());
}

}  // namespace
