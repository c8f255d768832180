// fuzz-deps: qel_vun qel_runtime
// Feeds arbitrary bytes to the VUN header chunk parser. A header it accepts must format
// back into a header it accepts again with the same counts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vun/vunfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads through a length it is given; an exact-size copy lets the sanitizers
  // catch any read beyond it.
  std::vector<uint8_t> bytes(data, data + size);
  static VunLayout layout;
  if (VUN_ParseHeader(bytes.data(), static_cast<int32_t>(bytes.size()), &layout) != 0) return 0;

  std::vector<uint8_t> again(VUN_HEADER_BYTES);
  VUN_FormatHeader(&layout, again.data());
  static VunLayout reread;
  if (VUN_ParseHeader(again.data(), static_cast<int32_t>(again.size()), &reread) != 0) std::abort();
  if (reread.numTracks != layout.numTracks || reread.numPhrases != layout.numPhrases ||
      reread.numSongs != layout.numSongs) {
    std::abort();
  }
  return 0;
}
