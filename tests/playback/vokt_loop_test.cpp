// Loops and seamless play, heard through the capture device: a looped stream plays its
// intro and then its loop again and again without a gap, long or short, from a file or
// from memory; a seamless start repeats a whole file without a gap.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "engine_rig.h"
#include "codec/vem/vem_harness.h"

namespace {

using namespace enginetest;

using Channels = std::vector<std::vector<int16_t>>;

struct Looped {
  std::string path;
  Channels decoded;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  int32_t endSector = 0;
};

Looped MakeLooped(const TempDir& dir, const std::string& name, int channels, int32_t frames, int32_t rate,
                  uint32_t loopStart, uint32_t loopEnd, bool truncate = true) {
  Looped l;
  l.path = dir / name;
  l.decoded = MakeVok(dir, l.path, channels, frames, rate, loopStart, loopEnd, nullptr, truncate);
  const VokbHandle header = HeaderOf(ReadBytes(l.path));
  EXPECT_EQ(header.loopCount, 1);
  l.loopStart = header.loopStartSample;
  l.loopEnd = header.loopEndSample;
  l.endSector = static_cast<int32_t>((header.loopEndByte + 2047) / 2048);
  return l;
}

// A mono stream looped over its whole length whose loop ends in sector `sectors`.
Looped MakeShortLooped(const TempDir& dir, int32_t sectors, int32_t rate) {
  // 18 bytes per 32 samples; start above the target and step down a frame group at a time.
  for (int32_t frames = sectors * 2048 / 18 * 32; frames > 64; frames -= 32 * 8) {
    Looped l = MakeLooped(dir, "short" + std::to_string(sectors) + ".vok", 1, frames, rate, 1, 0);
    if (l.endSector == sectors) return l;
    if (l.endSector < sectors) break;
  }
  ADD_FAILURE() << "no stream with its loop end in sector " << sectors;
  return {};
}

// Intro, then the loop `passes` times.
Frames LoopedSound(const Looped& l, int passes) {
  Channels out(l.decoded.size());
  for (size_t ch = 0; ch < l.decoded.size(); ++ch) {
    const auto& d = l.decoded[ch];
    out[ch].assign(d.begin(), d.begin() + l.loopEnd);
    for (int p = 0; p < passes; ++p) out[ch].insert(out[ch].end(), d.begin() + l.loopStart, d.begin() + l.loopEnd);
  }
  return Heard(out);
}

// Everything heard so far is the start of `expected`, and at least `minFrames` long.
void ExpectHeardPrefix(const Frames& heard, const Frames& expected, size_t minFrames) {
  const int64_t start = FindStart(heard, expected);
  ASSERT_GE(start, 0) << "the sound's start was not found";
  for (int64_t i = 0; i < start; ++i) ASSERT_EQ(heard[static_cast<size_t>(i)], 0) << "noise before the sound";
  const size_t length = heard.size() - static_cast<size_t>(start);
  ASSERT_GE(length, 2 * minFrames) << "heard too little";
  ASSERT_LE(length, expected.size()) << "expected sound too short for the test";
  for (size_t i = 0; i < length; ++i) {
    ASSERT_EQ(heard[static_cast<size_t>(start) + i], expected[i]) << "frame " << i / 2;
  }
}

struct LoopRow {
  const char* name;
  int32_t shortSectors;  // 0: the long stereo stream
  bool fromMemory;
};

class LoopPlay : public ::testing::TestWithParam<LoopRow> {};

TEST_P(LoopPlay, IntroThenTheLoopAgainAndAgainSampleExact) {
  const LoopRow row = GetParam();
  TempDir dir;
  const int32_t rate = row.shortSectors != 0 ? 22050 : 44100;
  const Looped l = row.shortSectors != 0 ? MakeShortLooped(dir, row.shortSectors, rate)
                                         : MakeLooped(dir, "long.vok", 2, 200000, rate, 30000, 150000);
  ASSERT_FALSE(l.decoded.empty());
  if (row.shortSectors == 0) {
    ASSERT_GT(l.endSector, 25);
  }
  std::printf("loop %u..%u, end sector %d\n", l.loopStart, l.loopEnd, l.endSector);
  const Bytes vyr = MakeVyr({ReadBytes(l.path)});

  Rig rig(rate);
  vokt_obj* h = rig.Create();
  if (row.fromMemory) {
    vokt_StartMemIdxSize(h, vyr.data(), static_cast<int32_t>(vyr.size()), 0);
  } else {
    vokt_StartFname(h, l.path.c_str());
  }
  const int passes = 4;
  for (int i = 0; i < 20000 && vokt_GetLoopCount(h) < passes; ++i) rig.Tick();
  EXPECT_GE(vokt_GetLoopCount(h), passes);
  rig.Run(90);  // the device's buffer plays what was decoded
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  const size_t loopFrames = l.loopEnd - l.loopStart;
  ExpectHeardPrefix(rig.heard(), LoopedSound(l, passes + 40), l.loopEnd + (passes - 1) * loopFrames);
}

INSTANTIATE_TEST_SUITE_P(Streams, LoopPlay,
                         ::testing::Values(LoopRow{"LongFile", 0, false}, LoopRow{"LongMemory", 0, true},
                                           LoopRow{"Sectors2", 2, false}, LoopRow{"Sectors10", 10, false},
                                           LoopRow{"Sectors25", 25, false}, LoopRow{"Sectors10Memory", 10, true}),
                         [](const ::testing::TestParamInfo<LoopRow>& r) { return std::string(r.param.name); });

// With the loop switch off a looped stream plays once, to its end.
TEST(LoopSwitch, OffPlaysOnceFromFileAndMemory) {
  TempDir dir;
  const Looped l = MakeLooped(dir, "once.vok", 2, 120000, 32000, 20000, 100000);
  const Looped s = MakeShortLooped(dir, 10, 32000);
  const Bytes vyr = MakeVyr({ReadBytes(l.path)});
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Rig rig(32000);
    vokt_obj* h = rig.Create();
    vokt_SetLpFlg(h, 0);
    if (which == 0) vokt_StartFname(h, l.path.c_str());
    if (which == 1) vokt_StartMemIdxSize(h, vyr.data(), static_cast<int32_t>(vyr.size()), 0);
    if (which == 2) vokt_StartFname(h, s.path.c_str());
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END)) << "state " << vokt_GetStat(h);
    rig.Run(3);
    EXPECT_EQ(vokt_GetLoopCount(h), 0);
    ExpectHeardExactly(rig.heard(), Heard(which == 2 ? s.decoded : l.decoded));
    EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  }
}

