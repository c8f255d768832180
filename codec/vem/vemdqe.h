// VEMDQE: the VEM stream encoder. Takes mono 16-bit PCM (native byte order) from a DQ
// buffer and writes a VEM stream into another. Handles come from a pool of 32 and live
// at the start of the caller's work area.
//
// Threads: every function runs on the caller's (job) thread; VEMDQE_ExecServer walks all
// handles, so create, set up and start handles on the thread that runs it.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEMDQE_POOL_SIZE 32
// What callers give as work area; enough for the handle and its frame coder.
#define VEMDQE_WORK_SIZE 8192

enum {
  VEMDQE_STAT_STOP = 0,
  VEMDQE_STAT_HEADER = 1,  // started, header not yet written
  VEMDQE_STAT_ENCODE = 2,
  VEMDQE_STAT_END = 3,  // end record written
};

typedef struct VemDqeObject* VemDqeHandle;

// Counted start and end; the first start and the last end clear the handle pool.
QEL_API void VEMDQE_Init(void);
QEL_API void VEMDQE_Finish(void);

// Clears work and lays the handle out in it (aligned up to 8 bytes). Returns null when
// the pool is full, work is null or workSize too small. The handle gets the default
// pattern and 24000 Hz.
QEL_API VemDqeHandle VEMDQE_Create(int32_t numIn, const DqHandle* ins, DqHandle out, void* work, int32_t workSize);
QEL_API void VEMDQE_Destroy(VemDqeHandle h);

QEL_API void VEMDQE_SetSfreq(VemDqeHandle h, int32_t rate);
QEL_API void VEMDQE_SetNumChan(VemDqeHandle h, int32_t count);
// The total is written into the header and ends the input once that many are coded.
QEL_API void VEMDQE_SetNumSmpl(VemDqeHandle h, uint32_t total);
// One allocation value per subband, clamped to the subband's range (30 and 31: never coded).
QEL_API void VEMDQE_SetBap(VemDqeHandle h, const int32_t bap[32]);
// Scrambles the stream with the key of text (null or empty: not scrambled).
QEL_API void VEMDQE_SetKeyString(VemDqeHandle h, const char* text);
// The library-wide DC-compatible switch (nonzero: on). Set it before starting.
QEL_API void VEMDQE_SetDcMode(int32_t on);

QEL_API void VEMDQE_Start(VemDqeHandle h);
// Marks the input as ended; the buffered samples are coded at the next step.
QEL_API void VEMDQE_TermSupply(VemDqeHandle h);
// The state (VEMDQE_STAT_*), or -1 for a handle that is not in use.
QEL_API int32_t VEMDQE_GetStat(VemDqeHandle h);
// One step for every handle in use.
QEL_API void VEMDQE_ExecServer(void);
// One step of one handle, on the thread that owns it: runs on their own threads share the
// pool without waiting for each other. A process that does this never calls
// VEMDQE_ExecServer.
QEL_API void VEMDQE_ExecHandle(VemDqeHandle h);

#ifdef __cplusplus
}
#endif
