// Where a looped stream is heard: the frames played folded into the loop once the first
// pass has reached its end, and the passes heard so far.
#include <gtest/gtest.h>

#include "apps/player/play_engine.h"

namespace {

TEST(PlayProgress, FoldsThePlayedFramesIntoTheLoop) {
  struct Case {
    int64_t played;
    bool looped;
    uint32_t start, end;
    int64_t position, passes;
  };
  const Case cases[] = {
      {0, true, 100, 300, 0, 0},        {299, true, 100, 300, 299, 0},  // the first pass, intro included
      {300, true, 100, 300, 100, 1},    {499, true, 100, 300, 299, 1},  // back at the start: one pass heard
      {500, true, 100, 300, 100, 2},    {1234, true, 0, 32, 18, 38},
      {5000, false, 100, 300, 5000, 0}, {400, true, 300, 300, 400, 0},  // no loop, or an empty one
  };
  for (const Case& c : cases) {
    vokplayer::PlayProgress progress;
    progress.played = c.played;
    progress.rate = 22050;
    progress.looped = c.looped;
    progress.loopStart = c.start;
    progress.loopEnd = c.end;
    EXPECT_EQ(progress.FilePosition(), c.position) << c.played << " of " << c.start << "-" << c.end;
    EXPECT_EQ(progress.Passes(), c.passes) << c.played << " of " << c.start << "-" << c.end;
  }
}

}  // namespace
