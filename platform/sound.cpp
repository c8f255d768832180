// Interim: every call refuses until the mixer lands.
#include "platform/sound.h"

namespace qel {

int32_t PlatSoundCreate(const PlatSoundDeviceConfig*, PlatSoundDevice** device) {
  if (device != nullptr) *device = nullptr;
  return kPlatSoundErrNoDevice;
}
bool PlatSoundIsDevice(const void*) { return false; }
int32_t PlatSoundAddRef(PlatSoundDevice*) { return 0; }
int32_t PlatSoundRelease(PlatSoundDevice*) { return 0; }
int32_t PlatSoundGetSpeakerConfig(PlatSoundDevice*, uint32_t*) { return kPlatSoundErrParam; }
int32_t PlatSoundGetOutputRate(PlatSoundDevice*) { return 0; }
int32_t PlatSoundCreateBuffer(PlatSoundDevice*, const PlatSoundBufferDesc*, PlatSoundBuffer** buffer) {
  if (buffer != nullptr) *buffer = nullptr;
  return kPlatSoundErrParam;
}
int32_t PlatSoundAdvanceTick(PlatSoundDevice*) { return kPlatSoundErrParam; }
int64_t PlatSoundGetUnderruns(PlatSoundDevice*) { return 0; }
int64_t PlatSoundGetFramesMixed(PlatSoundDevice*) { return 0; }
bool PlatSoundIsBuffer(const void*) { return false; }
int32_t PlatSoundBufferAddRef(PlatSoundBuffer*) { return 0; }
int32_t PlatSoundBufferRelease(PlatSoundBuffer*) { return 0; }
int32_t PlatSoundBufferGetFormat(PlatSoundBuffer*, PlatSoundFormat*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferGetStatus(PlatSoundBuffer*, uint32_t*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferGetCurrentPosition(PlatSoundBuffer*, int32_t*, int32_t*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferLock(PlatSoundBuffer*, int32_t, int32_t, void**, int32_t*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferUnlock(PlatSoundBuffer*, void*, int32_t) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferPlayLooping(PlatSoundBuffer*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferStop(PlatSoundBuffer*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferSetCurrentPosition(PlatSoundBuffer*, int32_t) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferSetFrequency(PlatSoundBuffer*, int32_t) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferGetFrequency(PlatSoundBuffer*, int32_t*) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferSetVolume(PlatSoundBuffer*, int32_t) { return kPlatSoundErrParam; }
int32_t PlatSoundBufferGetVolume(PlatSoundBuffer*, int32_t*) { return kPlatSoundErrParam; }

}  // namespace qel
