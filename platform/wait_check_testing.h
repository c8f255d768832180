// The wait check's mode and count, for tests. Not for product code.
#pragma once

#include "platform/wait_check.h"

namespace qel {

// Any thread. Sets the mode; the environment's choice until then.
void PlatWaitCheckSetModeForTest(PlatWaitCheckMode mode);
// Hits seen in the report mode since the start.
int PlatWaitCheckHitsForTest();

}  // namespace qel
