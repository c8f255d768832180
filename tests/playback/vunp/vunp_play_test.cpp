// The interleaved player end to end: files read through the stream reader, sorted,
// decoded and mixed, heard through the capture device tick by tick, sample for sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vunp_rig.h"

namespace {

using enginetest::Frames;
using enginetest::TempDir;
using vunptest::Channels;
using vunptest::DecodeTrack;
using vunptest::DecodeVok;
using vunptest::FindMagic;
using vunptest::kPlayerWork;
using vunptest::kRate;
using vunptest::MakeVun;
using vunptest::Mix;
using vunptest::VunpRig;

TEST(VunpPlay, ThreePhrasesPlayOneAfterAnotherWithoutAGap) {
  TempDir dir;
  // One stereo track in three phrases. 7001 is no multiple of 32, the sample count in the byte
  // rate sum below (218 * 32 + 25), so the third phrase has to follow from an odd place, at sample
  // 17001 exactly.
  const auto vun = MakeVun({2}, kRate, {10000, 7001, 9000});
  const std::string path = dir / "three.vun";
  enginetest::WriteBytes(path, vun.bytes);
  VunpRig rig;
  ASSERT_NE(rig.handle(), nullptr);
  rig.Play(path);
  // The start state shows before the first tick; it takes ticks to move on from it.
  EXPECT_EQ(VUNP_GetStat(rig.handle()), VUNP_STAT_START);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_PLAY));
  EXPECT_EQ(VUNP_GetNumSmpl(rig.handle()), 10000 + 7001 + 9000);
  // 48000 samples * 2 channels * 18 bytes for every 32 samples gives 54000 bytes a second.
  EXPECT_EQ(VUNP_GetByteRate(rig.handle()), kRate * 2 * 18 / 32);
  // RunUntil waits for this exact state: a handle that drops into the error state instead uses up
  // all 3000 ticks and then fails here.
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
  rig.Run(30);  // nothing more is heard after the end
  const auto expected = enginetest::Heard(DecodeTrack(vun, 0));
  enginetest::ExpectHeardExactly(rig.engine().heard(), expected);
  int64_t count = 0;
  int32_t scale = 0;
  VUNP_GetTime(rig.handle(), &count, &scale);
  // The clock counts samples per channel, not frames times channels, and stays at the total of the
  // three phrases through the 30 extra ticks.
  EXPECT_EQ(count, 26001);
  EXPECT_EQ(scale, kRate);
  EXPECT_TRUE(rig.engine().messages().empty());
}

TEST(VunpPlay, AMonoAndAStereoTrackMixFromTheCentreAndTheFrontPair) {
  TempDir dir;
  const auto vun = MakeVun({1, 2}, kRate, {12000, 5000}, 7);
  const std::string path = dir / "two.vun";
  enginetest::WriteBytes(path, vun.bytes);
  VunpRig rig;
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
  // The mono track reaches both sides at the fold level and the stereo track keeps its sides at
  // full level. Both are summed before clamping, so a track that slips by one sample against the
  // other changes the result.
  enginetest::ExpectHeardExactly(rig.engine().heard(), Mix({DecodeTrack(vun, 0), DecodeTrack(vun, 1)}));
  EXPECT_TRUE(rig.engine().messages().empty());
}

