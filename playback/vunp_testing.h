// Interleaved player internals that tests reach: the handle's stream reader, so a test
// running the framework tick by tick can let the file device finish a read before the
// next tick (the device works on its own threads). Not for product code.
#pragma once

#include "playback/vokstmf.h"
#include "playback/vunp.h"

namespace qel::vunp {

// Null for a handle that is not live. Under the engine lock.
vokstmf_obj* ReaderForTest(vunp_obj* h);

}  // namespace qel::vunp
