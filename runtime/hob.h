// HOB, the server manager: periodic server functions sorted into 8 server types of 6
// slots each. A thread (or the application's own loop) runs every server of one type by
// calling that type's execute entry. Also a hookable global lock and a test-and-set.
//
// Registrations live outside the start count: they survive the last HOB_Finish and a new
// HOB_Init; only HOB_DelCbSvr empties a slot.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOB_SVTYPE_NUM 8  // server types 0 to 7
#define HOB_SVR_NUM 6     // slots 0 to 5 per type

// Execute-all modes (HOB_SetExecMode).
#define HOB_EXECMODE_AUTO (-1)  // 2 while the framework runs its own threads, else 1
#define HOB_EXECMODE_ALL 1      // types 0 to 7 in order
#define HOB_EXECMODE_MAIN 2     // type 5 only
#define HOB_EXECMODE_IDLE 3     // type 6, then type 7

// A server: one bounded piece of work; the results of one pass are ORed together. Runs on
// the thread that executes its type (a framework thread, or the caller of HOB_ExecSvr),
// holding that type's lock (the outermost of the lock order) for the whole pass.
typedef int32_t (*HobSvrFunc)(void* obj);
// Global lock hooks; each gets the object it was installed with. Run on the thread that
// takes the global lock: a registration (holding the type's lock) or a memory-file device
// operation (possibly holding the engine lock); the lock they make ranks with the file
// devices.
typedef void (*HobLockFunc)(void* obj);
// Test-and-set hook: takes the flag and returns 1 when the caller got it, else 0. Runs on
// the caller of HOB_TestAndSet, with no lock of HOB held.
typedef int32_t (*HobTasFunc)(int32_t* flag);

// Any thread. Counted start; the first clears the hooks and the mode and creates the eight
// per-type locks.
QEL_API void HOB_Init(void);
// Any thread. Counted end; the last destroys the locks and clears hooks and mode. The
// slot table keeps its contents.
QEL_API void HOB_Finish(void);

// Any thread, not while holding an engine lock. The first empty slot of the type, or -1
// when the type is illegal or full. A null name records "Unknown".
QEL_API int32_t HOB_SetCbSvr(int32_t svtype, HobSvrFunc func, void* obj, const char* name);
// Any thread. Puts the server into the given slot; an occupied slot is reported and
// overwritten.
QEL_API void HOB_SetCbSvrId(int32_t svtype, int32_t id, HobSvrFunc func, void* obj, const char* name);
// Any thread. Empties the slot.
QEL_API void HOB_DelCbSvr(int32_t svtype, int32_t id);
// Any thread; a server may call it for a slot of its own type. The name in the slot, or
// null when the slot is empty or the arguments are illegal.
QEL_API const char* HOB_GetSvrName(int32_t svtype, int32_t id);

// Any thread. Runs every server of the type, in slot order, holding the type's lock for
// the whole pass; returns the OR of their results (0 for an illegal type).
QEL_API int32_t HOB_ExecSvr(int32_t svtype);
// The same, one entry per type, for thread functions that take no argument.
QEL_API int32_t HOB_ExecSvr0(void);
QEL_API int32_t HOB_ExecSvr1(void);
QEL_API int32_t HOB_ExecSvr2(void);
QEL_API int32_t HOB_ExecSvr3(void);
QEL_API int32_t HOB_ExecSvr4(void);
QEL_API int32_t HOB_ExecSvr5(void);
QEL_API int32_t HOB_ExecSvr6(void);
QEL_API int32_t HOB_ExecSvr7(void);

// Any thread. The mode of HOB_ExecAll; cleared back to HOB_EXECMODE_AUTO by the last end.
QEL_API void HOB_SetExecMode(int32_t mode);
// The playback framework tells whether it runs its own server threads (nonzero = yes);
// HOB_EXECMODE_AUTO resolves by it. Kept across a finish: those threads outlive it.
QEL_API void HOB_SetFrameworkThreads(int32_t running);
// Any thread. Runs the types the mode names; returns 0 whatever the servers return.
QEL_API int32_t HOB_ExecAll(void);

// Before the servers run. Install (or, with null, remove) the global lock hooks.
QEL_API void HOB_SetLockFunc(HobLockFunc func, void* obj);
QEL_API void HOB_SetUnlockFunc(HobLockFunc func, void* obj);
// The global lock: the installed hooks, nesting counted; without hooks nothing happens.
QEL_API void hob_lock(void);
QEL_API void hob_unlock(void);

// 1 when it installed the hook, 0 when one was already there (that one stays).
QEL_API int32_t HOB_SetTasFunc(HobTasFunc func);
// Any thread. 1 when the caller has taken the flag, 0 when it was already taken.
QEL_API int32_t HOB_TestAndSet(int32_t* flag);

#ifdef __cplusplus
}
#endif