// Phrases far shorter than a tick (a tick is 800 samples at 48000 Hz; a cue point every
// 400 or 64 samples) play one after another without a gap or old sound in between,
// through either file device.
TEST(VunpPlay, PhrasesShorterThanATickPlayWithoutAGap) {
  TempDir dir;
  struct Row {
    std::vector<int> channels;
    uint32_t rate;
    uint32_t phraseSamples;
    // At 48000 Hz a tick of 800 samples takes two phrases of 400, and 90 of them last 45 ticks. At
    // 44100 Hz the same sixtieth of a second is 735 samples, so more than eleven phrases of 64 go
    // by in one tick.
    size_t phrases;
  } const rows[] = {{{1, 2}, 48000, 400, 90}, {{2}, 44100, 64, 300}};
  for (const Row& row : rows) {
    const auto vun = MakeVun(row.channels, row.rate, std::vector<uint32_t>(row.phrases, row.phraseSamples), 3);
    const std::string path = dir / "short_phrases.vun";
    enginetest::WriteBytes(path, vun.bytes);
    std::vector<Channels> tracks;
    // Decoded once for each row, since both devices must give the same sound.
    for (size_t t = 0; t < row.channels.size(); ++t) tracks.push_back(DecodeTrack(vun, t));
    for (const vunptest::Device device : vunptest::kDevices) {
      SCOPED_TRACE(std::to_string(row.phraseSamples) + "-sample phrases, " + vunptest::DeviceName(device));
      // The engine is heard at the row's own rate, so the captured frames can be held against the
      // decoded samples one for one.
      VunpRig rig(device, 0, static_cast<int32_t>(row.rate));
      // 90 and 300 phrases do not fit the built-in table of 4 records. This has to come before
      // Play, as a start with too many phrases for its table ends in the error state.
      rig.UsePlayerPhraseTable();
      rig.Play(path);
      ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
      enginetest::ExpectHeardExactly(rig.engine().heard(), Mix(tracks));
      EXPECT_TRUE(rig.engine().messages().empty());
    }
  }
}

// A start phrase: playing begins there and goes on to the last phrase, heard exactly,
// through either file device; one beyond the table ends the start at once, silent; the
// setting holds for later starts until changed.
TEST(VunpPlay, AStartPhraseBeginsPlayingThere) {
  TempDir dir;
  const auto vun = MakeVun({1, 2}, kRate, {6000, 7001, 5000}, 4);
  const std::string path = dir / "phrases.vun";
  enginetest::WriteBytes(path, vun.bytes);
  // Only the decoded streams of the copy lose their first phrase; its bytes stay whole and are not
  // used. DecodeTrack walks the streams alone, so it yields phrases 1 and 2, which are 7001 + 5000
  // = 12001 samples.
  vunptest::VunFile tail = vun;
  tail.streams.erase(tail.streams.begin());
  const Frames fromOne = Mix({DecodeTrack(tail, 0), DecodeTrack(tail, 1)});
  for (const vunptest::Device device : vunptest::kDevices) {
    SCOPED_TRACE(vunptest::DeviceName(device));
    VunpRig rig(device);
    VUNP_SetStartPhrase(rig.handle(), 1);
    rig.Play(path);
    ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
    rig.Run(30);
    enginetest::ExpectHeardExactly(rig.engine().heard(), fromOne);
    int64_t count = 0;
    int32_t scale = 0;
    VUNP_GetTime(rig.handle(), &count, &scale);
    // The clock counts from the start phrase: the 6000 samples skipped before it are not included.
    EXPECT_EQ(count, 7001 + 5000);
    EXPECT_TRUE(rig.engine().messages().empty());
  }
  VunpRig rig;
  // The phrases are numbered 0 to 2, so 3 is the first number past the end; -1 has to end the same
  // way. Both run on one handle, which also shows that such a start leaves it usable and raises no
  // message.
  for (const int32_t phrase : {3, -1}) {
    SCOPED_TRACE(phrase);
    VUNP_SetStartPhrase(rig.handle(), phrase);
    rig.Play(path);
    // The whole file of 18001 samples would play in about 23 ticks, so reaching the end within 200
    // does not show that nothing was played. The count of 0 below does.
    ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END, 200));
    // Set to -1 so that a clock call that writes nothing cannot pass for a count of 0.
    int64_t count = -1;
    int32_t scale = 0;
    VUNP_GetTime(rig.handle(), &count, &scale);
    EXPECT_EQ(count, 0);
  }
  EXPECT_TRUE(rig.engine().messages().empty());
}

TEST(VunpPlay, APlainVokFilePlaysAsTheDecoderDecodesIt) {
  TempDir dir;
  const std::string path = dir / "plain.vok";
  // MakeVok hands back the decoded samples along with writing the file, so no second decoding is
  // needed for the comparison.
  const auto decoded = enginetest::MakeVok(dir, path, 2, 30001, kRate, 0, 0);
  VunpRig rig;
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
  EXPECT_EQ(VUNP_GetNumSmpl(rig.handle()), 30001);
  enginetest::ExpectHeardExactly(rig.engine().heard(), enginetest::Heard(decoded));
  EXPECT_TRUE(rig.engine().messages().empty());
}

