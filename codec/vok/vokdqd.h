// VOKDQD: the stream decoder. Reads a sound stream (VOK, WAV, SPSD, AIFF, AU; VEM through
// an attached VEM decoder) from one DQ buffer and writes 16-bit native-order PCM into one
// DQ buffer per output channel, a bounded amount of work per server step.
//
// Threads: every handle is advanced by one server thread (VOKDQD_ExecServer or
// VOKDQD_ExecHandle); setters and queries are called from that thread or while the
// server is not running (the playback engine holds its engine lock around both). Taking
// and giving back a handle is locked, so threads that each create, advance (with
// VOKDQD_ExecHandle) and destroy their own handles may run side by side.
#pragma once

#include <stdint.h>

#include "codec/vok/vokb.h"
#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VOKDQD_MAX_HANDLES 32
#define VOKDQD_MAX_OUTPUTS VOKB_MAX_CHANNELS
// The header step looks at no more than this many bytes at once.
#define VOKDQD_HEADER_WINDOW 51200

enum {
  VOKDQD_STAT_STOP = 0,
  VOKDQD_STAT_HEADER = 1,
  VOKDQD_STAT_DECODE = 2,
  VOKDQD_STAT_END = 3,
  VOKDQD_STAT_ERROR = 4
};

typedef struct VokDecHandle VokDecHandle;

// The decoder's callbacks run on the thread of its step, with no lock of the decoder held;
// in the playback engine that is the tick server, under the engine lock.
// Each newly decoded piece of one output channel (byte count = samples * 2).
typedef void (*VokDqdOutFunc)(void* obj, int32_t channel, const int16_t* samples, int32_t byteCount);
// Once per stream when its header has been read.
typedef void (*VokDqdHeaderFunc)(void* obj, int32_t kind, int32_t channels, uint32_t sampleRate, uint32_t totalSamples);
// When the trap counter reaches the trap position. The trap is disarmed before the call;
// the callback may re-arm it, reposition the handle, restore the loop-start state, or
// stop and restart the handle.
typedef void (*VokDqdTrapFunc)(void* obj, VokDecHandle* h);

// The attach point for a VEM decoder (for instance a VEMDQD handle behind small wrappers),
// so this library does not depend on the VEM codec. The decoder reads the same input
// buffer (header included) and writes the handle's first output buffer itself.
typedef struct VokDqdVemOps {
  void (*start)(void* vem);
  void (*stop)(void* vem);
  void (*execServer)(void* vem);  // one granule at most
  int32_t (*getStat)(void* vem);  // 3 when ended
  int32_t (*getNumSmpl)(void* vem);
  int32_t (*getDecBytes)(void* vem);
  void (*setKey)(void* vem, const uint16_t key[4]);
  void (*setCbDec)(void* vem, VokDqdOutFunc func, void* obj);
} VokDqdVemOps;

// Counted library start and end; the first and the last clear the pool.
QEL_API void VOKDQD_Init(void);
QEL_API void VOKDQD_Finish(void);

// channels output buffers (1..8). Null when the pool is full or an argument is unusable.
QEL_API VokDecHandle* VOKDQD_Create(DqHandle input, int32_t channels, const DqHandle* outputs);
QEL_API void VOKDQD_Destroy(VokDecHandle* h);
// Next server step reads a header: clears the counters, the trap and the stream facts.
QEL_API void VOKDQD_Start(VokDecHandle* h);
QEL_API void VOKDQD_Stop(VokDecHandle* h);
// Replaces the input buffer (before a start).
QEL_API void VOKDQD_SetInput(VokDecHandle* h, DqHandle input);

// Stores the key triple of the keycode for streams flagged 8..15 (null or "": none).
QEL_API void VOKDQD_SetKeyString(VokDecHandle* h, const char* keycode);
// Process-wide default triple for streams flagged 8..15 decoded without a keycode.
QEL_API void VOKDQD_SetDefaultKeyString(const char* keycode);
// Process-wide: stereo VOK streams give the mix (y0 + y1) * 7 / 10 on both outputs.
QEL_API void VOKDQD_SetMonoOutput(int32_t on);

// Attaches a VEM decoder (ops and object stay the caller's); null ops detach.
QEL_API void VOKDQD_AttachVem(VokDecHandle* h, const VokDqdVemOps* ops, void* vem);

