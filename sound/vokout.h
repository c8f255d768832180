// vokout: the output adaptor between a playback handle and the renderer. Each adaptor
// handle owns one renderer with one input per channel and turns the handle's units
// (volume in 0.1 dB, pan -15..+15, pitch in semitones and cents) into renderer settings.
// 32 handles in a table.
//
// Threads: every operation but vokout_SetDevice/GetDevice runs under the engine lock, which
// the caller (the playback handle) holds: this library does not take it itself. The
// renderer takes its own lock inside. A null or foreign handle is reported ("NULL pointer
// is passed." / "Invalid handle is passed.") and the call does nothing (results 0).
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

// First free slot of 32, else null. A renderer of the six-channel buffer type over
// joints[0 .. count-1] (one per channel), start threshold 8224 bytes. Null (reported by
// the renderer) for a bad count or joints, or when the buffer cannot be created. The
// renderer sends nothing anywhere until vokout_SetOutPan places each channel.
vokout_obj* vokout_Create(const DqHandle* joints, int32_t count);
void vokout_Destroy(vokout_obj* out);
void vokout_Start(vokout_obj* out);
void vokout_Stop(vokout_obj* out);
void vokout_SetDrain(vokout_obj* out);
void vokout_Pause(vokout_obj* out, int32_t on);
// 2 while the renderer plays, otherwise 0.
int32_t vokout_GetStat(vokout_obj* out);
// Frames played so far and the renderer's rate; either pointer may be null.
void vokout_GetTime(vokout_obj* out, int64_t* frames, int32_t* rate);
// The position, in played frames, of the next sample to come into channel 0's joint:
// what the renderer has written plus what waits in the joint.
int64_t vokout_GetNextFrame(vokout_obj* out);
// Ticks in which the renderer, playing and not paused, played silence because the
// channels' joints had nothing in time (ZEBRO_GetStarveTicks); 0 for a bad handle.
int64_t vokout_GetStarveTicks(vokout_obj* out);
// Samples waiting in channel 0's joint.
int32_t vokout_GetNumData(vokout_obj* out);
void vokout_SetNumChan(vokout_obj* out, int32_t channels);
void vokout_SetSfreq(vokout_obj* out, int32_t rate);
// vol in 0.1 dB steps (0 unchanged, -960 and below silence).
void vokout_SetOutVol(vokout_obj* out, int32_t vol);
// Stores the pan of channel ch and places that input: -15 front left only, 0 centre only,
// +15 front right only, between them a cosine law; values beyond +-15 are used as they
// are (so -128 is silence: the caller resolves "automatic" first).
void vokout_SetOutPan(vokout_obj* out, int32_t ch, int32_t pan);
// Pitch shift of semitones / 12 + cents / 1200 octaves.
void vokout_SetTranspose(vokout_obj* out, int32_t semitones, int32_t cents);
// The shift as whole semitones (toward zero) and the cents beyond them (same sign), from
// the pitch rounded to the nearest cent; handing the pair back to vokout_SetTranspose
// gives the same shift. Either pointer may be null.
void vokout_GetTranspose(vokout_obj* out, int32_t* semitones, int32_t* cents);
// One server step of every renderer in the table (the engine tick).
void vokout_ExecServer(void);

}  // extern "C"
