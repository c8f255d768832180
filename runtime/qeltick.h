// QELTICK: the 60.00 Hz heartbeat. Tick k is due at base + (k + 1) / 60 s on a monotonic
// clock; a tick that is already late when the timer gets to it is skipped, never fired
// in a burst, so the long-term rate is exact.
//
// In manual mode no timer thread runs: the caller gives the ticks with QELTICK_Advance,
// each as if it had come exactly at its due time (the single-thread framework and the
// capture sound device render faster than real time, and deterministically).
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ticks per second, in hundredths.
#define QELTICK_RATE 6000

// Any thread. Counted; the first start sets the base and, unless manual mode is on,
// starts the timer thread.
QEL_API void QELTICK_Init(void);
// Any thread. Counted; the last end stops the timer thread and wakes every waiter.
QEL_API void QELTICK_Finish(void);
// Any thread. Waits for the next tick, then records the clock value of the wake-up.
// Returns at once while the tick is not started (before the first start, after the
// last end): no tick would ever come.
QEL_API void QELTICK_Wait(void);

// Any thread while the tick is not started; takes effect at the next first start.
// Nonzero: manual mode (no timer thread); zero: the timer thread gives the ticks.
// Returns 1 when taken, 0 while started (nothing changes).
QEL_API int32_t QELTICK_SetManual(int32_t manual);
// Any thread, manual mode, while started: gives the next `ticks` ticks in order, each
// pulsed as if at its due time. Does nothing otherwise.
QEL_API void QELTICK_Advance(int32_t ticks);

// Diagnostics, any thread: clock values in nanoseconds of the monotonic clock.
QEL_API int64_t QELTICK_GetBase(void);
QEL_API int64_t QELTICK_GetLastWake(void);
// When the timer last pulsed (in manual mode: the due time of the last tick given), and
// how many pulses it has given since the first start.
QEL_API int64_t QELTICK_GetLastPulse(void);
QEL_API int64_t QELTICK_GetPulseCount(void);
// Due time of tick `index` (0 is the first grid tick).
QEL_API int64_t QELTICK_GetDueTime(int64_t index);

#ifdef __cplusplus
}
#endif
