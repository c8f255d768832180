// DQRBF: the ring buffer kind of DQ buffer. A fixed ring over caller memory followed by
// a mirror area, so a take that runs past the end of the ring stays contiguous.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DQRBF_POOL_SIZE 768

// Counted start and end of the ring buffer library (and of the shared DQ lock).
QEL_API void DQRBF_Init(void);
QEL_API void DQRBF_Finish(void);

// buffer must hold ringSize + extraSize bytes and outlive the ring. Returns null when
// every pooled object is in use (nothing is reported). Arguments are not validated.
QEL_API DqHandle DQRBF_Create(uint8_t* buffer, int32_t ringSize, int32_t extraSize);

QEL_API uint8_t* DQRBF_GetBufPtr(DqHandle h);
QEL_API int32_t DQRBF_GetBufSize(DqHandle h);
QEL_API int32_t DQRBF_GetXtrSize(DqHandle h);

QEL_API const DqVtbl* DQRBF_GetVtbl(void);

#ifdef __cplusplus
}
#endif
