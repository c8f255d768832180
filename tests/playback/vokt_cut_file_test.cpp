// A file cut short while it plays, read through the real asynchronous file device: the
// read past the cut fails, the stream reader and the handle turn to their error state, and
// the failure names the file. (The device used to fill the missing bytes with zeros, and
// the handle played silence to the old length and ended as if nothing had happened.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_rig.h"

namespace {

using namespace enginetest;

struct CutRow {
  const char* name;
  bool vok;
};

class CutWhilePlaying : public ::testing::TestWithParam<CutRow> {};

TEST_P(CutWhilePlaying, TheHandleEndsInErrorAndTheFileIsNamed) {
  constexpr int32_t kRate = 22050;
  constexpr int32_t kFrames = 30 * kRate;  // far more than one refill of the input
  TempDir dir;
  const std::string path = dir / (GetParam().vok ? "long.vok" : "long.wav");
  std::vector<std::vector<int16_t>> decoded;
  if (GetParam().vok) {
    decoded = MakeVok(dir, path, 2, kFrames, kRate, 0, 0);
  } else {
    WriteTone(path, 2, kFrames, kRate);
    decoded = ReadChannels(path);
  }
  Rig rig(kRate, Files::kAsync);
  vokt_obj* h = rig.Create();
  vokt_StartFname(h, path.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING, 2000)) << "state " << vokt_GetStat(h);
  // The cut comes once the stream's start has been heard (on a loaded machine the first
  // frames may reach the device some ticks after the handle plays).
  const Frames expected = Heard(decoded);
  for (int tick = 0; tick < 2000 && FindStart(rig.heard(), expected) < 0; ++tick) rig.Tick();
  ASSERT_GE(FindStart(rig.heard(), expected), 0) << "the stream's start was never heard";
  // Only the header's sector stays: whatever is read from now on comes from past the cut.
  std::filesystem::resize_file(path, 2048);
  bool ended = false;
  for (int tick = 0; tick < 30 * 60 && vokt_GetStat(h) != VOKT_STAT_ERROR; ++tick) {
    rig.Tick();
    ended = ended || vokt_GetStat(h) == VOKT_STAT_END;
  }
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_ERROR);
  EXPECT_FALSE(ended) << "played to the end of what is no longer there";
  const std::vector<std::string> messages = rig.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "E2005072810 : Reading error occurred (" + path + ")."),
            messages.end())
      << (messages.empty() ? std::string("no message") : messages[0]);
  // What was heard up to the failure is the stream's own start, in order; silence only
  // between (a read the loaded machine finished late) and after it.
  const Frames& got = rig.heard();
  const int64_t start = FindStart(got, expected);
  ASSERT_GE(start, 0);
  size_t next = 0;  // the next expected frame
  for (size_t i = static_cast<size_t>(start); i + 1 < got.size(); i += 2) {
    if (next + 1 < expected.size() && got[i] == expected[next] && got[i + 1] == expected[next + 1]) {
      next += 2;
      continue;
    }
    ASSERT_TRUE(got[i] == 0 && got[i + 1] == 0) << "frame " << (i - static_cast<size_t>(start)) / 2
                                                << " is neither the stream's next nor silence";
  }
  EXPECT_GT(next, 0u);
  EXPECT_LT(next, expected.size());
  vokt_Destroy(h);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutWhilePlaying, ::testing::Values(CutRow{"Vok", true}, CutRow{"Wav", false}),
                         [](const ::testing::TestParamInfo<CutRow>& row) { return std::string(row.param.name); });

}  // namespace