// Switched off while playing, the loop ends with the pass playing (passes the reader had
// queued are dropped), then the stream plays on past its loop end to its own end. A short
// loop, of which the input holds hundreds of passes, ends as soon.
TEST(LoopSwitch, OffWhilePlayingEndsWithThePassPlaying) {
  TempDir dir;
  const int32_t rate = 44100;
  const Looped l = MakeLooped(dir, "tail.vok", 2, 200000, rate, 30000, 90000, false);
  ASSERT_GT(l.decoded[0].size(), l.loopEnd + 50000);
  const Looped shortLoop = MakeLooped(dir, "blip.vok", 2, 6000, rate, 2048, 3072, false);
  const Bytes vyr = MakeVyr({ReadBytes(l.path)});
  struct Row {
    const char* name;
    const Looped* looped;
    bool fromMemory;
    Files files;
  };
  for (const Row& row : {Row{"file", &l, false, Files::kSync}, Row{"memory", &l, true, Files::kSync},
                         Row{"file, async", &l, false, Files::kAsync},
                         Row{"short loop", &shortLoop, false, Files::kSync},
                         Row{"short loop, async", &shortLoop, false, Files::kAsync}}) {
    SCOPED_TRACE(row.name);
    const Looped& s = *row.looped;
    Rig rig(rate, row.files);
    vokt_obj* h = rig.Create();
    if (row.fromMemory) {
      vokt_StartMemIdxSize(h, vyr.data(), static_cast<int32_t>(vyr.size()), 0);
    } else {
      vokt_StartFname(h, s.path.c_str());
    }
    for (int i = 0; i < 20000 && vokt_GetLoopCount(h) < 2; ++i) rig.Tick();
    const int atSwitch = vokt_GetLoopCount(h);
    vokt_SetLpFlg(h, 0);
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END)) << "state " << vokt_GetStat(h);
    rig.Run(3);
    const int passes = vokt_GetLoopCount(h);
    EXPECT_GE(passes, 2);
    EXPECT_LE(passes, atSwitch + 1);
    Channels expected(2);
    for (size_t ch = 0; ch < 2; ++ch) {
      const auto& d = s.decoded[ch];
      expected[ch].assign(d.begin(), d.begin() + s.loopEnd);
      for (int p = 0; p < passes; ++p) expected[ch].insert(expected[ch].end(), d.begin() + s.loopStart, d.begin() + s.loopEnd);
      expected[ch].insert(expected[ch].end(), d.begin() + s.loopEnd, d.end());
    }
    ExpectHeardExactly(rig.heard(), Heard(expected));
    EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  }
}

