// fuzz-deps: qel_audiofile qel_runtime
// Any bytes as a sound file: open; when accepted, check what the header says, read every
// frame and some past the end, query the markers, close.
#include <cstddef>
#include <cstdint>

#include "audiofile/brok.h"
#include "fuzz_brok_check.h"
#include "fuzz_brok_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzbrok::g_input = {data, static_cast<int64_t>(size)};
  GLIM_SetFileOps(&fuzzbrok::kOps);
  BrokHandle h = BROK_OpenRead("input");
  if (h != nullptr) {
    fuzzbrok::CheckAccepted(h, size);
    BROK_Close(h);
  }
  GLIM_SetFileOps(nullptr);
  return 0;
}