TEST(VunpPlay, SoundsShorterThanTheStartAmountStillPlay) {
  TempDir dir;
  // 1000 samples here and 700 below last less than two ticks. Input that has ended must let the
  // sound start even though the usual amount can never gather.
  const auto vun = MakeVun({2}, kRate, {1000});
  const std::string vunPath = dir / "short.vun";
  enginetest::WriteBytes(vunPath, vun.bytes);
  const auto vok = vunptest::SoftVok(1, 700, kRate, 3);
  const std::string vokPath = dir / "short.vok";
  enginetest::WriteBytes(vokPath, vok);
  struct {
    std::string path;
    Channels decoded;
  } const kCases[] = {{vunPath, DecodeTrack(vun, 0)}, {vokPath, DecodeVok(vok)}};
  for (const auto& c : kCases) {
    VunpRig rig;
    rig.Play(c.path);
    ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END)) << c.path;
    enginetest::ExpectHeardExactly(rig.engine().heard(), enginetest::Heard(c.decoded));
  }
}

// Tracks whose streams end at different samples: the shorter falls silent and the file
// plays to the end of the longest, in step across phrases.
TEST(VunpPlay, TracksOfDifferentLengthsPlayToTheLongestEnd) {
  TempDir dir;
  // Indexed by phrase, then by track. The stereo track is the longer one in phrase 0 (9000 against
  // 4000) and the mono track in phrase 1 (6000 against 3000), so each has to wait for the other
  // once.
  std::vector<std::vector<std::vector<uint8_t>>> streams = {
      {vunptest::SoftVok(2, 9000, kRate, 1), vunptest::SoftVok(1, 4000, kRate, 2)},
      {vunptest::SoftVok(2, 3000, kRate, 3), vunptest::SoftVok(1, 6000, kRate, 4)},
  };
  const std::string path = dir / "ragged.vun";
  enginetest::WriteBytes(path, vunptest::BuildVun({2, 1}, kRate, streams, {9000, 6000}));
  VunpRig rig;
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
  // Each phrase lasts as long as its longest track; the other is padded with silence.
  Channels a(2), b(1);
  // In phrase 0 the mono track is padded from 4000 to 9000, so its second stream starts at sample
  // 9000 together with the stereo one. In phrase 1 the stereo track is padded from 3000 to 6000.
  // Both tracks come to 15000 samples.
  const size_t lengths[2] = {9000, 6000};
  for (size_t p = 0; p < 2; ++p) {
    Channels sa = DecodeVok(streams[p][0]), sb = DecodeVok(streams[p][1]);
    for (size_t c = 0; c < 2; ++c) {
      sa[c].resize(lengths[p], 0);
      a[c].insert(a[c].end(), sa[c].begin(), sa[c].end());
    }
    if (p == 0) sb[0].resize(lengths[p], 0);  // the last phrase's shorter track just ends
    b[0].insert(b[0].end(), sb[0].begin(), sb[0].end());
  }
  // The stereo track's last phrase is shorter: what remains is the mono track alone.
  a[0].resize(15000, 0);
  a[1].resize(15000, 0);
  enginetest::ExpectHeardExactly(rig.engine().heard(), Mix({a, b}));
  EXPECT_TRUE(rig.engine().messages().empty());
}

