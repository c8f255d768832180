// ZEBRO: the sound renderer. Mixes up to 32 mono inputs (DQ joints of native-order 16-bit
// samples) through a send matrix into one six-channel sound-device buffer, folds the six
// channels down to stereo or mono when the speakers ask for it, and keeps the buffer
// filled from its server. Without a device it consumes its inputs at the nominal rate, so
// the engine behaves the same.
//
// Threads: every function may be called from any thread; each takes the module lock
// (lock order: after the engine lock, before the DQ lock). Outside a ZEBRO_Init /
// ZEBRO_Finish pair the lock is missing: that is reported and the call runs unlocked.
// Results: 0 (or the value asked for) on success, -1 after a reported fault.
#pragma once

#include <stdint.h>

#include "runtime/dq.h"

namespace qel {
struct PlatSoundDevice;
}

extern "C" {

typedef struct ZebroObject* ZebroHandle;

enum {
  ZEBRO_BUFTYPE_6CH = 3,  // the six-channel buffer, the only type there is
  ZEBRO_MAX_INPUTS = 32,
  ZEBRO_OUT_CHANNELS = 6,
};

// Renderer states (ZEBRO_GetStat).
enum { ZEBRO_STAT_STOP = 0, ZEBRO_STAT_WAIT = 1, ZEBRO_STAT_PLAY = 2, ZEBRO_STAT_PLAYED = 3 };

// Speaker modes: six output channels, mono fold-down, stereo fold-down.
enum { ZEBRO_SPEAKER_6CH = 0, ZEBRO_SPEAKER_MONO = 1, ZEBRO_SPEAKER_STEREO = 2 };

// Counted. The first start creates the module lock and, with a device, holds a reference
// to it (dropped by the last finish) and plays a silent keep-alive buffer. A null device
// gives renderers that play without output. The last finish also destroys any renderer
// still alive.
void ZEBRO_Init(qel::PlatSoundDevice* device);
void ZEBRO_Finish(void);

// Creates a renderer in state 0 into *out (heap memory, freed by ZEBRO_Destroy).
int32_t ZEBRO_Create(int32_t bufferType, ZebroHandle* out);
int32_t ZEBRO_Destroy(ZebroHandle h);

// joints[0 .. count-1] become the inputs; startThreshold is the bytes every input must
// hold before sound starts.
int32_t ZEBRO_SetInputs(ZebroHandle h, int32_t count, const DqHandle* joints, int32_t startThreshold);
int32_t ZEBRO_SetNumInputs(ZebroHandle h, int32_t count);

int32_t ZEBRO_Start(ZebroHandle h);  // waits for input, then plays
int32_t ZEBRO_Stop(ZebroHandle h);
int32_t ZEBRO_Pause(ZebroHandle h, int32_t on);  // pausing keeps the state
int32_t ZEBRO_SetDrain(ZebroHandle h);           // no more input will come
int32_t ZEBRO_MuteInput(ZebroHandle h, int32_t input, int32_t on);

int32_t ZEBRO_GetStat(ZebroHandle h);
int32_t ZEBRO_GetSfreq(ZebroHandle h);
// Frames of sound played so far (never more than were written; silence played because
// the inputs ran dry does not count), or -1.
int64_t ZEBRO_GetPlayedFrames(ZebroHandle h);
// Frames of sound written into the device buffer since the start, or -1.
int64_t ZEBRO_GetWrittenFrames(ZebroHandle h);
// Server ticks in which the renderer, playing and not paused, played silence because its
// inputs had nothing in time (the silence after a drained end does not count); over the
// renderer's whole life, or -1.
int64_t ZEBRO_GetStarveTicks(ZebroHandle h);

int32_t ZEBRO_SetSfreq(ZebroHandle h, int32_t rate);
int32_t ZEBRO_SetPitch(ZebroHandle h, float octaves);
float ZEBRO_GetPitch(ZebroHandle h);  // 0 after a fault
int32_t ZEBRO_SetVolume(ZebroHandle h, double db);
int32_t ZEBRO_SetSendLevel(ZebroHandle h, int32_t input, int32_t output, double db);

// One server step: the handler of the current state (twice while playing on a device).
int32_t ZEBRO_ExecServer(ZebroHandle h);

// Speaker mode from the device's speaker configuration; a setting, kept across starts, so
// it may come before ZEBRO_Init. Other values leave the mode as it was.
void ZEBRO_SetSpeakerMode(int32_t mode);

// Settings for every renderer: buffer location of buffers created afterwards (0 software,
// 1 hardware, 2 hardware with software fallback, 3 defer), global focus, stereo fold-down.
void vokt_SetBufLocation(int32_t kind);
void vokt_SetGlobalFocus(int32_t on);
void vokt_SetSpeakerStereo(int32_t on);

}  // extern "C"
