// A re-entrant lock object placed in a work area the caller owns. Every module-wide lock
// of the runtime is one of these in a static work area.
#pragma once

#include <stdint.h>

#include "platform/lock.h"
#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelCrsObject* QelCrsHandle;

// Work size: the lock object plus 4 bytes, so the object fits at the first 4-byte
// aligned address inside an area of any alignment.
#define QELCRS_WORK_SIZE ((int32_t)(qel::kPlatLockSize + 4))

// Any thread. Returns the handle (the first 4-byte aligned address in work) or null.
QEL_API QelCrsHandle QELCRS_Create(void* work, int32_t workSize);
// Any thread; nobody may hold or wait for the lock.
QEL_API void QELCRS_Destroy(QelCrsHandle handle);
// Any thread. 0, or -1 on failure. Re-entrant for the owning thread.
QEL_API int32_t QELCRS_Enter(QelCrsHandle handle);
// The owning thread. 0, or -1 on failure.
QEL_API int32_t QELCRS_Leave(QelCrsHandle handle);

#ifdef __cplusplus
}
#endif
