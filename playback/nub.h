// NUB, the sequencer: drives one stream reader through a queue of up to 16 files so that
// their data arrives in the joint one after another without a gap. With the loop switch
// on, every finished file is queued again: one file becomes an endless seamless loop.
//
// Threads: every operation takes the engine lock; messages go through the engine's error
// entry. NUB_ExecServer runs in the engine's tick server.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "playback/vokstmf.h"
#include "runtime/dq.h"

extern "C" {

enum { NUB_STAT_STOP = 0, NUB_STAT_IDLE = 1, NUB_STAT_RUN = 2, NUB_STAT_ERROR = 3 };

#define NUB_OBJ_NUM 64
#define NUB_QUEUE_NUM 16

typedef struct nub_obj nub_obj;

QEL_API void NUB_Init(void);
QEL_API void NUB_Finish(void);

QEL_API nub_obj* NUB_Create(DqHandle joint);
QEL_API void NUB_Destroy(nub_obj* nub);
QEL_API void NUB_SetStmHndl(nub_obj* nub, vokstmf_obj* reader);
// Queues a file (the caller's name text is kept, not copied). Identifier, or -1.
QEL_API int32_t NUB_EntryFname(nub_obj* nub, const char* name, void* dirInfo, int32_t firstSector, int32_t sectors);
QEL_API void NUB_Start(nub_obj* nub);
QEL_API void NUB_Stop(nub_obj* nub);
QEL_API int32_t NUB_GetStat(nub_obj* nub);
QEL_API void NUB_SetFlowLimit(nub_obj* nub, int32_t bytes);
QEL_API void NUB_SetLpFlg(nub_obj* nub, int32_t on);
// A file read to its end hands over to the next entry in the same call.
QEL_API void NUB_ExecServer(void);

}  // extern "C"
