// What the player tests read back of a program's render: the WAV as interleaved stereo
// frames, compared frame by frame with what the decoder gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/engine_rig.h"
#include "support/shell.h"

namespace playertest {

using enginetest::Bytes;
using enginetest::Frames;
using enginetest::TempDir;
using Channels = std::vector<std::vector<int16_t>>;

// A path quoted for the shell (test folders hold no quote).
inline std::string Q(const std::string& path) { return qeltest::ShellQuote(path); }

// The render (always stereo) as interleaved frames, and its rate.
inline Frames Rendered(const std::string& path, int32_t* rate = nullptr) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  EXPECT_NE(h, nullptr) << path;
  if (h == nullptr) return {};
  EXPECT_EQ(BROK_GetNumChannels(h), 2) << path;
  if (rate != nullptr) *rate = BROK_GetSampleRate(h);
  BROK_Close(h);
  const Channels ch = enginetest::ReadChannels(path);
  Frames out;
  for (size_t i = 0; ch.size() == 2 && i < ch[0].size(); ++i) {
    out.push_back(ch[0][i]);
    out.push_back(ch[1][i]);
  }
  return out;
}

inline void ExpectSame(const Frames& got, const Frames& want) {
  ASSERT_EQ(got.size(), want.size()) << "frames " << got.size() / 2 << " instead of " << want.size() / 2;
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "frame " << i / 2;
}

// The samples the decoder gives of a VOK stream (written to `name`.vok in `dir`).
inline Channels DecodeStream(const TempDir& dir, const Bytes& stream, const std::string& name) {
  enginetest::WriteBytes(dir / (name + ".vok"), stream);
  EXPECT_GT(VokDecodeFile((dir / (name + ".vok")).c_str(), (dir / (name + ".wav")).c_str()), 0);
  return enginetest::ReadChannels(dir / (name + ".wav"));
}

}  // namespace playertest
