// Framework internals that tests set: how long a stopping thread is waited for. Not for
// product code.
#pragma once

#include <stdint.h>

namespace qel {

// Each of the 30 waits for a stopping thread lasts this long (0: 1000 ms).
void VokpcSetStopWaitForTest(int32_t milliseconds);

}  // namespace qel
