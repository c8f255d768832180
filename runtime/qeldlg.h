// QELDLG: a worker thread with a slot for one job. A client submits a job, gets a job
// number and polls with it; a client that cannot wait finishes the job itself with
// QELDLG_Complete. The worker lives in a work area the caller owns.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelDlgWorker* QelDlgHandle;
// The job; its result is ignored. Runs on the worker's thread (or on the thread of
// QELDLG_Complete or QELDLG_Destroy when the worker has not started it), holding the
// worker's job lock, an unranked lock: the job takes no ranked lock.
typedef int32_t (*QelDlgJobFunc)(void* arg);

// Upper bound of QELDLG_GetWorkSize() on every supported build, for static work areas.
#define QELDLG_WORK_SIZE_MAX 512

// Any thread. Counted start and end of the worker library.
QEL_API void QELDLG_Init(void);
QEL_API void QELDLG_Finish(void);
// Any thread. Bytes a work area needs: the worker record plus 4 (the record sits at the
// first 4-byte aligned address of the area).
QEL_API int32_t QELDLG_GetWorkSize(void);

// Any thread. The worker, or null (reported).
QEL_API QelDlgHandle QELDLG_Create(void* work, int32_t workSize);
// Any thread. The job number (1..0x7FFFFFFE), or -1 while a job is pending or on a bad
// handle.
QEL_API int32_t QELDLG_Submit(QelDlgHandle worker, QelDlgJobFunc func, void* arg);
// Any thread. 1 when job `jobNumber` is no longer pending, else 0 (pulses the worker
// again); -1 on a bad handle.
QEL_API int32_t QELDLG_IsDone(QelDlgHandle worker, int32_t jobNumber);
// Any thread. 1 while a job is pending (pulses the worker again), 0 idle, -1 bad handle.
QEL_API int32_t QELDLG_GetStat(QelDlgHandle worker);
// Any thread except the worker's own. Returns once the job has run: a job the worker has
// not started runs on the calling thread, a running one is waited for.
QEL_API void QELDLG_Complete(QelDlgHandle worker, int32_t jobNumber);
// Any thread. Win32 priority scale, applied best effort.
QEL_API void QELDLG_SetPriority(QelDlgHandle worker, int32_t priority);
// Any thread except the worker's own. Completes a pending job, ends the thread, clears
// the worker.
QEL_API void QELDLG_Destroy(QelDlgHandle worker);

#ifdef __cplusplus
}
#endif