// A seamless start repeats the file without a gap; a looped file started by name later on
// the same handle plays once (the handle's loop switch stays off).
TEST(Seamless, RepeatsWithoutAGapThenALoopedFilePlaysOnce) {
  TempDir dir;
  const int32_t rate = 22050;
  const std::string once = dir / "phrase.vok";
  const Channels phrase = MakeVok(dir, once, 2, 7000, rate, 0, 0);
  const Looped l = MakeLooped(dir, "looped.vok", 2, 40000, rate, 5000, 30000);

  Rig rig(rate);
  vokt_obj* h = rig.Create();
  vokt_StartFnameLp(h, once.c_str());
  const size_t length = phrase[0].size();
  for (int i = 0; i < 5000 && rig.heard().size() < 2 * (6 * length + 20000); ++i) rig.Tick();
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
  Channels repeated(2);
  for (int r = 0; r < 10; ++r) {
    for (int ch = 0; ch < 2; ++ch) repeated[ch].insert(repeated[ch].end(), phrase[ch].begin(), phrase[ch].end());
  }
  ExpectHeardPrefix(rig.heard(), Heard(repeated), 5 * length);

  vokt_Stop(h);
  rig.Run(2);
  const size_t mark = rig.heard().size();
  vokt_StartFname(h, l.path.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END)) << "state " << vokt_GetStat(h);
  rig.Run(3);
  EXPECT_EQ(vokt_GetLoopCount(h), 0);
  ExpectHeardExactly(Frames(rig.heard().begin() + static_cast<std::ptrdiff_t>(mark), rig.heard().end()),
                     Heard(l.decoded));
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
}

// A seamless start while the reader still has a request of the previous stream out: that
// read comes home into the old joint, and the new sequence starts from an empty one once
// it has, each pass exact. Without a wait that runs engine ticks in between.
TEST(Seamless, StartWhileAReadIsOutPlaysTheNewFileOnly) {
  TempDir dir;
  const int32_t rate = 22050;
  const std::string first = dir / "long.wav";
  WriteTone(first, 2, 20 * rate, rate);  // longer than the input buffer: refilled while playing
  const std::string phrase = dir / "phrase.vok";
  const Channels pass = MakeVok(dir, phrase, 1, 3000, rate, 0, 0);

  Rig rig(rate, Files::kGated);
  vokt_obj* h = rig.Create();
  vokt_StartFname(h, first.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING, 600));
  GatedFileDevice::Open().store(false);
  rig.Run(120);  // the first stream's refill is asked for and held
  vokt_StartFnameLp(h, phrase.c_str());
  rig.Run(5);
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_DECINFO);
  const size_t mark = rig.heard().size();
  GatedFileDevice::Open().store(true);
  for (int i = 0; i < 600 && rig.heard().size() < mark + 2 * 8 * pass[0].size(); ++i) rig.Tick();
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  Channels repeated(1);
  for (int r = 0; r < 10; ++r) repeated[0].insert(repeated[0].end(), pass[0].begin(), pass[0].end());
  const Frames after(rig.heard().begin() + static_cast<std::ptrdiff_t>(mark), rig.heard().end());
  ExpectHeardPrefix(after, Heard(repeated), 4 * pass[0].size());
}

// A VEM file repeated seamlessly: every pass heard whole, none losing bytes, for as long
// as it plays.
TEST(Seamless, VemRepeatsEveryPassExact) {
  TempDir dir;
  const int32_t rate = 24000;
  const std::string path = dir / "speech.vem";
  std::vector<int16_t> pcm(6000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), rate);
  vemtest::EncodeOptions options;
  options.rate = rate;
  const Bytes stream = vemtest::Encode(pcm, options);
  WriteBytes(path, stream);
  const std::vector<int16_t> pass = vemtest::Decode(stream).pcm;
  ASSERT_EQ(pass.size(), pcm.size());
  constexpr int kPasses = 24;
  for (Files files : {Files::kSync, Files::kAsync}) {
    SCOPED_TRACE(files == Files::kSync ? "sync" : "async");
    Rig rig(rate, files);
    vokt_obj* h = rig.Create();
    std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
    vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
    vokt_StartFnameLp(h, path.c_str());
    for (int i = 0; i < 3000 && rig.heard().size() < 2 * (kPasses + 1) * pass.size(); ++i) rig.Tick();
    EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
    EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
    Channels repeated(1);
    for (int r = 0; r < kPasses + 4; ++r) repeated[0].insert(repeated[0].end(), pass.begin(), pass.end());
    ExpectHeardPrefix(rig.heard(), Heard(repeated), (kPasses - 2) * pass.size());
    vokt_Destroy(h);
  }
}

