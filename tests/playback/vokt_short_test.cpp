// Clips around the start-up amount and the 32-sample block, and plain streams at every
// transposition the player offers: each ends, is heard exactly, and never starves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "engine_rig.h"
#include "codec/vem/vem_harness.h"

namespace {

using namespace enginetest;

using Channels = std::vector<std::vector<int16_t>>;

enum class ClipKind { kWav, kVok, kVem };

struct Clip {
  std::string path;
  Channels decoded;
  bool vem = false;
};

// Writes one clip and returns its reference samples. channels applies to kWav and kVok only; a
// kVem clip is built from a single pcm vector and is mono whatever is passed.
Clip MakeClip(const TempDir& dir, ClipKind kind, int channels, int32_t frames, int32_t rate) {
  Clip c;
  switch (kind) {
    case ClipKind::kWav:
      c.path = dir / "clip.wav";
      WriteTone(c.path, channels, frames, rate);
      c.decoded = ReadChannels(c.path);
      break;
    case ClipKind::kVok:
      c.path = dir / "clip.vok";
      c.decoded = MakeVok(dir, c.path, channels, frames, rate, 0, 0);
      break;
    case ClipKind::kVem: {
      c.path = dir / "clip.vem";
      c.vem = true;
      std::vector<int16_t> pcm(static_cast<size_t>(frames));
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), rate);
      vemtest::EncodeOptions options;
      options.rate = rate;
      const Bytes stream = vemtest::Encode(pcm, options);
      WriteBytes(c.path, stream);
      // As the reference is what the decoder yields for this stream, loss from encoding is not
      // mistaken for a playback fault.
      c.decoded = {vemtest::Decode(stream).pcm};
      break;
    }
  }
  return c;
}

struct ClipRow {
  ClipKind kind;
  int channels;
  int32_t frames;
  int32_t rate;
  Files files;
};

// gtest needs unique names of letters, digits and underscores. The Async suffix is needed because
// the same clip also runs on the synchronous device: WavMono31At22050 and WavMono31At22050Async.
std::string RowName(const ::testing::TestParamInfo<ClipRow>& row) {
  const ClipRow& r = row.param;
  const char* kind = r.kind == ClipKind::kWav ? "Wav" : r.kind == ClipKind::kVok ? "Vok" : "Vem";
  return std::string(kind) + (r.channels == 1 ? "Mono" : "Stereo") + std::to_string(r.frames) + "At" +
         std::to_string(r.rate) + (r.files == Files::kAsync ? "Async" : "");
}

// Each length gives ten synchronous rows (two rates, each with four WAV or VOK rows and one VEM
// row) and three asynchronous ones, so the 11 lengths make 143 rows.
std::vector<ClipRow> ClipRows() {
  std::vector<ClipRow> rows;
  // 31, 32 and 33 sit just below, on and just above one block; 1 and 2 leave a first block almost
  // empty.
  for (int32_t frames : {1, 2, 31, 32, 33, 367, 368, 1149, 1150, 1151, 2000}) {
    for (int32_t rate : {22050, 44100}) {
      for (int channels : {1, 2}) {
        rows.push_back({ClipKind::kWav, channels, frames, rate, Files::kSync});
        rows.push_back({ClipKind::kVok, channels, frames, rate, Files::kSync});
      }
      rows.push_back({ClipKind::kVem, 1, frames, rate, Files::kSync});
    }
    // The real file device, whose reads finish later: mono at one rate is enough.
    rows.push_back({ClipKind::kWav, 1, frames, 22050, Files::kAsync});
    rows.push_back({ClipKind::kVok, 1, frames, 44100, Files::kAsync});
    rows.push_back({ClipKind::kVem, 1, frames, 22050, Files::kAsync});
  }
  return rows;
}

class ShortClip : public ::testing::TestWithParam<ClipRow> {};

TEST_P(ShortClip, EndsAndIsHeardExactly) {
  const ClipRow& row = GetParam();
  TempDir dir;
  const Clip clip = MakeClip(dir, row.kind, row.channels, row.frames, row.rate);
  ASSERT_FALSE(clip.decoded.empty());
  // The reference must have exactly the asked length, or samples padded or dropped by the codec
  // would go unnoticed in the comparison below.
  ASSERT_EQ(clip.decoded[0].size(), static_cast<size_t>(row.frames));
  Rig rig(row.rate, row.files);
  vokt_obj* h = rig.Create();
  std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
  // Connected before the start, and only for VEM clips; the buffer stays alive past vokt_Destroy.
  if (clip.vem) vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
  vokt_StartFname(h, clip.path.c_str());
  // A clip of at most 2000 frames plays out within a second of ticks.
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END, 120)) << "state " << vokt_GetStat(h);
  rig.Run(3);
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  ExpectHeardExactly(rig.heard(), Heard(clip.decoded));
  vokt_Destroy(h);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortClip, ::testing::ValuesIn(ClipRows()), RowName);

// The heard frames between the first and the last that are not silence.
struct SoundSpan {
  // Both indices stay -1 when the whole capture is silent.
  int64_t first = -1;
  int64_t last = -1;
  // Counted inside the span only, so silence before the start and after the end is no hole.
  int64_t longestZeroRun = 0;
};

