// Inside platform/ on Windows: waits that end at a counter value. The system's plain
// timeouts count whole milliseconds on a 15.6 ms clock; these wait on a waitable timer
// (high-resolution where the system has one, else with the multimedia timer period at
// 1 ms), so a 60 Hz tick keeps within a millisecond or so of its due times.
#pragma once

#include <cstdint>

namespace qel {

// The calling thread. Waits until PlatClockNow() reaches `due`, or until `handle` (a
// waitable kernel object; null for none) is signalled. True when the handle was.
bool PlatWin32WaitUntil(void* handle, int64_t due);

}  // namespace qel
