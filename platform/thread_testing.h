// For tests only: the system's refusals, on demand. A thread whose name (PlatThreadOptions)
// equals the one given fails to start, or has every priority change refused, as on a
// system out of threads or one that keeps ordinary users from raising priorities.
#pragma once

namespace qel {

// Null clears.
void PlatThreadFailStartForTest(const char* name);
void PlatThreadRefusePriorityForTest(const char* name);

}  // namespace qel