// Ragged tracks in phrases shorter than a tick: each phrase still lasts exactly as long
// as its longest stream, whichever track that is and however far the tracks' decoders
// are apart, through either file device.
TEST(VunpPlay, RaggedShortPhrasesStayInStep) {
  TempDir dir;
  std::vector<std::vector<std::vector<uint8_t>>> streams;
  std::vector<uint32_t> lengths[2], phraseSamples;
  for (uint32_t p = 0; p < 60; ++p) {
    // Every third phrase is short on the stereo track (96) and long on the mono one (480). In the
    // others the stereo track has 320 to 448 samples and the mono one 64 to 85, so the longer
    // track keeps changing and the lengths differ from phrase to phrase.
    const uint32_t a = p % 3 == 0 ? 96 : 320 + 32 * (p % 5);
    const uint32_t b = p % 3 == 0 ? 480 : 64 + 7 * (p % 4);
    lengths[0].push_back(a);
    lengths[1].push_back(b);
    // For p = 1 the streams hold 352 and 71 samples. The record says 71, yet the phrase must be
    // heard for 352, so a player that trusted the record would cut it short.
    phraseSamples.push_back(std::min(a, b));  // a record may be shorter than its longest stream
    streams.push_back({vunptest::SoftVok(2, a, kRate, static_cast<uint8_t>(p)),
                       vunptest::SoftVok(1, b, kRate, static_cast<uint8_t>(p + 100))});
  }
  const std::string path = dir / "ragged_short.vun";
  enginetest::WriteBytes(path, vunptest::BuildVun({2, 1}, kRate, streams, phraseSamples));
  // Each track's phrases, each padded to the phrase's longest stream but the last.
  Channels tracks[2] = {Channels(2), Channels(1)};
  for (size_t p = 0; p < streams.size(); ++p) {
    const uint32_t longest = std::max(lengths[0][p], lengths[1][p]);
    for (int t = 0; t < 2; ++t) {
      Channels part = DecodeVok(streams[p][t]);
      for (size_t c = 0; c < part.size(); ++c) {
        // Padding keeps the next phrase of both tracks at the same sample. The last phrase needs
        // none, because Mix takes a track as silent once its samples run out.
        if (p + 1 < streams.size()) part[c].resize(longest, 0);
        tracks[t][c].insert(tracks[t][c].end(), part[c].begin(), part[c].end());
      }
    }
  }
  for (const vunptest::Device device : vunptest::kDevices) {
    SCOPED_TRACE(vunptest::DeviceName(device));
    VunpRig rig(device);
    // Sixty phrases need more than the 4 records of the built-in table.
    rig.UsePlayerPhraseTable();
    rig.Play(path);
    ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
    enginetest::ExpectHeardExactly(rig.engine().heard(), Mix({tracks[0], tracks[1]}));
    EXPECT_TRUE(rig.engine().messages().empty());
  }
}

// One way to damage a good file. The patch edits the bytes in place and is a plain function
// pointer, so the lambdas in the table below cannot capture anything.
struct BadFile {
  // Appears only in the output of a failed check.
  const char* name;
  void (*patch)(std::vector<uint8_t>& b);
  // The full text that must turn up among the engine's messages.
  const char* message;
};

// The patched numbers are stored big-endian. Track 20 is beyond the 16 tracks of the rig's handle,
// while 3 fits the handle but not the file's two tracks; both end in the same message. In the
// packet rows the track number is at byte 8 after the mark, the packet size at byte 4 and the data
// length at byte 10.
const BadFile kBadFiles[] = {
    {"neither VUN nor VOK", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "RIFF", 4); },
     "E2006022301 : Illegal file header."},
    {"packet for a track beyond the handle's",
     [](std::vector<uint8_t>& b) { b[FindMagic(b, "VUNP", 6144, 4) + 8] = 20; }, "E2003043003 : Illegal track number."},
    {"packet for a track beyond the file's",
     [](std::vector<uint8_t>& b) { b[FindMagic(b, "VUNP", 6144, 4) + 8] = 3; }, "E2003043003 : Illegal track number."},
    {"phrase size beyond the file",
     [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[32 + 16 + 4], 0x7FFFF800u); }, "E2006022301 : Illegal file header."},
    {"phrase offset beyond the file",
     [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[32 + 16], 0xFFFFF800u); }, "E2006022301 : Illegal file header."},
    {"packet size beyond any joint",
     [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[FindMagic(b, "VUNP", 6144, 5) + 4], 0x10000000u); },
     "E2003043004 : Illegal track length."},
    {"packet data longer than the packet",
     [](std::vector<uint8_t>& b) { qel::StoreBe16(&b[FindMagic(b, "VUNP", 6144, 5) + 10], 0xFFFF); },
     "E2003043004 : Illegal track length."},
};

