// vokout: the output adaptor between a playback handle and the renderer. Each adaptor
// handle owns one renderer with one input per channel and turns the handle's units
// (volume in 0.1 dB, pan -15..+15, pitch in semitones and cents) into renderer settings.
// 32 handles in a table.
//
// Threads: every operation runs under the engine lock (the caller holds it); the renderer
// takes its own lock inside.
#pragma once

#include <stdint.h>

#include "runtime/dq.h"

namespace qel {
struct PlatSoundDevice;
}

extern "C" {

typedef struct vokout_obj vokout_obj;

#define VOKOUT_OBJ_NUM 32
// Bytes every input must hold before the renderer starts.
#define VOKOUT_START_THRESHOLD 8224

// The sound device the renderer module is started with (the framework's sound setup
// hands it over; null: renderers play without output). Adds a reference to the new
// device and drops the one held before. Takes effect at the next first vokout_Init.
void vokout_SetDevice(qel::PlatSoundDevice* device);
qel::PlatSoundDevice* vokout_GetDevice(void);

void vokout_Init(void);
void vokout_Finish(void);

vokout_obj* vokout_Create(const DqHandle* joints, int32_t count);
void vokout_Destroy(vokout_obj* out);
void vokout_Start(vokout_obj* out);
void vokout_Stop(vokout_obj* out);
void vokout_SetDrain(vokout_obj* out);
void vokout_Pause(vokout_obj* out, int32_t on);
// 2 while the renderer plays, otherwise 0.
int32_t vokout_GetStat(vokout_obj* out);
void vokout_GetTime(vokout_obj* out, int64_t* frames, int32_t* rate);
int32_t vokout_GetNumData(vokout_obj* out);
void vokout_SetNumChan(vokout_obj* out, int32_t channels);
void vokout_SetSfreq(vokout_obj* out, int32_t rate);
void vokout_SetOutVol(vokout_obj* out, int32_t vol);
void vokout_SetOutPan(vokout_obj* out, int32_t ch, int32_t pan);
void vokout_SetTranspose(vokout_obj* out, int32_t semitones, int32_t cents);
void vokout_GetTranspose(vokout_obj* out, int32_t* semitones, int32_t* cents);
void vokout_ExecServer(void);

}  // extern "C"
