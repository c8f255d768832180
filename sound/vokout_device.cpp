#include <mutex>

#include "platform/sound.h"
#include "sound/vokout.h"

namespace {

// The device the renderer module starts with; one reference held here.
std::mutex g_deviceMutex;
qel::PlatSoundDevice* g_device = nullptr;

}  // namespace

extern "C" {

void vokout_SetDevice(qel::PlatSoundDevice* device) {
  std::lock_guard<std::mutex> guard(g_deviceMutex);
  if (device == g_device) return;
  if (device != nullptr) qel::PlatSoundAddRef(device);
  if (g_device != nullptr) qel::PlatSoundRelease(g_device);
  g_device = device;
}

qel::PlatSoundDevice* vokout_GetDevice(void) {
  std::lock_guard<std::mutex> guard(g_deviceMutex);
  return g_device;
}

}  // extern "C"