// The file under a seamless repetition replaced by one of another rate and channel count:
// the pass playing is heard out, then the new one plays at its own rate. A handle with
// fewer channels than the new pass refuses it and stops, naming the file.
TEST(Seamless, APassOfAnotherFormatStartsOverOrIsRefused) {
  TempDir dir;
  const std::string path = dir / "phrase.vok";
  const std::string monoPath = dir / "mono.vok";
  const std::string stereoPath = dir / "stereo.vok";
  MakeVok(dir, monoPath, 1, 4000, 22050, 0, 0);
  MakeVok(dir, stereoPath, 2, 9000, 44100, 0, 0);
  struct Row {
    int32_t handleChannels;
    Files files;
  };
  for (const Row& row : {Row{2, Files::kSync}, Row{1, Files::kSync}, Row{2, Files::kAsync}}) {
    const int32_t handleChannels = row.handleChannels;
    SCOPED_TRACE("handle channels " + std::to_string(handleChannels) + (row.files == Files::kAsync ? ", async" : ""));
    fs::copy_file(monoPath, path, fs::copy_options::overwrite_existing);
    Rig rig(22050, row.files);
    vokt_obj* h = rig.Create(handleChannels);
    vokt_StartFnameLp(h, path.c_str());
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING, 600));
    rig.Run(20);
    // Replaced whole: the sequencer opens the name again for every pass.
    const std::string next = dir / "next.tmp";
    fs::copy_file(stereoPath, next, fs::copy_options::overwrite_existing);
    fs::rename(next, path);
    if (handleChannels == 1) {
      ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_STOP, 300)) << "state " << vokt_GetStat(h);
      EXPECT_EQ(rig.messages(),
                (std::vector<std::string>{"E9081001 vokt_stat_decinfo: can't play this number of channels2 1",
                                          "E9081002 vokt_stat_decinfo: can't play " + path}));
      continue;
    }
    bool switched = false;
    for (int i = 0; i < 300 && !switched; ++i) {
      rig.Tick();
      int32_t count = 0, scale = 0;
      vokt_GetTime(h, &count, &scale);  // the renderer's rate while playing
      switched = scale == 44100 && vokt_GetNumChan(h) == 2 && vokt_GetStat(h) == VOKT_STAT_PLAYING;
    }
    EXPECT_TRUE(switched) << "state " << vokt_GetStat(h) << " rate " << vokt_GetSfreq(h);
    EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
    // The new passes sound at their own rate, not silence.
    const size_t mark = rig.heard().size();
    const auto loudSince = [&] {
      return std::count_if(rig.heard().begin() + static_cast<std::ptrdiff_t>(mark), rig.heard().end(),
                           [](int16_t v) { return v > 4000 || v < -4000; });
    };
    for (int i = 0; i < 600 && loudSince() <= 1000; ++i) {
      rig.Tick();
    }
    const auto loud = loudSince();
    EXPECT_GT(loud, 1000);
  }
}

// A continuation that is damaged while the handle still fills (the first pass is shorter
// than the start-up amount): the handle fails instead of waiting for ever.
TEST(Seamless, DamagedContinuationWhileFillingFails) {
  TempDir dir;
  const std::string clean = dir / "clip.vok";
  MakeVok(dir, clean, 1, 300, 22050, 0, 0);
  Bytes bytes = ReadBytes(clean);
  // What follows the stream in the file passes for a next header and is none.
  const Bytes junk = {0x80, 0x00, 0x00, 0x02, 0x7F, 0x7F, 0xFF, 0xFF};
  bytes.insert(bytes.end(), junk.begin(), junk.end());
  bytes.resize(bytes.size() + 64, 0xEE);
  const std::string path = dir / "damaged.vok";
  WriteBytes(path, bytes);
  for (Files files : {Files::kSync, Files::kAsync}) {
    SCOPED_TRACE(files == Files::kSync ? "sync" : "async");
    Rig rig(22050, files);
    vokt_obj* h = rig.Create();
    vokt_StartFnameLp(h, path.c_str());
    int ticks = 0;
    while (ticks < 300 && vokt_GetStat(h) != VOKT_STAT_ERROR && vokt_GetStat(h) != VOKT_STAT_END) {
      rig.Tick();
      ++ticks;
    }
    EXPECT_TRUE(vokt_GetStat(h) == VOKT_STAT_ERROR || vokt_GetStat(h) == VOKT_STAT_END) << "state " << vokt_GetStat(h);
    if (vokt_GetStat(h) == VOKT_STAT_ERROR) {
      const auto messages = rig.messages();
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), "E9081007 vokt_ExecHndl: can't decode " + path);
    }
  }
}

