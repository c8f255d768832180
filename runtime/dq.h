// The DQ interface: chunk buffers that join a producer to its consumer. Every kind
// (ring, memory, unified) presents the same operation table; callers go through the
// DQ_* functions below, which dispatch through the table.
//
// Threads: every operation runs inside the one DQ lock shared by all kinds, so a reader
// and a writer thread may use one buffer at once. The bytes of a taken chunk belong to
// the taker until it passes or puts the chunk back.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DQ_LANE_FREE = 0, DQ_LANE_DATA = 1 };

// The only code the buffers pass to their error function.
#define DQ_ERR_LANE (-3)

typedef struct DqChunk {
  uint8_t* data;  // null for an empty chunk
  int32_t len;    // 0 for an empty chunk
} DqChunk;

typedef struct DqObject* DqHandle;
// Runs on the thread of the failing operation, holding the DQ lock: it may call no DQ
// operation of another thread's buffer that could wait, and takes no lock ranked before DQ.
typedef void (*DqErrFunc)(void* obj, int32_t code);

typedef struct DqVtbl {
  void* reserved[3];  // never called
  void (*Destroy)(DqHandle h);
  const uint8_t* (*GetClassId)(DqHandle h);
  void (*Clear)(DqHandle h);
  void (*TakeChunk)(DqHandle h, int32_t lane, int32_t maxBytes, DqChunk* out);
  void (*ReturnChunk)(DqHandle h, int32_t lane, DqChunk* chunk);
  void (*PassChunk)(DqHandle h, int32_t lane, DqChunk* chunk);
  int32_t (*LaneBytes)(DqHandle h, int32_t lane);
  int32_t (*CanTake)(DqHandle h, int32_t lane, int32_t wanted, int32_t* available);
  void (*SetErrHandler)(DqHandle h, DqErrFunc func, void* obj);
} DqVtbl;

// Common head of every buffer object.
typedef struct DqObject {
  const DqVtbl* vtbl;
  int32_t inUse;
  const uint8_t* classId;
} DqObject;

// Dispatchers. A null handle goes to the ring buffer's operation, which reports it.
QEL_API void DQ_Destroy(DqHandle h);
QEL_API const uint8_t* DQ_GetClassId(DqHandle h);
QEL_API void DQ_Clear(DqHandle h);
QEL_API void DQ_TakeChunk(DqHandle h, int32_t lane, int32_t maxBytes, DqChunk* out);
QEL_API void DQ_ReturnChunk(DqHandle h, int32_t lane, DqChunk* chunk);
QEL_API void DQ_PassChunk(DqHandle h, int32_t lane, DqChunk* chunk);
QEL_API int32_t DQ_LaneBytes(DqHandle h, int32_t lane);
QEL_API int32_t DQ_CanTake(DqHandle h, int32_t lane, int32_t wanted, int32_t* available);
QEL_API void DQ_SetErrHandler(DqHandle h, DqErrFunc func, void* obj);

// Not in the operation table: copies up to maxBytes from the front of the lane into out
// without moving the lane (what a reader looks at before it decides to take). The bytes
// may lie in several chunks of the lane (a ring's wrap, a unified buffer's nodes); all
// are put back in order, inside the DQ lock. Returns the bytes copied: fewer when the
// lane holds fewer, 0 for a bad handle (reported as a take would be) or a bad lane.
#define DQ_PEEK_MAX_PIECES 16
QEL_API int32_t DQ_PeekBytes(DqHandle h, int32_t lane, uint8_t* out, int32_t maxBytes);

#ifdef __cplusplus
}
#endif
