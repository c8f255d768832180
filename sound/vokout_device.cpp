// The sound device the output adaptor starts its renderers with. Kept apart from the
// adaptor itself: the framework's sound setup hands the device over before any adaptor
// exists.
#include <atomic>

#include "platform/sound.h"
#include "sound/vokout.h"

namespace {

// Holds one reference while set.
std::atomic<qel::PlatSoundDevice*> g_device{nullptr};

}  // namespace

extern "C" {

void vokout_SetDevice(qel::PlatSoundDevice* device) {
  if (device != nullptr) qel::PlatSoundAddRef(device);
  qel::PlatSoundDevice* old = g_device.exchange(device);
  if (old != nullptr) qel::PlatSoundRelease(old);
}

qel::PlatSoundDevice* vokout_GetDevice(void) { return g_device.load(); }

}  // extern "C"
