// The stream reader: reads a sector range of one file into a DQ joint in large
// asynchronous requests through the device table, keeps the joint filled between a refill
// threshold and a request size, and stops at an end sector its owner may move while
// reading (to loop). 80 readers: 0..47 for ordinary creation, 48..79 for mode >= 256.
//
// Threads: every operation takes the engine lock. The work happens in vokstmf_ExecServer,
// part of the engine's file-system server; the end-sector callback runs inside that pass.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

extern "C" {

enum {
  VOKSTMF_STAT_STOP = 1,
  VOKSTMF_STAT_READING = 2,
  VOKSTMF_STAT_READEND = 3,
  VOKSTMF_STAT_ERROR = 4,
};

#define VOKSTMF_SECTOR 2048
// Creation mode from which the upper range of readers is used.
#define VOKSTMF_MODE_UPPER 256
// Number of sectors that means "the whole file" (times 2048 as a byte length).
#define VOKSTMF_WHOLE_FILE 0x7FFFFFFF

typedef struct vokstmf_obj vokstmf_obj;
// Called inside the reader pass when the current sector reaches the end sector; it may
// move the reader's position and end sector. Runs on the file-system server's thread,
// under the engine lock.
typedef void (*VokstmfEosFunc)(void* arg, vokstmf_obj* reader);

QEL_API void vokstmf_Init(void);
QEL_API void vokstmf_Finish(void);

// Reader in state 1 over `joint` (may be null until vokstmf_SetJoint), or null when none
// of its range is free.
QEL_API vokstmf_obj* vokstmf_Create(DqHandle joint, int32_t mode);
// Stops and waits, releases the file and waits for the close, clears the record.
QEL_API void vokstmf_Destroy(vokstmf_obj* reader);

// Records the file and the range (a partial last sector counts as one) and asks for the
// open. A byte length of VOKSTMF_WHOLE_FILE * 2048 means the whole file. The name is
// copied.
QEL_API void vokstmf_BindFile(vokstmf_obj* reader, const char* name, void* dirInfo, int32_t firstSector,
                              int64_t byteLength);
QEL_API void vokstmf_Start(vokstmf_obj* reader);
// As vokstmf_Start, ending after `limit` sectors.
QEL_API void vokstmf_StartLimit(vokstmf_obj* reader, int32_t limit);
QEL_API void vokstmf_Stop(vokstmf_obj* reader);
// Stop, then close the file (later, in the server).
QEL_API void vokstmf_Release(vokstmf_obj* reader);
// Stop; then, on a thread that does not hold the engine lock, run the file-system server
// until nothing is in flight. Under the engine lock it only stops: the request in flight
// comes home in a later server pass.
QEL_API void vokstmf_StopWait(vokstmf_obj* reader);

// The state; -1 for a reader not in use (the operations ignore such a reader).
QEL_API int32_t vokstmf_GetStat(vokstmf_obj* reader);
// Position in sectors relative to the range's first sector; Seek returns the position set.
QEL_API int32_t vokstmf_Seek(vokstmf_obj* reader, int32_t sector);
QEL_API int32_t vokstmf_GetSct(vokstmf_obj* reader);
// End sector relative to the range's first sector; negative: the range's end.
QEL_API void vokstmf_SetEos(vokstmf_obj* reader, int32_t sector);
QEL_API void vokstmf_SetEosCallback(vokstmf_obj* reader, VokstmfEosFunc func, void* arg);
QEL_API void vokstmf_SetBufSize(vokstmf_obj* reader, int32_t refillThreshold, int32_t requestSize);
QEL_API void vokstmf_SetMaxRead(vokstmf_obj* reader, int32_t sectors);
QEL_API void vokstmf_SetHold(vokstmf_obj* reader, int32_t on);

// One pass over every reader in use; a pass that finds another pass running does nothing.
QEL_API void vokstmf_ExecServer(void);

// Queries the owners need (under the engine lock).
QEL_API int64_t vokstmf_GetBytesRead(vokstmf_obj* reader);  // since the last start
int32_t vokstmf_GetNumSct(vokstmf_obj* reader);      // sectors of the range
int64_t vokstmf_GetLength(vokstmf_obj* reader);      // bytes of the range (once opened)
int32_t vokstmf_IsOpening(vokstmf_obj* reader);      // 1 while an open is pending
int32_t vokstmf_IsInFlight(vokstmf_obj* reader);     // 1 while a request is outstanding
// A new joint (null allowed at creation); request size and refill threshold become its
// size, as at creation. A request still out finishes into the joint it was taken from.
void vokstmf_SetJoint(vokstmf_obj* reader, DqHandle joint);

}  // extern "C"
