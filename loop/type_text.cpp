/*
 * Builds the text by integer division, so 22050 Hz and one channel give "22KHz MONO".
 */
#include "loop/type_text.h"

#include <cstdio>

namespace qel {

std::string WaveTypeText(int64_t sampleRate, int32_t channels) {
  char head[32];
  std::snprintf(head, sizeof head, "%2lldKHz ", static_cast<long long>(sampleRate / 1000));
  return std::string(head) + (channels == 1 ? "MONO" : "STEREO");
}

}  // namespace qel
