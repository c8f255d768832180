// fuzz-deps: qel_vok qel_runtime
// Feeds arbitrary bytes through a DQ ring buffer into the stream decoder, in pieces, and
// drains its outputs until it ends, fails or stops making progress. The first byte picks
// the options: keycode, continuous mode, mono switch, headerless kind, step limit, feed
// size, an attached stand-in VEM decoder.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/vok/vokdqd.h"
#include "runtime/dqrbf.h"

namespace {

constexpr int32_t kRing = 4096;
constexpr int32_t kExtra = 64;

// A VEM decoder that reads its input in 7-byte steps and ends with it.
struct StubVem {
  DqHandle in = nullptr;
  int32_t stat = 0;
  int32_t bytes = 0;
};

const VokDqdVemOps kStubOps = {
    [](void* v) { static_cast<StubVem*>(v)->stat = 1; },
    [](void* v) { static_cast<StubVem*>(v)->stat = 0; },
    [](void* v) {
      auto* s = static_cast<StubVem*>(v);
      DqChunk c{};
      DQ_TakeChunk(s->in, DQ_LANE_DATA, 7, &c);
      if (c.len <= 0) {
        s->stat = 3;
        return;
      }
      s->bytes += c.len;
      DQ_PassChunk(s->in, DQ_LANE_FREE, &c);
    },
    [](void* v) { return static_cast<StubVem*>(v)->stat; },
    [](void*) { return 0; },
    [](void* v) { return static_cast<StubVem*>(v)->bytes; },
    nullptr,
    nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;
  static uint8_t inMem[kRing + kExtra];
  static uint8_t outMem[2][kRing + kExtra];
  DQRBF_Init();
  VOKDQD_Init();
  DqHandle in = DQRBF_Create(inMem, kRing, kExtra);
  DqHandle outs[2] = {DQRBF_Create(outMem[0], kRing, kExtra), DQRBF_Create(outMem[1], kRing, kExtra)};
  VokDecHandle* h = VOKDQD_Create(in, (options & 1) != 0 ? 2 : 1, outs);
  StubVem vem;
  vem.in = in;
  if ((options & 2) != 0) VOKDQD_SetKeyString(h, "fuzz key");
  VOKDQD_SetContinuous(h, (options >> 2) & 1);
  VOKDQD_SetMonoOutput((options >> 3) & 1);
  if ((options & 0x10) != 0) VOKDQD_SetDefaultKind(h, 1 + ((options >> 5) & 3));
  if ((options & 0x40) != 0) VOKDQD_SetStepLimit(h, 1 + options);
  if ((options & 0x80) != 0) VOKDQD_AttachVem(h, &kStubOps, &vem);
  const size_t feed = (options & 0x20) != 0 ? 1 + options % 61 : 4096;
  VOKDQD_Start(h);

  size_t fed = 0;
  int idle = 0;
  uint32_t lastDecoded = 0;
  int32_t state = VOKDQD_STAT_HEADER;
  for (int round = 0; round < 100000 && idle < 8; ++round) {
    size_t want = std::min(feed, size - fed);
    while (want > 0) {
      DqChunk c{};
      DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(want), &c);
      if (c.len <= 0) break;
      std::memcpy(c.data, data + fed, static_cast<size_t>(c.len));
      fed += static_cast<size_t>(c.len);
      want -= static_cast<size_t>(c.len);
      DQ_PassChunk(in, DQ_LANE_DATA, &c);
    }
    if (fed == size) VOKDQD_SetInputEnded(h, 1);
    VOKDQD_ExecServer();
    for (DqHandle out : outs) {
      DqChunk c{};
      DQ_TakeChunk(out, DQ_LANE_DATA, kRing, &c);
      DQ_PassChunk(out, DQ_LANE_FREE, &c);
    }
    state = VOKDQD_GetStat(h);
    if (state == VOKDQD_STAT_END || state == VOKDQD_STAT_ERROR) break;
    const uint32_t decoded = VOKDQD_GetDecodedSamples(h);
    idle = (fed == size && decoded == lastDecoded) ? idle + 1 : 0;
    lastDecoded = decoded;
  }
  // With the whole input given and every output drained, nothing may wait for ever.
  if (idle >= 8 && state != VOKDQD_STAT_END && state != VOKDQD_STAT_ERROR) __builtin_trap();
  VOKDQD_SetMonoOutput(0);
  VOKDQD_Destroy(h);
  DQ_Destroy(in);
  DQ_Destroy(outs[0]);
  DQ_Destroy(outs[1]);
  VOKDQD_Finish();
  DQRBF_Finish();
  return 0;
}
