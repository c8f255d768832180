// VEMDQD: the VEM stream decoder. Reads a VEM stream from one DQ buffer and writes mono
// 16-bit PCM (native byte order) into another, one granule of 96 samples per server
// step. The handle and all decoding state live in the caller's work area.
//
// Threads: a handle is driven from one thread (the decode server); its DQ buffers are
// shared with other threads only through the DQ operations.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

// What callers give as work area; enough for the handle, bit reader and frame decoder.
#define VEMDQD_WORK_SIZE 8192

enum {
  VEMDQD_STAT_STOP = 0,
  VEMDQD_STAT_HEADER = 1,  // started, waiting for the stream header
  VEMDQD_STAT_DECODE = 2,
  VEMDQD_STAT_END = 3,
};

typedef struct VemDqdObject* VemDqdHandle;

// Called as func(obj, 0, samples, byteCount) for every piece of PCM passed to the output,
// on the thread of the decoder's step with no lock of the decoder held (in the playback
// engine: the tick server, under the engine lock).
typedef void (*VemDqdCbFunc)(void* obj, int32_t channel, const int16_t* samples, int32_t byteCount);

// Counted start and end of the library; the first start prepares the synthesis window.
// Any thread, not concurrently with decoding.
QEL_API void VEMDQD_Init(void);
QEL_API void VEMDQD_Finish(void);

// Lays the handle out at the start of work (aligned up to 8 bytes). Returns null, and
// reports nothing, when work is null or workSize too small. Only outs[0] is written.
// Caller's thread.
QEL_API VemDqdHandle VEMDQD_Create(DqHandle in, int32_t numOut, const DqHandle* outs, void* work, int32_t workSize);
// Clears the handle; the caller may then release the work area. Decode thread.
QEL_API void VEMDQD_Destroy(VemDqdHandle h);
// Replaces the input buffer; use before VEMDQD_Start. Decode thread.
QEL_API void VEMDQD_SetInDq(VemDqdHandle h, DqHandle in);
// Clears the counters and the frame state and waits for a stream header. Decode thread.
QEL_API void VEMDQD_Start(VemDqdHandle h);
// Returns to the stopped state from any state. Decode thread.
QEL_API void VEMDQD_Stop(VemDqdHandle h);
// One step of work: at most one granule. Decode thread.
QEL_API void VEMDQD_ExecServer(VemDqdHandle h);
// The state (VEMDQD_STAT_*), or -1 for a null or unused handle. Any thread.
QEL_API int32_t VEMDQD_GetStat(VemDqdHandle h);
// Samples passed to the output so far. Any thread.
QEL_API int32_t VEMDQD_GetNumSmpl(VemDqdHandle h);
// Input bytes consumed so far. Any thread.
QEL_API int32_t VEMDQD_GetDecBytes(VemDqdHandle h);
// Decode thread (or before starting).
QEL_API void VEMDQD_SetCbDec(VemDqdHandle h, VemDqdCbFunc func, void* obj);
// The key table for streams whose flags byte is 8 to 15. Survives VEMDQD_Start.
// Decode thread (or before starting).
QEL_API void VEMDQD_SetKey(VemDqdHandle h, const uint16_t key[4]);

#ifdef __cplusplus
}
#endif
