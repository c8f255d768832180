// A VEM file decoded whole for its waveform: exactly the samples the stream decoder gives,
// a scrambled one with its keycode too; anything else gives nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/player/vem_samples.h"
#include "codec/vem/vem_harness.h"
#include "playback/engine_rig.h"

namespace {

using namespace enginetest;

TEST(VemSamples, TheDecodersSamplesScrambledOrNot) {
  TempDir dir;
  std::vector<int16_t> pcm(50000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), 24000);
  const Bytes plain = vemtest::Encode(pcm);
  vemtest::EncodeOptions keyed;
  keyed.key = "secret key";
  const Bytes scrambled = vemtest::Encode(pcm, keyed);
  ASSERT_NE(plain, scrambled);
  const std::vector<int16_t> expected = vemtest::Decode(plain).pcm;
  ASSERT_EQ(expected.size(), pcm.size());
  WriteBytes(dir / "plain.vem", plain);
  WriteBytes(dir / "keyed.vem", scrambled);
  EXPECT_EQ(vokplayer::DecodeVemSamples(dir / "plain.vem", ""), expected);
  EXPECT_EQ(vokplayer::DecodeVemSamples(dir / "keyed.vem", "secret key"), expected);

  // Not a stream, missing, larger than allowed, cut inside its frames.
  WriteBytes(dir / "text.vem", Bytes(4000, 'x'));
  EXPECT_TRUE(vokplayer::DecodeVemSamples(dir / "text.vem", "").empty());
  EXPECT_TRUE(vokplayer::DecodeVemSamples(dir / "missing.vem", "").empty());
  EXPECT_TRUE(vokplayer::DecodeVemSamples(dir / "plain.vem", "", 1000).empty());
  WriteBytes(dir / "cut.vem", Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / 2)));
  const std::vector<int16_t> cut = vokplayer::DecodeVemSamples(dir / "cut.vem", "");
  EXPECT_LT(cut.size(), expected.size());
  EXPECT_GT(cut.size(), expected.size() / 3);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), expected.begin()));
}

}  // namespace
