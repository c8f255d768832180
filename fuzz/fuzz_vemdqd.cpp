// fuzz-deps: qel_vem qel_vok qel_runtime
// Feeds arbitrary bytes to the VEM stream decoder. The first byte sets up the run:
// bits 0-1 the output room (granules of room: 1, 2, 8 or 64; 1 also tries too little
// room for a while), bit 2 a key from the next 8 bytes, bits 3-7 the feed size per step.
// The rest is the stream, fed through a ring buffer while the decoder runs. Checked: the
// decoder never puts out more samples than the header's total, and once it holds the
// whole input (a header's worth at least) and its output is drained, it ends rather than
// waiting for ever.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "runtime/dqrbf.h"

namespace {

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// The total a stream header announces; a stream without our header's tag gives none.
uint32_t HeaderTotal(const uint8_t* stream, size_t size) {
  if (size < 16 || stream[0] != 0x80 || stream[1] != 0x00) return 0;
  return (uint32_t{stream[12]} << 24) | (uint32_t{stream[13]} << 16) | (uint32_t{stream[14]} << 8) | stream[15];
}

struct Started {
  Started() {
    DQRBF_Init();
    VEMDQD_Init();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Started started;
  if (size < 1) return 0;
  uint8_t control = data[0];
  ++data;
  --size;
  uint16_t key[4] = {0, 0, 0, 0};
  bool setKey = (control & 4) != 0 && size >= 8;
  if (setKey) {
    for (int i = 0; i < 4; ++i) key[i] = static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
    data += 8;
    size -= 8;
  }
  static const int32_t kGranules[4] = {1, 2, 8, 64};
  int32_t outRoom = 192 * kGranules[control & 3];
  size_t feedStep = 1 + (static_cast<size_t>(control >> 3) * 37);

  std::vector<uint8_t> inMem(8192 + 2048);
  std::vector<uint8_t> outMem(static_cast<size_t>(outRoom) + 256);
  DqHandle in = DQRBF_Create(inMem.data(), 8192, 2048);
  DqHandle out = DQRBF_Create(outMem.data(), outRoom, 256);
  alignas(8) static uint8_t work[VEMDQD_WORK_SIZE];
  VemDqdHandle h = VEMDQD_Create(in, 1, &out, work, VEMDQD_WORK_SIZE);
  if (setKey) VEMDQD_SetKey(h, key);
  VEMDQD_Start(h);

  const uint32_t total = HeaderTotal(data, size);
  int64_t drainedSamples = 0;
  size_t pos = 0;
  int idle = 0;
  for (int step = 0; step < 4000000 && VEMDQD_GetStat(h) != VEMDQD_STAT_END; ++step) {
    size_t want = size - pos < feedStep ? size - pos : feedStep;
    if (want > 0) {
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(want), &c);
      if (c.data != nullptr && c.len > 0) {
        std::memcpy(c.data, data + pos, static_cast<size_t>(c.len));
        DQ_PassChunk(in, DQ_LANE_DATA, &c);
        pos += static_cast<size_t>(c.len);
      }
    }
    int32_t before = VEMDQD_GetDecBytes(h) + VEMDQD_GetNumSmpl(h);
    VEMDQD_ExecServer(h);
    // With one granule of room, leave the output full for a few steps first.
    if (kGranules[control & 3] != 1 || step % 4 == 3) {
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(out, DQ_LANE_DATA, outRoom, &c);
      if (c.data != nullptr && c.len > 0) {
        drainedSamples += c.len / 2;
        DQ_PassChunk(out, DQ_LANE_FREE, &c);
      }
    }
    bool progress = VEMDQD_GetDecBytes(h) + VEMDQD_GetNumSmpl(h) != before || want > 0;
    idle = progress ? 0 : idle + 1;
    if (idle > 64) break;  // all fed and nothing moves
  }
  Require(drainedSamples <= VEMDQD_GetNumSmpl(h));
  Require(static_cast<uint32_t>(VEMDQD_GetNumSmpl(h)) <= total);
  // Short of a header the decoder rightly waits for more; past it, running dry ends the
  // stream.
  if (pos == size && size >= 36) Require(VEMDQD_GetStat(h) == VEMDQD_STAT_END);
  VEMDQD_Stop(h);
  VEMDQD_Destroy(h);
  DQ_Destroy(out);
  DQ_Destroy(in);
  return 0;
}
