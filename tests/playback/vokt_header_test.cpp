// Headers the engine cannot play end the handle within a few ticks instead of playing
// silence for hours or hanging: the decoder's refusal and the error state, or for more
// channels than the handle has, its two messages and the stop. Through the test device
// that completes reads at once and through the real asynchronous file device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "damaged_headers.h"
#include "engine_rig.h"

namespace {

using namespace enginetest;

const std::string kRefusedFormat = "E03010901 VOKB_DecodeHeader: Can not decode this file format.";

// tickBound: the ticks a refusal may take. The open, the first read and the header step
// take two when reads complete at once; a device that finishes them on its own time gets
// room for a loaded machine.
struct Device {
  const char* name;
  Files files;
  int tickBound;
};

// Ticks until the handle leaves the start-up states; the ticks taken.
int TicksToRest(Rig& rig, vokt_obj* h, int bound) {
  for (int ticks = 0; ticks <= bound; ++ticks) {
    const int32_t state = vokt_GetStat(h);
    if (state == VOKT_STAT_ERROR || state == VOKT_STAT_STOP || state >= VOKT_STAT_PLAYING) return ticks;
    rig.Tick();
  }
  return bound + 1;
}

TEST(VoktHeaders, RefusedWithinABoundedNumberOfTicks) {
  TempDir dir;
  const std::vector<DamagedFile> files = MakeDamagedHeaders(dir);
  for (const Device device : {Device{"synchronous", Files::kSync, 2}, Device{"file device", Files::kAsync, 120}}) {
    for (const DamagedFile& file : files) {
      SCOPED_TRACE(std::string(device.name) + ": " + file.what);
      Rig rig(22050, device.files);
      vokt_obj* h = rig.Create();
      std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
      if (file.vem) vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
      vokt_StartFname(h, file.path.c_str());
      EXPECT_LE(TicksToRest(rig, h, device.tickBound), device.tickBound);
      if (file.tooManyChannels) {
        EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
        EXPECT_EQ(rig.messages(), (std::vector<std::string>{
                                      "E9081001 vokt_stat_decinfo: can't play this number of channels3 2",
                                      "E9081002 vokt_stat_decinfo: can't play " + file.path}));
      } else {
        EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_ERROR);
        EXPECT_EQ(rig.messages(), (std::vector<std::string>{
                                      kRefusedFormat, "E9081008 vokt_stat_decinfo: can't decode " + file.path}));
      }
      rig.Run(30);
      EXPECT_TRUE(std::all_of(rig.heard().begin(), rig.heard().end(), [](int16_t s) { return s == 0; }))
          << "nothing of a refused stream is heard";
      if (file.vem) vokt_DisconnectVem(h);
    }
  }
}

// The edge that is valid still plays: a WAV or AIFF of one frame is heard and ends.
TEST(VoktHeaders, OneFrameFilesPlayToTheirEnd) {
  TempDir dir;
  for (const Files files : {Files::kSync, Files::kAsync}) {
    for (const char* name : {"mono.wav", "stereo.wav", "mono.aif"}) {
      SCOPED_TRACE(std::string(name) + (files == Files::kSync ? " synchronous" : " file device"));
      const std::string path = dir / name;
      WriteTone(path, name[0] == 's' ? 2 : 1, 1, 22050);
      Rig rig(22050, files);
      vokt_obj* h = rig.Create();
      vokt_StartFname(h, path.c_str());
      ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END, 600)) << "state " << vokt_GetStat(h);
      rig.Run(3);
      ExpectHeardExactly(rig.heard(), Heard(ReadChannels(path)));
      EXPECT_TRUE(rig.messages().empty());
    }
  }
}

}  // namespace