// One step for every handle in use / for one handle.
QEL_API void VOKDQD_ExecServer(void);
QEL_API void VOKDQD_ExecHandle(VokDecHandle* h);

// Queries. A bad handle gives VOKDQD_STAT_ERROR for the state and 0 (pans: -128) elsewhere.
QEL_API int32_t VOKDQD_GetStat(const VokDecHandle* h);
QEL_API int32_t VOKDQD_GetKind(const VokDecHandle* h);
QEL_API int32_t VOKDQD_GetNumChannels(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetSampleRate(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetTotalSamples(const VokDecHandle* h);
// 4 for 4-bit WAV, 8 for 8-bit PCM sources, else 16 (VOK and VEM included).
QEL_API int32_t VOKDQD_GetBitsPerSample(const VokDecHandle* h);
QEL_API int32_t VOKDQD_GetSamplesPerBlock(const VokDecHandle* h);
// Bytes of one block: for PCM kinds one sample frame of every channel, for VOK one
// channel's frame.
QEL_API int32_t VOKDQD_GetBlockSize(const VokDecHandle* h);
// 1 (the loop type) when the header holds exactly one loop, else 0.
QEL_API int32_t VOKDQD_GetLoopType(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetLoopInsertSamples(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetLoopStartSample(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetLoopStartByte(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetLoopEndSample(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetLoopEndByte(const VokDecHandle* h);
QEL_API int32_t VOKDQD_HasAinf(const VokDecHandle* h);
QEL_API int32_t VOKDQD_GetOutVolume(const VokDecHandle* h);
QEL_API int32_t VOKDQD_GetPan(const VokDecHandle* h, int32_t channel);
QEL_API uint32_t VOKDQD_GetDecodedSamples(const VokDecHandle* h);
QEL_API uint32_t VOKDQD_GetConsumedBytes(const VokDecHandle* h);
// Samples and bytes counted since the trap was set.
QEL_API void VOKDQD_GetTrapCounters(const VokDecHandle* h, uint32_t* samples, uint32_t* bytes);

// Setters.
QEL_API void VOKDQD_SetDecodedSamples(VokDecHandle* h, uint32_t samples);
QEL_API void VOKDQD_SetConsumedBytes(VokDecHandle* h, uint32_t bytes);
// Samples per step at most (default 0x7FFFFFFF); whole blocks, so a step may decode up
// to a block beyond a limit that is not a multiple of the block.
QEL_API void VOKDQD_SetStepLimit(VokDecHandle* h, int32_t samples);
// Arms the trap to fire once samples have been decoded from now (-1: disarm) and clears
// the trap counters. Decoding stops at the block that reaches the position.
QEL_API void VOKDQD_SetTrap(VokDecHandle* h, int32_t samples, VokDqdTrapFunc func, void* obj);
QEL_API void VOKDQD_SetOutputCallback(VokDecHandle* h, VokDqdOutFunc func, void* obj);
QEL_API void VOKDQD_SetHeaderCallback(VokDecHandle* h, VokDqdHeaderFunc func, void* obj);
QEL_API void VOKDQD_SetInputEnded(VokDecHandle* h, int32_t ended);
QEL_API void VOKDQD_SetContinuous(VokDecHandle* h, int32_t on);
// The whole stream's size in bytes when the source knows it (-1: unknown, and what
// VOKDQD_Start sets), so a loop end past it is refused: at the header, or at once when
// the header was read already (error state, with the unknown-format message).
QEL_API void VOKDQD_SetStreamBytes(VokDecHandle* h, int64_t bytes);
// Silent samples written to every output before further decoded samples.
QEL_API void VOKDQD_SetSilenceInsert(VokDecHandle* h, uint32_t samples);
// Decoded samples dropped before anything reaches the outputs.
QEL_API void VOKDQD_SetDiscardSamples(VokDecHandle* h, uint32_t samples);
// Kind (1 WAV, 2 SPSD, 3 AIFF, 4 AU: 16-bit stereo 48000 Hz, no end) to assume for a
// stream without a known header; 0 (default) refuses such streams.
QEL_API void VOKDQD_SetDefaultKind(VokDecHandle* h, int32_t kind);

// Copy the ADPCM history of every channel and the scramble state into the saved
// loop-start state, and back.
QEL_API void VOKDQD_SaveLoopState(VokDecHandle* h);
QEL_API void VOKDQD_RestoreLoopState(VokDecHandle* h);

#ifdef __cplusplus
}
#endif
