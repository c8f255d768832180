// What a playback handle makes of each kind of source, heard through the capture device:
// exactly the decoder's samples, nothing lost, repeated or shifted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "engine_rig.h"
#include "kob/kob_support.h"
#include "platform/endian.h"
#include "playback/qel_vokf.h"
#include "codec/vem/vem_harness.h"

namespace {

using namespace enginetest;

using Channels = std::vector<std::vector<int16_t>>;

// A WAV of 8-bit unsigned samples, built byte by byte.
Bytes Wav8(const std::vector<uint8_t>& samples, int32_t rate) {
  // The 44 bytes are a 12-byte RIFF header, a 24-byte fmt chunk and the 8-byte head of the data
  // chunk. Later writes fill them at fixed offsets, and the samples are appended behind.
  Bytes out(44, 0);
  std::memcpy(out.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 plus the samples: 20036 for
  // 20000 samples.
  qel::StoreLe32(out.data() + 4, static_cast<uint32_t>(36 + samples.size()));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  qel::StoreLe32(out.data() + 16, 16);
  qel::StoreLe16(out.data() + 20, 1);
  qel::StoreLe16(out.data() + 22, 1);
  qel::StoreLe32(out.data() + 24, static_cast<uint32_t>(rate));
  // Mono at one byte per sample: a frame is one byte, which is why the byte rate above equals the
  // sample rate.
  qel::StoreLe32(out.data() + 28, static_cast<uint32_t>(rate));
  qel::StoreLe16(out.data() + 32, 1);
  qel::StoreLe16(out.data() + 34, 8);
  std::memcpy(out.data() + 36, "data", 4);
  qel::StoreLe32(out.data() + 40, static_cast<uint32_t>(samples.size()));
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// One prepared file and what playing it must give. decoded holds one vector per channel. An empty
// key means none is set on the handle, and vem tells the test to connect a decoder work area
// before the start.
struct Source {
  std::string path;
  Channels decoded;
  int32_t rate = 0;
  bool vem = false;
  std::string key;
};

enum class Kind { kVokMono, kVokStereoKeyed, kVem, kWav16, kWav8, kAiff };

// Writes the source into dir and returns the samples expected from it. The path points into dir,
// so the caller keeps dir for as long as the file is played.
Source Make(const TempDir& dir, Kind kind) {
  Source s;
  switch (kind) {
    case Kind::kVokMono:
      s.rate = 22050;
      s.path = dir / "mono.vok";
      // 70001 frames are 2187 blocks of 32 and 17 samples more, so the stream ends inside a block.
      // The two zeros stand where a looped stream passes its loop start and end.
      s.decoded = MakeVok(dir, s.path, 1, 70001, s.rate, 0, 0);
      break;
    case Kind::kVokStereoKeyed:
      // Longer than the input buffer, so it is refilled while playing.
      s.rate = 44100;
      s.key = "keycode-of-test";
      s.path = dir / "stereo.vok";
      // The same key goes into the file here and, through s.key, to the handle in the test; the
      // two must stay equal.
      s.decoded = MakeVok(dir, s.path, 2, 520000, s.rate, 0, 0, s.key.c_str());
      break;
    case Kind::kVem: {
      s.rate = 24000;
      s.vem = true;
      s.path = dir / "speech.vem";
      std::vector<int16_t> pcm(30000);
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), s.rate);
      vemtest::EncodeOptions options;
      options.rate = s.rate;
      const Bytes stream = vemtest::Encode(pcm, options);
      WriteBytes(s.path, stream);
      // The reference is the decoded stream, not pcm, so differences that encoding makes do not
      // count as playback errors.
      s.decoded = {vemtest::Decode(stream).pcm};
      // EXPECT and not ASSERT: gtest's fatal assertions return without a value and cannot be used
      // in a function that returns a Source.
      EXPECT_EQ(s.decoded[0].size(), pcm.size());
      break;
    }
    case Kind::kWav16:
      s.rate = 32000;
      s.path = dir / "tone.wav";
      WriteTone(s.path, 2, 40000, s.rate);
      s.decoded = ReadChannels(s.path);
      break;
    case Kind::kWav8: {
      s.rate = 11025;
      s.path = dir / "tone8.wav";
      std::vector<uint8_t> raw(20000);
      // One channel, sized up front because the loop below writes by index.
      s.decoded = {std::vector<int16_t>(raw.size())};
      for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<uint8_t>(128 + Tone(0, static_cast<int64_t>(i), s.rate) / 256);
        // Expected values come from the stored byte, not from the tone, as the division drops the
        // low bits: a tone value of 1000 gives 3, byte 131, and is expected back as 768.
        s.decoded[0][i] = static_cast<int16_t>((raw[i] - 128) * 256);
      }
      WriteBytes(s.path, Wav8(raw, s.rate));
      break;
    }
    case Kind::kAiff:
      s.rate = 48000;
      s.path = dir / "tone.aif";
      WriteTone(s.path, 2, 45000, s.rate);
      s.decoded = ReadChannels(s.path);
      break;
  }
  return s;
}

