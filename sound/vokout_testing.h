// Adaptor internals that tests read. Not for product code.
#pragma once

#include <cstdint>

#include "sound/vokout.h"
#include "sound/zebro.h"

namespace qel::vokout {

// The renderer of a live adaptor handle; null for anything else.
ZebroHandle RendererForTest(vokout_obj* out);
// The pan last stored for channel ch (0 .. 31).
int32_t StoredPanForTest(vokout_obj* out, int32_t ch);
// The pan law's level in dB for k steps away from a speaker.
double PanLevelDbForTest(int32_t k);

}  // namespace qel::vokout