TEST(VunpPlay, BadFilesEndInTheErrorStateWithTheirMessage) {
  TempDir dir;
  const auto vun = MakeVun({1, 2}, kRate, {6000, 6000});
  // One handle goes through all the rows, so each row also shows that the error before it did not
  // spoil the next start.
  VunpRig rig;
  for (const BadFile& bad : kBadFiles) {
    // A fresh copy for each row, so the damage does not add up.
    auto bytes = vun.bytes;
    bad.patch(bytes);
    const std::string path = dir / "bad.vun";
    enginetest::WriteBytes(path, bytes);
    // Several rows expect the same text, so a message left from an earlier row could otherwise
    // satisfy this one.
    rig.engine().ClearMessages();
    rig.Play(path);
    // A check that goes on after failing, so that the stop below is still reached and the
    // remaining rows still run.
    EXPECT_TRUE(rig.RunUntil(VUNP_STAT_ERROR, 600)) << bad.name << " state " << VUNP_GetStat(rig.handle());
    const auto messages = rig.engine().messages();
    // The message only has to be among those raised; others may come with it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), bad.message), messages.end()) << bad.name;
    VUNP_Stop(rig.handle());
  }
}

TEST(VunpPlay, MorePhrasesThanTheTableFailUntilATableIsGiven) {
  TempDir dir;
  // Five phrases are one more than the 4 records of the built-in table.
  const auto vun = MakeVun({2}, kRate, {3000, 3000, 3000, 3000, 3000});
  const std::string path = dir / "five.vun";
  enginetest::WriteBytes(path, vun.bytes);
  VunpRig rig;
  rig.Play(path);
  EXPECT_TRUE(rig.RunUntil(VUNP_STAT_ERROR, 120));
  EXPECT_EQ(rig.engine().messages(),
            std::vector<std::string>{"E2006121801 : Too many phrases.Use the VUNP_SetPhraseWork function."});
  // The failed start must not have let out any sound, not even the phrases that would have fitted.
  for (int16_t s : rig.engine().heard()) ASSERT_EQ(s, 0);

  // Sized by the same sum as the player's own table, where 64 + 16 * 512 makes 8256 bytes. Here 64
  // + 16 * 8 = 192 bytes give 8 records, enough for the five phrases.
  std::vector<uint8_t> table(64 + 16 * 8);
  VUNP_SetPhraseWork(rig.handle(), table.data(), static_cast<int32_t>(table.size()));
  // Started straight from the error state, with no stop in between.
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
  enginetest::ExpectHeardExactly(rig.engine().heard(), enginetest::Heard(DecodeTrack(vun, 0)));
}

TEST(VunpPlay, StopPauseAndRestart) {
  TempDir dir;
  // 40000 samples last 50 ticks, which leaves room for the pause below to be tested well before
  // the end.
  const auto vun = MakeVun({2}, kRate, {40000});
  const std::string path = dir / "long.vun";
  enginetest::WriteBytes(path, vun.bytes);
  VunpRig rig;
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_PLAY));
  rig.Run(5);
  VUNP_Pause(rig.handle(), 1);
  int64_t before = 0, after = 0;
  int32_t scale = 0;
  // Two ticks for the pause to take hold before the first reading of the clock.
  rig.Run(2);
  VUNP_GetTime(rig.handle(), &before, &scale);
  // A clock that still ran would move on by about 16000 samples here and would not yet have
  // reached the end of the file, so it could not be taken for one that stands.
  rig.Run(20);
  VUNP_GetTime(rig.handle(), &after, &scale);
  EXPECT_EQ(before, after);  // paused: the clock stands
  VUNP_Pause(rig.handle(), 0);
  VUNP_Stop(rig.handle());
  EXPECT_EQ(VUNP_GetStat(rig.handle()), VUNP_STAT_STOP);
  // The sample count belongs to the sound being played: after a stop it is 0 and no longer 40000.
  EXPECT_EQ(VUNP_GetNumSmpl(rig.handle()), 0);
  // A new start plays the whole file again.
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
  EXPECT_TRUE(rig.engine().messages().empty());
}

