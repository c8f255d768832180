/*
 * Runs the encoding engine directly, without core or window, and checks the VUN file it writes
 * against the VOK encoder run alone on the same samples. A test writes WAV files, turns them into
 * rows through a TrackList, calls Start, and then calls Tick until the state leaves kEncoding.
 * Start reports bad input itself, before any tick. The remaining tests look at the disk after
 * failure, cancelling and success: output appears under its final name only when complete, and
 * temporary files must be gone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/maker/maker_engine.h"
#include "apps/maker/maker_phrases.h"
#include "apps/maker/maker_tracks.h"
#include "codec/vok/vokenc.h"
#include "maker/maker_fixtures.h"
#include "support/message_log.h"
#include "vun/vun_walk.h"

namespace {

using namespace qel::maker;
using makertest::EncodeVokAlone;
using makertest::MakeSamples;
using makertest::ReadFile;
using makertest::ScratchDir;
using makertest::WavMarkers;
using makertest::WriteWav;

using Samples = std::vector<std::vector<int16_t>>;

// The tick limit turns an engine that never finishes into a failed state comparison instead of an
// endless test.
EncodeEngine::State RunToEnd(EncodeEngine& engine) {
  for (int i = 0; i < 1000000 && engine.state() == EncodeEngine::State::kEncoding; ++i) engine.Tick();
  return engine.state();
}

// Every phrase of every track must be the VOK stream that the encoder alone makes of
// the same samples.
void ExpectTracksInFile(const std::vector<uint8_t>& file, const std::vector<Samples>& tracks, uint32_t rate,
                        const std::vector<Phrase>& phrases) {
  auto w = vuntest::WalkVun(file);
  ASSERT_EQ(w.error, "");
  // These counts are asserted, not just expected, because the loops below index by them. An ASSERT
  // leaves only this function, and the calling test goes on.
  ASSERT_EQ(w.phrases.size(), phrases.size());
  ASSERT_EQ(w.layout.numTracks, tracks.size());
  for (size_t p = 0; p < phrases.size(); ++p) {
    EXPECT_EQ(w.layout.phrases[p].samples, phrases[p].length);
    EXPECT_EQ(w.layout.phrases[p].rate, rate);
    for (size_t t = 0; t < tracks.size(); ++t) {
      // Tracks in one file may differ in channel count, so it is compared per track.
      EXPECT_EQ(w.layout.tracks[t].channels, tracks[t].size());
      // Starts empty for each stream because the encoder's callback appends to it.
      Samples recon;
      EXPECT_TRUE(w.phrases[p].streams[t] ==
                  EncodeVokAlone(tracks[t], rate, phrases[p].start, phrases[p].length, &recon))
          << "phrase " << p << " track " << t;
      // The decoder gives exactly the phrase's length, and what the encoder alone
      // reconstructed; phrase after phrase that is the whole track.
      Samples decoded = makertest::DecodeVok(w.phrases[p].streams[t], static_cast<int>(tracks[t].size()));
      for (size_t ch = 0; ch < tracks[t].size(); ++ch) {
        ASSERT_EQ(decoded[ch].size(), phrases[p].length) << "phrase " << p << " track " << t;
        // The encoder's reconstruction is padded to whole blocks, so it is cut to the phrase
        // before comparing: a phrase of 100 samples keeps the first 100 of its one block.
        recon[ch].resize(phrases[p].length);
        EXPECT_TRUE(decoded[ch] == recon[ch]) << "phrase " << p << " track " << t << " channel " << ch;
      }
    }
  }
}

std::vector<TrackRow> AddAll(const std::vector<std::string>& paths) {
  TrackList list;
  // Adding through the list fills the rows as in normal use. EXPECT is used because an ASSERT
  // cannot leave a function that returns a value.
  for (const auto& p : paths) EXPECT_EQ(list.Add(p), AddResult::kAdded) << p;
  return list.rows();
}

TEST(MakerEngine, PhrasesOfWholeBlocksAndShorterThanABlockInMonoAndStereo) {
  ScratchDir dir("engine");
  const uint32_t n = 30000;
  // Phrase 0: exactly five blocks at 44100 Hz; phrase 1: 100 samples; phrase 2: the rest.
  WavMarkers cues;
  // The cues fall at 11040 and 11140, so the phrases have 11040, 100 and 30000 - 11140 = 18860
  // samples.
  cues.cues = {2208 * 5, 2208 * 5 + 100};
  // Stereo, mono, stereo: a track placed by a fixed channel count would show up as a wrong stream
  // for the tracks after it.
  std::vector<Samples> tracks{MakeSamples(2, n, 1), MakeSamples(1, n, 2), MakeSamples(2, n, 3)};
  WriteWav(dir.File("t0.wav"), 44100, tracks[0], cues);
  WriteWav(dir.File("t1.wav"), 44100, tracks[1]);
  WriteWav(dir.File("t2.wav"), 44100, tracks[2]);
  auto rows = AddAll({dir.File("t0.wav"), dir.File("t1.wav"), dir.File("t2.wav")});
  // Only the first track carries cues, and its phrases apply to the other tracks as well.
  std::vector<Phrase> phrases = ComputePhrases(rows[0].path, n);
  ASSERT_EQ(phrases.size(), 3u);

  EncodeEngine engine;
  ASSERT_TRUE(engine.Start(rows, phrases, dir.File("out.vun"))) << engine.error();
  double last = 0;
  while (engine.state() == EncodeEngine::State::kEncoding) {
    engine.Tick();
    // Progress may stand still between ticks but must not go back, even where one phrase ends and
    // the next begins.
    EXPECT_GE(engine.progress(), last);
    last = engine.progress();
  }
  ASSERT_EQ(engine.state(), EncodeEngine::State::kCompleted) << engine.error();
  EXPECT_EQ(engine.progress(), 100.0);
  std::vector<uint8_t> file = ReadFile(dir.File("out.vun"));
  // The engine's running count must match the finished file, with nothing added to the file or cut
  // from it uncounted.
  EXPECT_EQ(engine.bytesWritten(), file.size());
  ExpectTracksInFile(file, tracks, 44100, phrases);
  auto w = vuntest::WalkVun(file);
  EXPECT_EQ(w.phrases[0].blocks, 5u);
  EXPECT_EQ(w.phrases[1].blocks, 1u);
  // Five blocks in phrase 0 and one in phrase 1 take the numbers 0 to 5.
  EXPECT_EQ(w.phrases[2].firstBlock, 6u);  // block numbers run on across phrases
  EXPECT_EQ(dir.TempFiles(), 0);
}

TEST(MakerEngine, ThirtyTwoStereoTracksUseEveryBufferSlot) {
  ScratchDir dir("32");
  const uint32_t n = 3000;
  std::vector<Samples> tracks;
  std::vector<std::string> paths;
  for (int t = 0; t < 32; ++t) {
    // The track number is the seed, so all 32 tracks sound different and two swapped buffers
    // cannot go unnoticed.
    tracks.push_back(MakeSamples(2, n, t));
    paths.push_back(dir.File("t" + std::to_string(t) + ".wav"));
    WriteWav(paths.back(), 44100, tracks.back());
  }
  auto rows = AddAll(paths);
  // Phrases are start and length: 0 to 1000, then 1000 to 3000, which covers the whole track
  // without cue points.
  std::vector<Phrase> phrases{{0, 1000}, {1000, 2000}};
  EncodeEngine engine;
  bool started = engine.Start(rows, phrases, dir.File("out.vun"));
  ASSERT_TRUE(started) << engine.error();
  ASSERT_EQ(RunToEnd(engine), EncodeEngine::State::kCompleted) << engine.error();
  ExpectTracksInFile(ReadFile(dir.File("out.vun")), tracks, 44100, phrases);
}

TEST(MakerEngine, FailuresLeaveNoFileBehind) {
  ScratchDir dir("fail");
  const uint32_t n = 4000;
  WriteWav(dir.File("a.wav"), 22050, MakeSamples(1, n, 1));
  WriteWav(dir.File("b.wav"), 22050, MakeSamples(2, n, 2));
  auto rows = AddAll({dir.File("a.wav"), dir.File("b.wav")});
  std::vector<Phrase> many;
  // One phrase over the limit: 359 of 10 samples each, and a last one that takes the rest, 4000 -
  // 3590 = 410, so that the list still covers the track exactly.
  for (uint32_t i = 0; i < 360; ++i) many.push_back(Phrase{i * 10, i + 1 < 360 ? 10 : n - i * 10});
  std::vector<Phrase> one{{0, n}};

  struct Row {
    const char* what;
    // Run just before Start, so a row can change the files after they were added to the list.
    std::function<void()> before;
    std::vector<Phrase> phrases;
    std::string output;
    std::string error;
  };
  const std::string out = dir.File("out.vun");
  const Row rows_[] = {
      {"more than 359 phrases", [] {}, many, out, "Too many phrases (360).\n359 phrases at most can be encoded."},
      {"output folder missing", [] {}, one, dir.File("no/such/dir/out.vun"),
       "Can not create file (" + dir.File("no/such/dir/out.vun") + ").\n" + dir.File("no/such/dir/out.vun") +
           ": No such file or directory"},
      {"input gone since it was added", [&] { std::filesystem::remove(dir.File("b.wav")); }, one, out,
       "Can not open file (" + dir.File("b.wav") + ").\n" + dir.File("b.wav") + ": No such file or directory"},
      {"input changed since it was added", [&] { WriteWav(dir.File("b.wav"), 22050, MakeSamples(2, n - 1, 2)); }, one,
       out, "Can not read file (" + dir.File("b.wav") + ")."},
  };
  // The rows share one folder and run in order: b.wav, deleted by the third, stays gone until the
  // fourth writes it anew with 3999 frames instead of 4000. The track rows keep the old values
  // throughout.
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.what);
    r.before();
    // A fresh engine for each row, so no state or error text carries over.
    EncodeEngine engine;
    EXPECT_FALSE(engine.Start(rows, r.phrases, r.output));
    EXPECT_EQ(engine.state(), EncodeEngine::State::kFailed);
    EXPECT_EQ(engine.error(), r.error);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(dir.TempFiles(), 0);
  }
}

TEST(MakerEngine, CancelLeavesNoFileAndKeepsAnOlderOne) {
  ScratchDir dir("cancel");
  WriteWav(dir.File("a.wav"), 48000, MakeSamples(2, 96000, 1));
  auto rows = AddAll({dir.File("a.wav")});
  const std::string out = dir.File("out.vun");
  {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    std::fputs("older file", f);
    std::fclose(f);
  }
  EncodeEngine engine;
  ASSERT_TRUE(engine.Start(rows, {{0, 96000}}, out));
  for (int i = 0; i < 10; ++i) engine.Tick();
  EXPECT_GT(engine.bytesWritten(), 6144u);
  // While encoding runs the data goes to a single temporary file, and the file at the final name
  // is left alone.
  EXPECT_EQ(dir.TempFiles(), 1);
  engine.Cancel();
  // Cancelling returns to kIdle, not kFailed, and the same object can be started again.
  EXPECT_EQ(engine.state(), EncodeEngine::State::kIdle);
  EXPECT_EQ(dir.TempFiles(), 0);
  std::vector<uint8_t> older = ReadFile(out);
  EXPECT_EQ(std::string(older.begin(), older.end()), "older file");

  // The engine is set up again: the next encoding runs to the end.
  ASSERT_TRUE(engine.Start(rows, {{0, 96000}}, out));
  EXPECT_EQ(RunToEnd(engine), EncodeEngine::State::kCompleted);
  // The second run replaces the older file, so a complete VUN file now stands where the text was.
  EXPECT_EQ(vuntest::WalkVun(ReadFile(out)).error, "");
}

// The output was once written through a fixed "<out>.part": a link planted there was
// followed (overwriting what it pointed to) and a user's file of that name was replaced.
TEST(MakerEngine, PlantedPartFileOrLinkIsNeverWrittenThrough) {
  ScratchDir dir("planted");
  WriteWav(dir.File("a.wav"), 22050, MakeSamples(1, 4000, 1));
  auto rows = AddAll({dir.File("a.wav")});
  const std::string out = dir.File("out.vun");
  {
    std::FILE* f = std::fopen(dir.File("victim").c_str(), "wb");
    std::fputs("precious", f);
    std::fclose(f);
  }
  // Writing to the ".part" name would follow this link and overwrite the victim file.
  std::filesystem::create_symlink(dir.File("victim"), out + ".part");
  EncodeEngine engine;
  ASSERT_TRUE(engine.Start(rows, {{0, 4000}}, out)) << engine.error();
  ASSERT_EQ(RunToEnd(engine), EncodeEngine::State::kCompleted) << engine.error();
  EXPECT_EQ(vuntest::WalkVun(ReadFile(out)).error, "");
  std::vector<uint8_t> victim = ReadFile(dir.File("victim"));
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "precious");
  // is_symlink looks at the entry itself, so this shows that the link was neither replaced by a
  // file nor removed.
  EXPECT_TRUE(std::filesystem::is_symlink(out + ".part"));
  EXPECT_EQ(dir.TempFiles(), 0);
}

}  // namespace
