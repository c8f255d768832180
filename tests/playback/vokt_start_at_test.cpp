// A stream started part-way (vokt_StartFnameAt), heard through the capture device: a PCM
// file from the asked frame on, exactly its own samples to its end, through the real
// asynchronous file device as well as the synchronous one; the time counts from the frame;
// a VOK stream starts at its beginning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "engine_rig.h"
#include "platform/endian.h"

namespace {

using namespace enginetest;

using Channels = std::vector<std::vector<int16_t>>;

// Frames [from, end) of every channel.
Channels From(const Channels& channels, size_t from) {
  Channels out;
  for (const auto& ch : channels) {
    out.emplace_back(ch.begin() + static_cast<std::ptrdiff_t>(std::min(from, ch.size())), ch.end());
  }
  return out;
}

// A sampler loop (smpl chunk) added behind the data of a WAV file the wave writer made.
void AddSamplerLoop(const std::string& path, uint32_t loopStart, uint32_t loopEnd) {
  Bytes bytes = ReadBytes(path);
  Bytes smpl(8 + 36 + 24, 0);
  std::memcpy(smpl.data(), "smpl", 4);
  qel::StoreLe32(smpl.data() + 4, 36 + 24);
  qel::StoreLe32(smpl.data() + 8 + 28, 1);  // one loop
  qel::StoreLe32(smpl.data() + 8 + 36 + 8, loopStart);
  qel::StoreLe32(smpl.data() + 8 + 36 + 12, loopEnd);
  bytes.insert(bytes.end(), smpl.begin(), smpl.end());
  qel::StoreLe32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
  WriteBytes(path, bytes);
}

// An 8-bit unsigned mono WAV of the tone, built byte by byte, and its samples as played.
Channels Write8Bit(const std::string& path, int32_t frames, int32_t rate) {
  Bytes out(44, 0);
  std::memcpy(out.data(), "RIFF", 4);
  qel::StoreLe32(out.data() + 4, static_cast<uint32_t>(36 + frames));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  qel::StoreLe32(out.data() + 16, 16);
  qel::StoreLe16(out.data() + 20, 1);
  qel::StoreLe16(out.data() + 22, 1);
  qel::StoreLe32(out.data() + 24, static_cast<uint32_t>(rate));
  qel::StoreLe32(out.data() + 28, static_cast<uint32_t>(rate));
  qel::StoreLe16(out.data() + 32, 1);
  qel::StoreLe16(out.data() + 34, 8);
  std::memcpy(out.data() + 36, "data", 4);
  qel::StoreLe32(out.data() + 40, static_cast<uint32_t>(frames));
  Channels played(1, std::vector<int16_t>(static_cast<size_t>(frames)));
  for (int32_t i = 0; i < frames; ++i) {
    const auto raw = static_cast<uint8_t>(128 + Tone(0, i, rate) / 256);
    out.push_back(raw);
    played[0][static_cast<size_t>(i)] = static_cast<int16_t>((raw - 128) * 256);
  }
  WriteBytes(path, out);
  return played;
}

enum class Kind { kWavLooped, kAiff, kWav8, kVok };

struct Row {
  const char* name;
  Kind kind;
  int32_t frame;     // asked
  size_t heardFrom;  // the first frame expected (the file's end: nothing heard)
};

// The stereo WAV is longer than the handle's input buffer (540672 bytes), so frames far in
// lie beyond what the first reads bring: the reader moves there. Its sampler loop
// (100000 to 300000) is not one the engine plays: a start inside it and one after it play
// on to the file's end.
constexpr int32_t kLongFrames = 400000;
constexpr uint32_t kLoopStart = 100000;
constexpr uint32_t kLoopEnd = 300000;

const Row kRows[] = {
    {"WavInTheFirstRead", Kind::kWavLooped, 1000, 1000},
    {"WavInsideTheSamplerLoop", Kind::kWavLooped, 150001, 150001},
    {"WavAfterTheSamplerLoop", Kind::kWavLooped, 333333, 333333},
    {"WavLastFrame", Kind::kWavLooped, kLongFrames - 1, kLongFrames - 1},
    {"WavAtItsEnd", Kind::kWavLooped, kLongFrames, kLongFrames},
    {"WavPastItsEnd", Kind::kWavLooped, kLongFrames + 5000, kLongFrames},
    {"AiffFarIn", Kind::kAiff, 200003, 200003},
    {"Wav8BitOddByte", Kind::kWav8, 123457, 123457},
    {"VokFromItsBeginning", Kind::kVok, 5000, 0},
};

struct DeviceRow {
  const char* name;
  Files files;
};

class StartAt : public ::testing::TestWithParam<std::tuple<Row, DeviceRow>> {};

TEST_P(StartAt, HeardFromTheFrameToTheEnd) {
  const Row& row = std::get<0>(GetParam());
  const Files files = std::get<1>(GetParam()).files;
  TempDir dir;
  int32_t rate = 22050;
  std::string path;
  Channels source;
  switch (row.kind) {
    case Kind::kWavLooped:
      path = dir / "looped.wav";
      WriteTone(path, 2, kLongFrames, rate);
      AddSamplerLoop(path, kLoopStart, kLoopEnd);
      {
        BrokHandle in = BROK_OpenRead(path.c_str());
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(BROK_GetNumLoops(in), 1);  // the file does carry its loop
        BROK_Close(in);
      }
      source = ReadChannels(path);
      break;
    case Kind::kAiff:
      rate = 32000;
      path = dir / "long.aif";
      WriteTone(path, 2, 300000, rate);
      source = ReadChannels(path);
      break;
    case Kind::kWav8:
      rate = 11025;
      path = dir / "long8.wav";
      source = Write8Bit(path, 700000, rate);
      break;
    case Kind::kVok:
      path = dir / "tone.vok";
      source = MakeVok(dir, path, 1, 30000, rate, 0, 0);
      break;
  }
  ASSERT_FALSE(source.empty());
  const Channels expected = From(source, row.heardFrom);
  Rig rig(rate, files);
  vokt_obj* h = rig.Create();
  ASSERT_NE(h, nullptr);
  vokt_StartFnameAt(h, path.c_str(), row.frame);
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING)) << "state " << vokt_GetStat(h);
  // The time counts from the frame started at.
  int32_t count = -1, scale = 0;
  vokt_GetTime(h, &count, &scale);
  EXPECT_GE(count, static_cast<int32_t>(row.heardFrom));
  EXPECT_LE(count, static_cast<int32_t>(row.heardFrom) + rate);
  EXPECT_EQ(scale, rate);
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END, 200000)) << "state " << vokt_GetStat(h);
  rig.Run(3);
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  if (expected[0].empty()) {
    for (size_t i = 0; i < rig.heard().size(); ++i) ASSERT_EQ(rig.heard()[i], 0) << "sound at frame " << i / 2;
  } else {
    ExpectHeardExactly(rig.heard(), Heard(expected));
  }
  vokt_GetTime(h, &count, &scale);
  EXPECT_EQ(count, static_cast<int32_t>(source[0].size()));
  vokt_Destroy(h);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartAt,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(DeviceRow{"Sync", Files::kSync},
                                                              DeviceRow{"File", Files::kAsync})),
                         [](const ::testing::TestParamInfo<std::tuple<Row, DeviceRow>>& param) {
                           return std::string(std::get<0>(param.param).name) + std::get<1>(param.param).name;
                         });

// A negative frame is refused and starts nothing; the next plain start plays from the
// beginning, its time from 0.
TEST(StartAtEdge, NegativeFrameRefusedAndNextStartFromTheBeginning) {
  TempDir dir;
  const std::string path = dir / "tone.wav";
  WriteTone(path, 2, 30000, 22050);
  Rig rig(22050);
  vokt_obj* h = rig.Create();
  vokt_StartFnameAt(h, path.c_str(), -1);
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
  EXPECT_EQ(rig.messages(), std::vector<std::string>{"E02080862 vokt_StartFnameAt: parameter error"});
  rig.ClearMessages();
  vokt_StartFnameAt(h, path.c_str(), 20000);
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING));
  vokt_StartFname(h, path.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING));
  int32_t count = -1, scale = 0;
  vokt_GetTime(h, &count, &scale);
  EXPECT_LT(count, 20000);
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END));
  EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
  vokt_Destroy(h);
}

}  // namespace
