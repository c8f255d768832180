// Large working buffers taken straight from the system as whole pages, so they never
// fragment the heap and go back to the system when released.
#pragma once

#include <cstddef>

namespace qel {

// Any thread. Zero-filled pages for at least `sizeInBytes`, or nullptr.
void* PlatPagesObtain(size_t sizeInBytes);
// Any thread. Gives back what PlatPagesObtain gave, with the same size.
void PlatPagesRelease(void* pages, size_t sizeInBytes);

}  // namespace qel
