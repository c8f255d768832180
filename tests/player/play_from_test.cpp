// The player's start from a frame (a click in the waveform) over the real engine, heard
// through the capture device: a WAV file from the frame to its end, exactly its own
// samples, through the real asynchronous file device and the synchronous one; the time
// and the play position count from the frame; a VOK file is not started part-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/player/player_core.h"
#include "apps/player/real_engine.h"
#include "platform/endian.h"
#include "playback/engine_rig.h"

namespace {

using namespace enginetest;
using vokplayer::PlayerCore;
using vokplayer::RealEngine;

constexpr int32_t kRate = 22050;
constexpr int32_t kFrames = 200000;
constexpr uint32_t kLoopStart = 50000;
constexpr uint32_t kLoopEnd = 120000;

// The engine and the player core over a capture device at the file's rate, one device
// tick per serve, as the window's render mode runs them.
class PlayerRig {
 public:
  explicit PlayerRig(Files files) {
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kCapture;
    config.outputRate = kRate;
    config.sink.context = this;
    config.sink.write = [](void* context, const int16_t* interleaved, int32_t frames) {
      auto* self = static_cast<PlayerRig*>(context);
      self->heard.insert(self->heard.end(), interleaved, interleaved + 2 * frames);
      return 0;
    };
    config.sink.close = [](void*) { return 0; };
    EXPECT_EQ(qel::PlatSoundCreate(&config, &device_), qel::kPlatSoundOk);
    RealEngine::StartLibraries(device_, 1);
    if (files == Files::kSync) SyncFileDevice::MakeDefault();
    files_ = files;
    EXPECT_TRUE(engine.Create());
  }
  ~PlayerRig() {
    engine.Destroy();
    RealEngine::FinishLibraries();
    qel::PlatSoundRelease(device_);
  }
  PlayerRig(const PlayerRig&) = delete;
  PlayerRig& operator=(const PlayerRig&) = delete;

  void Tick() {
    if (files_ != Files::kSync) std::this_thread::sleep_for(std::chrono::microseconds(500));
    core.Tick();
  }
  template <typename Done>
  bool TickUntil(Done done, int limit = 100000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Tick();
    }
    return done();
  }

  RealEngine engine;
  PlayerCore core{engine};
  Frames heard;

 private:
  qel::PlatSoundDevice* device_ = nullptr;
  Files files_ = Files::kSync;
};

// The tone with a sampler loop behind its data: the loop is the file's, not one the
// engine plays, so a start inside it and one after it both play on to the end.
std::string WriteLoopedWav(const TempDir& dir) {
  const std::string path = dir / "looped.wav";
  WriteTone(path, 2, kFrames, kRate);
  Bytes bytes = ReadBytes(path);
  Bytes smpl(8 + 36 + 24, 0);
  std::memcpy(smpl.data(), "smpl", 4);
  qel::StoreLe32(smpl.data() + 4, 36 + 24);
  qel::StoreLe32(smpl.data() + 8 + 28, 1);
  qel::StoreLe32(smpl.data() + 8 + 36 + 8, kLoopStart);
  qel::StoreLe32(smpl.data() + 8 + 36 + 12, kLoopEnd);
  bytes.insert(bytes.end(), smpl.begin(), smpl.end());
  qel::StoreLe32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
  WriteBytes(path, bytes);
  return path;
}

struct Row {
  const char* name;
  int64_t frame;
  Files files;
};

class PlayFrom : public ::testing::TestWithParam<Row> {};

TEST_P(PlayFrom, HeardFromTheClickedFrameToTheEnd) {
  const Row& row = GetParam();
  TempDir dir;
  const std::string wav = WriteLoopedWav(dir);
  const std::vector<std::vector<int16_t>> source = ReadChannels(wav);
  PlayerRig rig(row.files);
  rig.core.AppendFiles({wav});
  rig.core.Select(0);
  rig.core.PlayButton();
  ASSERT_TRUE(rig.TickUntil([&] { return rig.core.lastPlayed() == wav; }));
  const size_t mark = rig.heard.size();
  ASSERT_TRUE(rig.core.PlayFrom(row.frame));
  ASSERT_TRUE(rig.TickUntil([&] { return rig.core.playingMark() != 0; }));
  // The time and the position count from the frame.
  const vokplayer::PlayProgress progress = rig.engine.Progress();
  EXPECT_FALSE(progress.looped);
  EXPECT_GE(progress.FilePosition(), row.frame);
  EXPECT_LT(progress.FilePosition(), row.frame + kRate);
  EXPECT_GE(rig.engine.TimeCsec(), row.frame * 100 / kRate);
  ASSERT_TRUE(rig.TickUntil([&] { return rig.core.playingMark() == 0 && !rig.core.pending(); }));
  for (int i = 0; i < 4; ++i) rig.Tick();
  EXPECT_EQ(RealEngine::EngineText(), "");

  std::vector<std::vector<int16_t>> expected;
  for (const auto& ch : source) expected.emplace_back(ch.begin() + row.frame, ch.end());
  const Frames after(rig.heard.begin() + static_cast<std::ptrdiff_t>(mark), rig.heard.end());
  ExpectHeardExactly(after, Heard(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayFrom,
    ::testing::Values(Row{"InsideTheLoopSync", 77777, Files::kSync}, Row{"InsideTheLoopFile", 77777, Files::kAsync},
                      Row{"AfterTheLoopSync", 150001, Files::kSync}, Row{"AfterTheLoopFile", 150001, Files::kAsync},
                      Row{"BeforeTheLoopFile", 1234, Files::kAsync}, Row{"FromTheBeginningFile", 0, Files::kAsync}),
    [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

// A VOK file is not started part-way: the request is refused and what plays goes on.
TEST(PlayFromVok, RefusedAndThePlayGoesOn) {
  TempDir dir;
  const std::string vok = dir / "tone.vok";
  MakeVok(dir, vok, 1, 60000, kRate, 0, 0);
  PlayerRig rig(Files::kAsync);
  rig.core.AppendFiles({vok});
  rig.core.Select(0);
  rig.core.PlayButton();
  ASSERT_TRUE(rig.TickUntil([&] { return rig.core.playingMark() != 0; }));
  for (int i = 0; i < 30; ++i) rig.Tick();
  const int64_t before = rig.engine.Progress().played;
  EXPECT_FALSE(rig.core.PlayFrom(30000));
  rig.Tick();
  EXPECT_GE(rig.engine.Progress().played, before);
  EXPECT_LT(rig.engine.Progress().played, 30000);
  EXPECT_NE(rig.core.playingMark(), 0);
}

}  // namespace