TEST(VunpPlay, LevelMetersFollowEachTrackAtThePlayedPosition) {
  TempDir dir;
  const auto vun = MakeVun({2, 1}, kRate, {60000});
  const std::string path = dir / "meter.vun";
  enginetest::WriteBytes(path, vun.bytes);
  VunpRig rig;
  std::vector<uint8_t> meters(static_cast<size_t>(vunp_AmpWorkSize(16, 2)));
  // Handed over before the start, so the meters cover the sound from its first sample.
  vunp_SetAmpWork(rig.handle(), meters.data(), static_cast<int32_t>(meters.size()));
  rig.Play(path);
  ASSERT_TRUE(rig.RunUntil(VUNP_STAT_PLAY));
  const Channels tracks[2] = {DecodeTrack(vun, 0), DecodeTrack(vun, 1)};
  // A tenth of a second, 4800 samples or six ticks. The start of a window is found by rounding the
  // played position up: 8800 becomes (8800 + 4799) / 4800 = 2 windows, so samples 9600 to 14399
  // are measured. A position of exactly 9600 stays where it is.
  constexpr int64_t kWindow = kRate / 10;
  for (int step = 0; step < 4; ++step) {
    // 11 ticks are 8800 samples, no multiple of the window, so each step reads the meter at
    // another place within one. The four steps cover 35200 of the 60000 samples.
    rig.Run(11);
    int64_t played = 0;
    int32_t scale = 0;
    VUNP_GetTime(rig.handle(), &played, &scale);
    // The first window that starts at or after the played position.
    const int64_t first = (played + kWindow - 1) / kWindow * kWindow;
    for (int t = 0; t < 2; ++t) {
      for (size_t c = 0; c < tracks[t].size(); ++c) {
        int32_t peak = 0;
        const auto& x = tracks[t][c];
        // The second bound cuts the window off where the track ends.
        for (int64_t i = first; i < first + kWindow && i < static_cast<int64_t>(x.size()); ++i) {
          // Widened first, so that -32768 counts as 32768 and both arguments of std::max have the
          // same type.
          peak = std::max(peak, std::abs(int32_t{x[static_cast<size_t>(i)]}));
        }
        EXPECT_EQ(vunp_GetAmplitude(rig.handle(), t, static_cast<int32_t>(c)), peak) << "track " << t << " ch " << c;
      }
    }
    // This and the next call stay within the 16 tracks of 2 channels the meters were sized for, so
    // they answer 0 without a message, as the check after the loop confirms. Channel 2 would be
    // reported as a parameter error.
    EXPECT_EQ(vunp_GetAmplitude(rig.handle(), 1, 1), 0);  // a mono track's second channel
    EXPECT_EQ(vunp_GetAmplitude(rig.handle(), 5, 0), 0);  // no such track in the file
  }
  EXPECT_TRUE(rig.engine().messages().empty());
}

TEST(VunpPlay, AMissingFileEndsInTheErrorState) {
  TempDir dir;
  VunpRig rig;
  rig.Play(dir / "missing.vun");
  EXPECT_TRUE(rig.RunUntil(VUNP_STAT_ERROR, 100));
  // Any message will do; its text is not fixed here.
  EXPECT_FALSE(rig.engine().messages().empty());
}

