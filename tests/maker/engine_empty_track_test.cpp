// An empty track is refused by the engine itself (the window's path too) before anything
// is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/maker/maker_engine.h"
#include "apps/maker/maker_phrases.h"
#include "apps/maker/maker_tracks.h"
#include "maker/maker_fixtures.h"

namespace {

using namespace qel::maker;
using makertest::MakeSamples;
using makertest::ScratchDir;
using makertest::WriteWav;

TEST(MakerEngineMessages, EmptyTrackIsRefused) {
  ScratchDir dir("empty");
  WriteWav(dir.File("e.wav"), 44100, std::vector<std::vector<int16_t>>(1));
  TrackRow row = ProbeTrack(dir.File("e.wav"));
  ASSERT_TRUE(row.readable);
  EncodeEngine engine;
  EXPECT_FALSE(engine.Start({row}, {Phrase{0, 0}}, dir.File("out.vun")));
  EXPECT_EQ(engine.error(), "The file has no samples (" + dir.File("e.wav") + ").");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"e.wav"});
}

}  // namespace
