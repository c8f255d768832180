// DQRBF: the ring buffer kind of DQ buffer. A fixed ring over caller memory followed by
// a mirror area, so a take that runs past the end of the ring stays contiguous.
#pragma once

#include <stdint.h>

#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DQRBF_POOL_SIZE 768

// Counted start and end of the ring buffer library (and of the shared DQ lock).
void DQRBF_Init(void);
void DQRBF_Finish(void);

// buffer must hold ringSize + extraSize bytes and outlive the ring. Returns null when
// every pooled object is in use (nothing is reported). Arguments are not validated.
DqHandle DQRBF_Create(uint8_t* buffer, int32_t ringSize, int32_t extraSize);

uint8_t* DQRBF_GetBufPtr(DqHandle h);
int32_t DQRBF_GetBufSize(DqHandle h);
int32_t DQRBF_GetXtrSize(DqHandle h);

const DqVtbl* DQRBF_GetVtbl(void);

#ifdef __cplusplus
}
#endif
