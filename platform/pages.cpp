/*
 * Each buffer is its own anonymous mapping; the caller keeps the size.
 */
#include "platform/pages.h"

#include <sys/mman.h>

namespace qel {

void* PlatPagesObtain(size_t sizeInBytes) {
  void* p = ::mmap(nullptr, sizeInBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, which is not null.
  return p == MAP_FAILED ? nullptr : p;
}

void PlatPagesRelease(void* pages, size_t sizeInBytes) {
  if (pages != nullptr) ::munmap(pages, sizeInBytes);
}

}  // namespace qel
