// VUNP, the interleaved player: plays a VUN file (vun/vunfmt.h), several VOK tracks stored
// block by block and cut into phrases. One sequential read of the file (the stream reader)
// feeds every track through a demultiplexer; one decoder per track decodes; one renderer
// mixes every track at once (a mono track from the centre, a stereo track from front left
// and right). Phrases play one after another without a gap. A plain VOK file plays as a
// VUN file of one track and one phrase.
//
// 4 handles in a table, each on a work area of the caller's. The work goes on in
// VUNP_ExecVsync (server type 2, once per engine tick); the file reads in the engine's
// file-system server (type 4).
//
// A damaged file ends in state 4 with the demultiplexer's message where the damage shows
// (playback/vunp_demux.h); a handle that can no longer play for any other reason (its
// clock standing for 120 ticks while its inputs starve, not paused, the device running)
// ends there too, with "E9081006 VUNP_ExecVsync: playback stalled " and the file's name.
//
// Threads: every operation takes the engine lock (playback/vokt_core.h); call them from
// any thread but not while holding a lock that comes after it. VUNP_Init and VUNP_Finish
// register and remove the servers, so they must not be called with the engine lock held.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "playback/vokt.h"

extern "C" {

enum {
  VUNP_STAT_STOP = 0,
  VUNP_STAT_START = 1,
  VUNP_STAT_PLAY = 2,
  VUNP_STAT_END = 3,
  VUNP_STAT_ERROR = 4,
};

#define VUNP_OBJ_NUM 4
#define VUNP_NAME_BYTES 256
// Work area pieces (VUNP_Create).
#define VUNP_TRACK_JOINT_RING 8192
#define VUNP_TRACK_JOINT_EXTRA 64
#define VUNP_OUT_JOINT_RING 8192
#define VUNP_OUT_JOINT_EXTRA 192
#define VUNP_DECODER_AREA_PER_CHANNEL 16576
#define VUNP_MAIN_EXTRA 8192
// Playing begins once output joint 0 holds more than this: as full as a decoder filling
// whole 32-sample blocks can always make it (one block short of the ring).
#define VUNP_START_BYTES (VUNP_OUT_JOINT_RING - 64)
// The level meters' work per channel and track (vunp_SetAmpWork): a playback handle's.
#define VUNP_AMP_WORK_PER_CHANNEL VOKT_AMP_WORK_PER_CH

typedef struct vunp_obj vunp_obj;

// Counted. The first start registers the servers, starts the engine core, the engine's
// components and the demultiplexers, and clears the handle table.
QEL_API void VUNP_Init(void);
// Counted. The last end destroys every handle and undoes VUNP_Init.
QEL_API void VUNP_Finish(void);

// A handle for files of up to maxTracks tracks (1..32) of up to maxChannels channels
// (1..2), maxTracks * maxChannels <= 32, over the caller's work area (kept until
// VUNP_Destroy). Null when no handle is free, the work area is too small or a component
// cannot be made.
QEL_API vunp_obj* VUNP_Create(int32_t maxTracks, int32_t maxChannels, void* work, int32_t size);
// Bytes of work that give a main buffer of mainBytes (a multiple of 2048, at least 8192).
QEL_API int32_t VUNP_GetWorkSize(int32_t maxTracks, int32_t maxChannels, int32_t mainBytes);
QEL_API void VUNP_Destroy(vunp_obj* h);

// A phrase table of (size - 64) / 16 records in the caller's work (start raised to a
// multiple of 64); a null work or a size below 128 selects the built-in 4 records.
QEL_API void VUNP_SetPhraseWork(vunp_obj* h, void* work, int32_t size);

// Stops, then opens the file (the name is copied, at most 255 characters) at the next
// server tick; state 1.
QEL_API void VUNP_StartFname(vunp_obj* h, const char* name, void* dirInfo);
// The phrase the next starts begin with (0 at creation); one outside the file's phrase
// table ends such a start at once (state 3). A plain VOK stream ignores it.
QEL_API void VUNP_SetStartPhrase(vunp_obj* h, int32_t phrase);
QEL_API void VUNP_Stop(vunp_obj* h);
QEL_API void VUNP_Pause(vunp_obj* h, int32_t on);
QEL_API int32_t VUNP_GetStat(vunp_obj* h);
// Frames played and the sampling rate of track 0.
QEL_API void VUNP_GetTime(vunp_obj* h, int64_t* count, int32_t* scale);
// In states 1 to 3 the samples of all phrases together, else 0.
QEL_API int32_t VUNP_GetNumSmpl(vunp_obj* h);
// In states 1 to 3 the sum over the tracks of rate * channels * 18 / 32, else 0.
QEL_API int32_t VUNP_GetByteRate(vunp_obj* h);
// Volume in 0.1 dB steps.
QEL_API void VUNP_SetOutVol(vunp_obj* h, int32_t vol);
QEL_API void VUNP_SetKeyString(vunp_obj* h, const char* text);

// Per-track level meters: at least vunp_AmpWorkSize(maxTracks, maxChannels) bytes.
QEL_API void vunp_SetAmpWork(vunp_obj* h, void* work, int32_t size);
// maxTracks * maxChannels meter channels, and 64 bytes to raise the start to 64.
QEL_API int32_t vunp_AmpWorkSize(int32_t maxTracks, int32_t maxChannels);
// Peak (0..32768) of the track's channel at the renderer's played position.
QEL_API int32_t vunp_GetAmplitude(vunp_obj* h, int32_t track, int32_t ch);

// The servers: type 2 (identifier 0) and type 5.
QEL_API int32_t VUNP_ExecVsync(void* obj);
QEL_API int32_t VUNP_ExecMain(void* obj);

// Reads a VOK header from memory into out[8]: kind (2 for version 6, else 1), rate,
// channels, -, total samples. 0, or -1 after a reported fault.
QEL_API int32_t VOKT_GetHdrInfo(const uint8_t* data, int32_t size, int32_t* out);

}  // extern "C"
