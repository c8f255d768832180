// fuzz-deps: qel_playback qel_vun qel_runtime
// Feeds arbitrary bytes as a stream into the interleaved player's demultiplexer, in
// pieces, draining its track joints as decoders would. The first byte picks the track
// capacity, the continue flag and the piece size. Whatever the bytes, it never touches
// memory outside its joints, and once the whole stream is in and the tracks are drained
// it never waits for ever: a VUN stream ends or fails, a plain one has passed every byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "playback/vokt_core.h"
#include "playback/vunp.h"
#include "playback/vunp_demux.h"
#include "runtime/dqrbf.h"

namespace {

constexpr int32_t kMainRing = 16384;

struct Rig {
  std::vector<uint8_t> mainMem = std::vector<uint8_t>(kMainRing + VUNP_MAIN_EXTRA);
  std::vector<std::vector<uint8_t>> trackMem;
  DqHandle main = nullptr;
  DqHandle tracks[VUNPDMX_MAX_TRACKS] = {};
  int32_t count = 0;

  explicit Rig(int32_t capacity) : count(capacity) {
    main = DQRBF_Create(mainMem.data(), kMainRing, VUNP_MAIN_EXTRA);
    for (int32_t t = 0; t < capacity; ++t) {
      trackMem.emplace_back(VUNP_TRACK_JOINT_RING + VUNP_TRACK_JOINT_EXTRA);
      tracks[t] = DQRBF_Create(trackMem.back().data(), VUNP_TRACK_JOINT_RING, VUNP_TRACK_JOINT_EXTRA);
    }
  }
  ~Rig() {
    for (int32_t t = 0; t < count; ++t) DQ_Destroy(tracks[t]);
    DQ_Destroy(main);
  }
  void Drain() {
    for (int32_t t = 0; t < count; ++t) {
      for (;;) {
        DqChunk c{};
        DQ_TakeChunk(tracks[t], DQ_LANE_DATA, INT32_MAX, &c);
        if (c.len <= 0) break;
        DQ_PassChunk(tracks[t], DQ_LANE_FREE, &c);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::vector<uint8_t> stream(data + 1, data + size);
  const int32_t capacity = 1 + (options & 3);
  const bool continueFlag = (options & 4) != 0;
  const int32_t piece = (options & 8) != 0 ? 97 : 4096;

  DQRBF_Init();
  qel::VoktCoreStart();
  vunpdmx_Init();
  {
    Rig rig(capacity);
    vunp_dmx* d = vunpdmx_Create(rig.main, capacity, 2, rig.tracks);
    if (d == nullptr) std::abort();
    vunpdmx_SetStreamBytes(d, static_cast<int64_t>(stream.size()));
    vunpdmx_Start(d);
    size_t fed = 0;
    bool headerDone = false;
    int32_t idle = 0;
    int32_t lastWaiting = -1;
    for (int32_t pass = 0; pass < 100000 && idle < 4; ++pass) {
      DqChunk room{};
      const auto want = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), stream.size() - fed));
      if (want > 0) {
        DQ_TakeChunk(rig.main, DQ_LANE_FREE, want, &room);
        if (room.len > 0) {
          std::memcpy(room.data, stream.data() + fed, static_cast<size_t>(room.len));
          fed += static_cast<size_t>(room.len);
          DQ_PassChunk(rig.main, DQ_LANE_DATA, &room);
        }
      }
      vunpdmx_SetMoreComing(d, fed < stream.size() ? 1 : 0);
      vunpdmx_ExecServer();
      const int32_t state = vunpdmx_GetStat(d);
      if (state == VUNPDMX_STAT_PACKETS && !headerDone) {
        headerDone = true;
        vunpdmx_SetHeaderMode(d, 0);
        vunpdmx_SetContinue(d, continueFlag ? 1 : 0);
      }
      rig.Drain();
      if (state == VUNPDMX_STAT_END || state == VUNPDMX_STAT_ERROR) break;
      const int32_t waiting = DQ_LaneBytes(rig.main, DQ_LANE_DATA);
      idle = fed == stream.size() && waiting == lastWaiting ? idle + 1 : 0;
      lastWaiting = waiting;
    }
    const int32_t state = vunpdmx_GetStat(d);
    const VunpDmxHeader* h = vunpdmx_GetHeader(d);
    if (fed == stream.size()) {
      // Waiting is allowed only in a plain stream that has passed every byte on.
      const bool plainDone = state == VUNPDMX_STAT_PACKETS && h->plain && DQ_LaneBytes(rig.main, DQ_LANE_DATA) == 0;
      if (!(state == VUNPDMX_STAT_END || state == VUNPDMX_STAT_ERROR || plainDone)) std::abort();
    }
    if (h->numTracks > capacity || h->numPhrases > vunpdmx_GetPhraseCapacity(d)) std::abort();
    vunpdmx_Destroy(d);
  }
  vunpdmx_Finish();
  qel::VoktCoreEnd();
  DQRBF_Finish();
  return 0;
}