struct PlayRow {
  const char* name;
  Kind kind;
};

class PlayFile : public ::testing::TestWithParam<PlayRow> {};

TEST_P(PlayFile, HeardExactlyAsDecodedAndTimedInFull) {
  TempDir dir;
  const Source src = Make(dir, GetParam().kind);
  // The length checks below read decoded[0], so an empty result has to end the test here.
  ASSERT_FALSE(src.decoded.empty());
  // Running the rig at the source's own rate is what lets the output be compared sample for
  // sample.
  Rig rig(src.rate);
  vokt_obj* h = rig.Create();
  ASSERT_NE(h, nullptr);
  // Declared outside the if so that the work area outlives the connection and lasts until the
  // handle is destroyed.
  std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
  if (src.vem) vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
  if (!src.key.empty()) vokt_SetKeyString(h, src.key.c_str());
  vokt_StartFname(h, src.path.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END)) << "state " << vokt_GetStat(h);
  // Capture goes on for three ticks after END, so late or surplus sound still enters the
  // comparison.
  rig.Run(3);
  // The streamed text is evaluated only on failure, when the list is not empty, so indexing [0]
  // holds.
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  ExpectHeardExactly(rig.heard(), Heard(src.decoded));

  // Playing time at the end is the stream's length, whatever the source's sample width.
  int32_t count = -1, scale = -1;
  vokt_GetTime(h, &count, &scale);
  EXPECT_EQ(count, static_cast<int32_t>(src.decoded[0].size()));
  EXPECT_EQ(scale, src.rate);
  // Hundredths of a second, rounded down: 70001 frames at 22050 give 317. The 64-bit product keeps
  // long counts from overflowing.
  EXPECT_EQ(vokt_GetTimeCsec(h), static_cast<int32_t>(int64_t{count} * 100 / src.rate));
  vokt_Stop(h);
  vokt_GetTime(h, &count, &scale);
  // Both variables still hold the full-length values from above, so 0 over 1 shows that the call
  // wrote them after the stop.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(scale, 1);
  vokt_Destroy(h);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlayFile,
                         ::testing::Values(PlayRow{"VokMono", Kind::kVokMono},
                                           PlayRow{"VokStereoKeyed", Kind::kVokStereoKeyed},
                                           PlayRow{"Vem", Kind::kVem}, PlayRow{"Wav16", Kind::kWav16},
                                           PlayRow{"Wav8", Kind::kWav8}, PlayRow{"Aiff", Kind::kAiff}),
                         [](const ::testing::TestParamInfo<PlayRow>& row) { return std::string(row.param.name); });

