// For tests only: a back end of the test's own making in place of a built-in one, so a
// test can see exactly what the mixer hands a back end.
#pragma once

#include "platform/sound.h"
#include "platform/sound_backend.h"

namespace qel {

// Devices created for `backend` from now on get their output from `factory`; null puts
// the built-in back end back. Not while another thread creates a device.
void PlatSoundReplaceBackendForTest(PlatSoundBackend backend, PlatSoundStreamSinkFactory factory);

}  // namespace qel
