// Headers the engine cannot play end the handle within a few ticks instead of playing
// silence for hours or hanging: the decoder's refusal and the error state, or for more
// channels than the handle has, its two messages and the stop. Through the test device
// that completes reads at once and through the real asynchronous file device.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "damaged_headers.h"
#include "engine_rig.h"
#include "runtime/nufo.h"

namespace {

using namespace enginetest;

const std::string kRefusedFormat = "E03010901 VOKB_DecodeHeader: Can not decode this file format.";

// tickBound: the ticks a refusal may take. The open, the first read and the header step
// take two when reads complete at once; a device that finishes them on its own time gets
// room for a loaded machine.
struct Device {
  const char* name;
  bool asynchronous;
  int tickBound;
};

// Ticks until the handle leaves the start-up states; the ticks taken. With the real file
// device each tick gives its worker a moment, as the 60 Hz clock would.
int TicksToRest(Rig& rig, vokt_obj* h, const Device& device) {
  for (int ticks = 0; ticks <= device.tickBound; ++ticks) {
    const int32_t state = vokt_GetStat(h);
    if (state == VOKT_STAT_ERROR || state == VOKT_STAT_STOP || state >= VOKT_STAT_PLAYING) return ticks;
    rig.Tick();
    if (device.asynchronous) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return device.tickBound + 1;
}

TEST(VoktHeaders, RefusedWithinABoundedNumberOfTicks) {
  TempDir dir;
  const std::vector<DamagedFile> files = MakeDamagedHeaders(dir);
  // "XBOX360": the real file device (BYNO), under the name the file-system setup gives it.
  for (const Device device : {Device{SyncFileDevice::kName, false, 2}, Device{"XBOX360", true, 120}}) {
    for (const DamagedFile& file : files) {
      SCOPED_TRACE(std::string(device.name) + ": " + file.what);
      Rig rig(22050);
      nuFoSetDefDev(device.name);
      vokt_obj* h = rig.Create();
      std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
      if (file.vem) vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
      vokt_StartFname(h, file.path.c_str());
      EXPECT_LE(TicksToRest(rig, h, device), device.tickBound);
      if (file.tooManyChannels) {
        EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
        EXPECT_EQ(rig.messages(), (std::vector<std::string>{
                                      "E9081001 vokt_stat_decinfo: can't play this number of channels3 2",
                                      "E9081002 vokt_stat_decinfo: can't play " + file.path}));
      } else {
        EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_ERROR);
        EXPECT_EQ(rig.messages(), std::vector<std::string>{kRefusedFormat});
      }
      rig.Run(30);
      EXPECT_TRUE(std::all_of(rig.heard().begin(), rig.heard().end(), [](int16_t s) { return s == 0; }))
          << "nothing of a refused stream is heard";
      if (file.vem) vokt_DisconnectVem(h);
    }
  }
}

// The edges that are valid still play: a stereo WAV of one frame, and the sound is heard.
TEST(VoktHeaders, OneFrameStereoWavPlaysToItsEnd) {
  TempDir dir;
  const std::string path = dir / "one.wav";
  WriteTone(path, 2, 1, 22050);
  Rig rig(22050);
  vokt_obj* h = rig.Create();
  vokt_StartFname(h, path.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END, 600)) << "state " << vokt_GetStat(h);
  rig.Run(3);
  ExpectHeardExactly(rig.heard(), Heard(ReadChannels(path)));
  EXPECT_TRUE(rig.messages().empty());
}

}  // namespace
