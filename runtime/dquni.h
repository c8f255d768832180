// DQUNI: the unified kind of DQ buffer. Four lanes, each a first-in first-out list of
// chunks that point into memory owned by others. Nothing is copied and chunks need not be
// contiguous; the buffer only keeps (pointer, length) records in nodes that live in a
// node area supplied by the caller.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DQUNI_POOL_SIZE 192
#define DQUNI_LANE_COUNT 4
// Every node takes this many bytes of the caller's node area.
#define DQUNI_NODE_SIZE 16

// Modes of DQUNI_Create.
#define DQUNI_MODE_CHUNK 0   // chunks are taken whole, as they were passed
#define DQUNI_MODE_STREAM 1  // adjacent chunks merge; a take may split a chunk

// Any thread. Counted start and end of the unified buffer library (and of the shared DQ
// lock); the first start and the last end clear the pool.
QEL_API void DQUNI_Init(void);
QEL_API void DQUNI_Finish(void);

// Any thread, inside the DQ lock. nodeArea must hold nodeAreaSize bytes and outlive the
// buffer; it holds nodeAreaSize / 16 nodes (a null area holds none). Any nonzero mode is
// stream mode. Returns null when every pooled object is in use (nothing is reported).
QEL_API DqHandle DQUNI_Create(uint8_t mode, void* nodeArea, int32_t nodeAreaSize);

// The kind's operation table (the DQ_* dispatchers reach it through the handle).
QEL_API const DqVtbl* DQUNI_GetVtbl(void);

#ifdef __cplusplus
}
#endif
