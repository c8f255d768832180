// QELTICK internals that tests reach: the timer's schedule and a stall hook. Not for
// product code.
#pragma once

#include <cstdint>

namespace qel {

// The grid tick the timer sleeps for after a pulse at `now`: the first tick from `from`
// on that is not yet due. Every tick already due is skipped, so a late timer comes back
// onto the grid with one pulse instead of a burst.
int64_t TickNextIndex(int64_t base, int64_t from, int64_t now);

// The timer thread sleeps this long once, right after its next pulse, as if the system
// had not scheduled it.
void TickStallOnceForTest(int32_t milliseconds);

}  // namespace qel
