// QELTICK: the 60.00 Hz heartbeat. Tick k is due at base + (k + 1) / 60 s on a monotonic
// clock; a tick that is already late when the timer gets to it is skipped, never fired
// in a burst, so the long-term rate is exact.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ticks per second, in hundredths.
#define QELTICK_RATE 6000

// Any thread. Counted; the first start sets the base and starts the timer thread.
void QELTICK_Init(void);
// Any thread. Counted; the last end stops the timer thread and wakes every waiter.
void QELTICK_Finish(void);
// Any thread. Waits for the next tick, then records the clock value of the wake-up.
void QELTICK_Wait(void);

// Diagnostics, any thread: clock values in nanoseconds of the monotonic clock.
int64_t QELTICK_GetBase(void);
int64_t QELTICK_GetLastWake(void);
// When the timer last pulsed, and how many pulses it has given since the first start.
int64_t QELTICK_GetLastPulse(void);
int64_t QELTICK_GetPulseCount(void);
// Due time of tick `index` (0 is the first grid tick).
int64_t QELTICK_GetDueTime(int64_t index);
// Test hook: the timer thread sleeps this long once, right after its next pulse, as if
// the system had not scheduled it.
void QELTICK_StallOnce(int32_t milliseconds);

#ifdef __cplusplus
}
#endif
