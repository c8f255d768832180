// DQMEM: the memory kind of DQ buffer. Makes a block that is already filled look like a
// DQ buffer whose data lane holds the whole block, so a decoder can read a stream held in
// memory exactly as it reads one fed by a file reader. The block is never refilled.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DQMEM_POOL_SIZE 96

// Any thread. Counted start and end of the memory buffer library (and of the shared DQ
// lock); the first start and the last end clear the pool.
QEL_API void DQMEM_Init(void);
QEL_API void DQMEM_Finish(void);

// Any thread, inside the DQ lock. block must hold size bytes and outlive the buffer.
// Returns null when every pooled object is in use (nothing is reported).
QEL_API DqHandle DQMEM_Create(uint8_t* block, int32_t size);

// The kind's operation table (the DQ_* dispatchers reach it through the handle).
QEL_API const DqVtbl* DQMEM_GetVtbl(void);

#ifdef __cplusplus
}
#endif
