#include <windows.h>

#include "platform/pages.h"

namespace qel {

// Committed at once, so a later touch cannot fail; the system hands out zeroed pages.
void* PlatPagesObtain(size_t sizeInBytes) {
  if (sizeInBytes == 0) return nullptr;
  return ::VirtualAlloc(nullptr, sizeInBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void PlatPagesRelease(void* pages, size_t sizeInBytes) {
  (void)sizeInBytes;  // a release gives back the whole reservation
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace qel
