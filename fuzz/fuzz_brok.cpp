// fuzz-deps: qel_audiofile qel_runtime
// Any bytes as a sound file: open, read every frame, query, close.
#include <cstddef>
#include <cstdint>

#include "audiofile/brok.h"
#include "fuzz_brok_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzbrok::g_input = {data, static_cast<int64_t>(size)};
  GLIM_SetFileOps(&fuzzbrok::kOps);
  BrokHandle h = BROK_OpenRead("input");
  if (h != nullptr) {
    // Every frame there is data for, and a few past it (those are zeros).
    int64_t frames = BROK_GetNumSamples(h);
    const int64_t cap = static_cast<int64_t>(size) + 16;
    if (frames > cap) frames = cap;
    int64_t sum = 0;
    for (int64_t i = 0; i < frames + 4; ++i) {
      int16_t a = 0, b = 0;
      BROK_ReadFrame(h, &a, &b);
      sum += a + b;
    }
    (void)sum;
    for (int32_t i = 0; i < BROK_GetNumMarkers(h); ++i) BROK_GetMarker(h, i, nullptr, nullptr);
    BROK_Close(h);
  }
  GLIM_SetFileOps(nullptr);
  return 0;
}