TEST(VunpPlay, HandlesAndTheirMessages) {
  VunpRig rig;
  enginetest::Rig& engine = rig.engine();
  // Each call must raise exactly its one message, no more and no fewer. The return values are
  // checked inside the calls that have one.
  struct {
    std::function<void()> call;
    const char* message;
  } const kCalls[] = {
      {[] { VUNP_Create(1, 1, nullptr, 100000); }, "E2003050201 : NULL pointer is passed."},
      {[] {
         std::vector<uint8_t> w(1000);
         VUNP_Create(2, 2, w.data(), 1000);
       },
       "E2004052020 : Work area size is too short."},
      {[] { VUNP_Destroy(nullptr); }, "E2003050202 : NULL pointer is passed."},
      {[] { VUNP_StartFname(nullptr, "x", nullptr); }, "E2003050203 : NULL pointer is passed."},
      {[] { VUNP_Stop(nullptr); }, "E2003050208 : NULL pointer is passed."},
      {[] { VUNP_Pause(nullptr, 1); }, "E2003050222 : NULL pointer is passed."},
      {[] { EXPECT_EQ(VUNP_GetStat(nullptr), -1); }, "E2003050209 : NULL pointer is passed."},
      {[] {
         int64_t c;
         int32_t s;
         VUNP_GetTime(nullptr, &c, &s);
       },
       "E2004052101 : NULL pointer is passed."},
      {[] { EXPECT_EQ(VUNP_GetNumSmpl(nullptr), -1); }, "E2003052000 VUNP_GetNumSmpl: NULL pointer is passed."},
      {[] { EXPECT_EQ(VUNP_GetByteRate(nullptr), -1); }, "E2004051901 VUNP_GetByteRate: NULL pointer is passed."},
      {[] { VUNP_SetOutVol(nullptr, -10); }, "E2003102010 : NULL pointer is passed."},
      {[] { vunp_SetAmpWork(nullptr, nullptr, 0); }, "E2003051201 vunp_SetAmpWork: parameter error"},
      {[] { EXPECT_EQ(vunp_GetAmplitude(nullptr, 0, 0), 0); }, "E2003051202 vunp_GetAmplitude: parameter error"},
      {[] { VUNP_SetStartPhrase(nullptr, 1); }, "E9081009 VUNP_SetStartPhrase: NULL pointer is passed."},
  };
  for (const auto& c : kCalls) {
    engine.ClearMessages();
    c.call();
    EXPECT_EQ(engine.messages(), std::vector<std::string>{c.message});
  }
  engine.ClearMessages();
  // A null name on a good handle gives the same message as a null handle.
  VUNP_StartFname(rig.handle(), nullptr, nullptr);
  EXPECT_EQ(engine.messages(), std::vector<std::string>{"E2003050203 : NULL pointer is passed."});
  engine.ClearMessages();
  std::vector<uint8_t> small(1000);
  vunp_SetAmpWork(rig.handle(), small.data(), 1000);
  EXPECT_EQ(engine.messages(), std::vector<std::string>{"E2007011602 : The size of work area is insufficient."});
  engine.ClearMessages();
  // The meters of 16 tracks of 2 channels: the size query's bytes, not one less (kept past the
  // handle, which keeps using them).
  EXPECT_EQ(vunp_AmpWorkSize(16, 2), 16 * 2 * 398720 + 64);
  static std::vector<uint8_t> meters(static_cast<size_t>(vunp_AmpWorkSize(16, 2)));
  // One byte below the 12759104 the size query asks for is refused; the full size is then taken
  // without a message.
  vunp_SetAmpWork(rig.handle(), meters.data(), vunp_AmpWorkSize(16, 2) - 1);
  EXPECT_EQ(engine.messages(), std::vector<std::string>{"E2007011602 : The size of work area is insufficient."});
  engine.ClearMessages();
  vunp_SetAmpWork(rig.handle(), meters.data(), vunp_AmpWorkSize(16, 2));
  EXPECT_EQ(engine.messages(), std::vector<std::string>{});
  // Channels run from 0 to 1 in these meters, so 2 is the first one out of range: the result is 0
  // and the error is reported.
  EXPECT_EQ(vunp_GetAmplitude(rig.handle(), 0, 2), 0);
  EXPECT_EQ(engine.messages(), std::vector<std::string>{"E2003051202 vunp_GetAmplitude: parameter error"});

  // Four handles, then none.
  std::vector<std::vector<uint8_t>> works;
  std::vector<vunp_obj*> handles;
  for (int i = 0; i < 4; ++i) {
    // Growing the outer vector moves the inner ones, and a moved vector keeps its heap block, so
    // the addresses already given to earlier handles stay good.
    works.emplace_back(VUNP_GetWorkSize(2, 2, 16384));
    handles.push_back(VUNP_Create(2, 2, works.back().data(), static_cast<int32_t>(works.back().size())));
  }
  EXPECT_NE(handles[0], nullptr);
  EXPECT_NE(handles[2], nullptr);
  // With the rig's own handle, the three made here fill all four places, so the fourth call gets
  // none.
  EXPECT_EQ(handles[3], nullptr);  // the rig holds one
  // Destroyed while their work areas still exist. The null entry is skipped because destroying a
  // null handle raises a message.
  for (vunp_obj* h : handles) {
    if (h != nullptr) VUNP_Destroy(h);
  }
}

}  // namespace
