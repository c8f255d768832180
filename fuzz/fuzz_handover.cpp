// fuzz-deps: qel_player_core
// A later start's message reaches the running player over a local socket: any bytes are
// read without reading past them, and a message read whole encodes back to its own bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "apps/player/hand_over.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  size_t used = 0;
  if (vokplayer::DecodeHandOver(bytes, &paths, &used) != vokplayer::HandOverRead::kComplete) return 0;
  if (used > size || vokplayer::EncodeHandOver(paths) != bytes.substr(0, used)) std::abort();
  return 0;
}