// A file shorter than the sequencer's reopening (one or two sectors) keeps repeating: each
// pass is heard whole and exact, and where the next pass was not read in time the handle
// waits for it, so what lies between two passes is silence shorter than one tick. (The
// sequencer brings one pass per tick: a pass must last a tick for no gap at all.)
struct ShortSeamlessRow {
  const char* name;
  int channels;
  int32_t frames;
  bool wav;
};

class ShortSeamless : public ::testing::TestWithParam<ShortSeamlessRow> {};

TEST_P(ShortSeamless, KeepsRepeatingEachPassExact) {
  const ShortSeamlessRow row = GetParam();
  TempDir dir;
  const int32_t rate = 22050;
  const std::string path = dir / (row.wav ? "blip.wav" : "blip.vok");
  Channels blip;
  if (row.wav) {
    WriteTone(path, row.channels, row.frames, rate);
    blip = ReadChannels(path);
  } else {
    blip = MakeVok(dir, path, row.channels, row.frames, rate, 0, 0);
  }
  ASSERT_FALSE(blip.empty());
  ASSERT_LE(ReadBytes(path).size(), 2u * 2048);
  const Frames pass = Heard(blip);
  const size_t passFrames = pass.size() / 2;
  const size_t tickFrames = rate / 60;
  const int passes = 12;

  Rig rig(rate);
  vokt_obj* h = rig.Create();
  vokt_StartFnameLp(h, path.c_str());
  // Heard from the sound's start on (the renderer waits for its start threshold first).
  const auto sounding = [&] {
    const Frames& f = rig.heard();
    const auto first = std::find_if(f.begin(), f.end(), [](int16_t v) { return v != 0; });
    return static_cast<size_t>(f.end() - first);
  };
  const size_t want = 2 * (passes + 2) * (passFrames + tickFrames);
  for (int i = 0; i < 2000 && sounding() < want; ++i) rig.Tick();
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];

  const Frames& heard = rig.heard();
  const int64_t start = FindStart(heard, pass);
  ASSERT_GE(start, 0) << "the sound's start was not found";
  for (int64_t i = 0; i < start; ++i) ASSERT_EQ(heard[static_cast<size_t>(i)], 0) << "noise before the sound";
  size_t at = static_cast<size_t>(start);
  size_t gapFrames = 0;
  size_t longestGap = 0;
  int whole = 0;
  while (at + pass.size() <= heard.size()) {
    if (std::equal(pass.begin(), pass.end(), heard.begin() + static_cast<std::ptrdiff_t>(at))) {
      longestGap = std::max(longestGap, gapFrames);
      gapFrames = 0;
      ++whole;
      at += pass.size();
      continue;
    }
    ASSERT_TRUE(heard[at] == 0 && heard[at + 1] == 0)
        << "pass " << whole << " differs at its frame " << gapFrames << " after " << whole << " whole passes";
    ++gapFrames;
    ASSERT_LT(gapFrames, tickFrames) << "a gap of a tick or more after pass " << whole;
    at += 2;
  }
  EXPECT_GE(whole, passes);
  std::printf("%d passes of %zu frames, longest gap %zu frames\n", whole, passFrames, longestGap);
}

INSTANTIATE_TEST_SUITE_P(Files, ShortSeamless,
                         ::testing::Values(ShortSeamlessRow{"VokMono500", 1, 500, false},
                                           ShortSeamlessRow{"VokStereo500", 2, 500, false},
                                           ShortSeamlessRow{"VokStereo1200", 2, 1200, false},
                                           ShortSeamlessRow{"WavStereo400", 2, 400, true}),
                         [](const ::testing::TestParamInfo<ShortSeamlessRow>& r) { return std::string(r.param.name); });

}  // namespace