// Two passes over interleaved stereo: the first finds the span, the second the longest hole in it.
// If only frames 2 and 5 sound, first is 2, last is 5 and the longest run is 2.
SoundSpan SpanOf(const Frames& heard) {
  SoundSpan span;
  const int64_t frames = static_cast<int64_t>(heard.size() / 2);
  for (int64_t i = 0; i < frames; ++i) {
    // One sounding channel is enough, so a zero crossing on just one side does not make a silent
    // frame.
    if (heard[2 * i] != 0 || heard[2 * i + 1] != 0) {
      if (span.first < 0) span.first = i;
      span.last = i;
    }
  }
  int64_t run = 0;
  // The i >= 0 test covers the silent capture: first and last are both -1 there, and the loop
  // would otherwise read before the array.
  for (int64_t i = span.first; i >= 0 && i <= span.last; ++i) {
    run = heard[2 * i] == 0 && heard[2 * i + 1] == 0 ? run + 1 : 0;
    span.longestZeroRun = std::max(span.longestZeroRun, run);
  }
  return span;
}

struct PitchRow {
  ClipKind kind;
  int channels;
  bool looped;
};

class Transposed : public ::testing::TestWithParam<PitchRow> {};

// Every semitone from -12 to +12: decoding keeps up (no starved tick); a plain stream has
// no hole and lasts its length over the pitch ratio, give or take a tick.
TEST_P(Transposed, NoHoleAndTheLengthFollowsThePitch) {
  const PitchRow& row = GetParam();
  constexpr int32_t kRate = 44100;
  constexpr int32_t kFrames = 30000;
  TempDir dir;
  Clip clip;
  if (row.kind == ClipKind::kVok) {
    clip.path = dir / "long.vok";
    // Made here and not by MakeClip, which always passes zeros for the loop. decoded stays empty,
    // as this test measures the span and compares no samples. The loop runs from 4096 to 30000,
    // 25904 frames.
    MakeVok(dir, clip.path, row.channels, kFrames, kRate, row.looped ? 4096 : 0, row.looped ? kFrames : 0);
  } else {
    clip = MakeClip(dir, row.kind, row.channels, kFrames, kRate);
  }
  for (int semitones = -12; semitones <= 12; ++semitones) {
    SCOPED_TRACE("semitones " + std::to_string(semitones));
    // The file is written once, but each semitone gets a new rig and handle, so capture and starve
    // count belong to one pitch.
    Rig rig(kRate);
    vokt_obj* h = rig.Create();
    std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
    if (clip.vem) vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
    // Set before the start, so the whole stream, its first block included, plays at the pitch
    // being measured.
    vokt_SetTranspose(h, semitones, 0);
    vokt_StartFname(h, clip.path.c_str());
    if (row.looped) {
      // Two seconds of a loop of 0.6 s: several passes at any pitch.
      rig.Run(120);
      EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
      // Holds even at -12: two seconds at half speed use 44100 source frames, past the first loop
      // end at 30000.
      EXPECT_GT(vokt_GetLoopCount(h), 0);
      EXPECT_EQ(vokt_GetStarveTicks(h), 0);
      vokt_Destroy(h);
      // A looped stream does not reach END, so the end and length checks below are for plain
      // streams only.
      continue;
    }
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END, 2000)) << "state " << vokt_GetStat(h);
    rig.Run(3);
    EXPECT_EQ(vokt_GetStarveTicks(h), 0);
    const SoundSpan span = SpanOf(rig.heard());
    // Silence has to stop the test here: its longest zero run is 0 and would pass the hole check
    // that follows.
    ASSERT_GE(span.first, 0);
    // Not zero, because the tone itself may touch zero for some frames; a gap longer than 32
    // frames counts as a hole.
    EXPECT_LE(span.longestZeroRun, 32);
    // An octave up halves the length to 15000 frames, an octave down doubles it to 60000. The
    // tolerance is one tick of 735 frames plus one.
    const double expected = kFrames / std::pow(2.0, semitones / 12.0);
    EXPECT_NEAR(static_cast<double>(span.last - span.first + 1), expected, kRate / 60.0 + 1);
    vokt_Destroy(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Transposed,
                         ::testing::Values(PitchRow{ClipKind::kWav, 2, false}, PitchRow{ClipKind::kVok, 1, false},
                                           PitchRow{ClipKind::kVok, 2, false}, PitchRow{ClipKind::kVem, 1, false},
                                           PitchRow{ClipKind::kVok, 2, true}),
                         [](const ::testing::TestParamInfo<PitchRow>& row) {
                           const PitchRow& r = row.param;
                           const char* kind = r.kind == ClipKind::kWav ? "Wav" : r.kind == ClipKind::kVok ? "Vok" : "Vem";
                           // The Looped suffix keeps the two stereo VOK rows from sharing a name.
                           return std::string(kind) + (r.channels == 1 ? "Mono" : "Stereo") + (r.looped ? "Looped" : "");
                         });

}  // namespace