// Entries of a VYR container in memory and of a KOB archive play exactly like the files.
TEST(PlayEntry, VyrAndKobEntriesSoundLikeTheirFiles) {
  TempDir dir;
  const int32_t rate = 22050;
  const std::string a = dir / "a.vok";
  const std::string b = dir / "b.vok";
  const Channels decodedA = MakeVok(dir, a, 1, 9000, rate, 0, 0);
  // The two entries differ in channels and length, so playing the wrong index cannot pass for the
  // right one.
  const Channels decodedB = MakeVok(dir, b, 2, 15000, rate, 0, 0);
  const Bytes vyr = MakeVyr({ReadBytes(a), ReadBytes(b)});
  // Without a size the engine may look up to the header window past the entry: that
  // block must reach that far.
  Bytes roomy = vyr;
  // A separate copy is grown, because the sized start needs vyr at its exact length.
  roomy.resize(vyr.size() + 65536, 0);

  const std::string kob = dir / "pack.kob";
  {
    // The inner scope ends the job before the archive is opened for loading.
    kobtest::JobRun job(kob);
    job.Add(0, a);
    job.Add(1, b);
    job.Start();
    ASSERT_EQ(job.Finish(), KOBL_STAT_END);
  }

  // expected is a reference and the lambdas capture by reference, so the containers and decoded
  // channels must stay unchanged while the rows run.
  struct Row {
    const char* what;
    std::function<void(vokt_obj*)> start;
    const Channels& expected;
  };
  std::vector<uint8_t> ptinfo(VOKF_CALC_PTINFO_SIZE(2) + 2048);
  const Row rows[] = {
      {"vyr 1 sized", [&](vokt_obj* h) { vokt_StartMemIdxSize(h, vyr.data(), static_cast<int32_t>(vyr.size()), 1); },
       decodedB},
      {"vyr 0", [&](vokt_obj* h) { vokt_StartMemIdx(h, roomy.data(), 0); }, decodedA},
      {"kob 1", [&](vokt_obj* h) { vokt_StartKob(h, 0, 1); }, decodedB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new rig for each row, so captured sound and messages start empty.
    Rig rig(rate);
    // rfind with position 0 is a prefix test. Loading waits until the rig exists, since its ticks
    // move the load forward.
    if (std::string(row.what).rfind("kob", 0) == 0) {
      ASSERT_EQ(VOKF_LoadPartitionNw(0, kob.c_str(), nullptr, ptinfo.data()), 0);
      // The bound turns a load that never finishes into a failed assertion instead of a hang.
      for (int i = 0; i < 1000 && VOKF_GetPtStat(0) == VOKF_PT_LOADING; ++i) rig.Tick();
      ASSERT_EQ(VOKF_GetPtStat(0), VOKF_PT_LOADED);
    }
    vokt_obj* h = rig.Create();
    row.start(h);
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END)) << "state " << vokt_GetStat(h);
    rig.Run(3);
    EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
    ExpectHeardExactly(rig.heard(), Heard(row.expected));
  }
}

// An index at or beyond the entry count leaves the handle stopped without a word; an
// entry whose offset lies outside the container is refused when the size is known.
TEST(PlayEntry, VyrIndexBeyondCountAndEntryOutsideTheBlock) {
  TempDir dir;
  const std::string a = dir / "a.vok";
  MakeVok(dir, a, 1, 3000, 22050, 0, 0);
  Bytes vyr = MakeVyr({ReadBytes(a)});
  Rig rig(22050);
  vokt_obj* h = rig.Create();
  // The container has one entry, so index 1 is the first invalid one; the sized call below tries
  // one well beyond.
  vokt_StartMemIdx(h, vyr.data(), 1);
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
  vokt_StartMemIdxSize(h, vyr.data(), static_cast<int32_t>(vyr.size()), 5);
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
  EXPECT_TRUE(rig.messages().empty());

  // Byte 8 holds entry 0's big-endian offset. Setting it to the size names the first byte after
  // the block, the nearest offset that is already outside.
  qel::StoreBe32(vyr.data() + 8, static_cast<uint32_t>(vyr.size()));  // points past the end
  vokt_StartMemIdxSize(h, vyr.data(), static_cast<int32_t>(vyr.size()), 0);
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
  EXPECT_EQ(rig.messages(), std::vector<std::string>{"E8101211 vokt_StartMemIdx: entry is outside the container"});
  // Without clearing, the next comparison would see two messages.
  rig.ClearMessages();

  // A count larger than the table the block holds: the entry is outside too.
  qel::StoreBe32(vyr.data() + 4, 1000);
  // The vector itself is longer; only the size passed limits the block to 16 bytes. Index 3 is
  // below the count of 1000, but even with four-byte slots from byte 8 its slot would start at
  // byte 20.
  vokt_StartMemIdxSize(h, vyr.data(), 16, 3);
  EXPECT_EQ(rig.messages(), std::vector<std::string>{"E8101211 vokt_StartMemIdx: entry is outside the container"});
}

}  // namespace
