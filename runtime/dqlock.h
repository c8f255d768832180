// The one lock shared by every DQ buffer kind, counted across kinds: the first start of
// any kind creates it, the last end destroys it. Internal to the DQ kinds.
#pragma once

#include <cstddef>

#include "runtime/dq.h"

namespace qel {

void DqLockStart();
void DqLockEnd();

// Scoped hold of the DQ lock. Outside a start/end pair it reports and lets the
// operation run unlocked, as the buffers always have.
class DqLockGuard {
 public:
  DqLockGuard();
  ~DqLockGuard();
  DqLockGuard(const DqLockGuard&) = delete;
  DqLockGuard& operator=(const DqLockGuard&) = delete;

 private:
  bool held_;
};

// Each kind registers its pool once started, so handles dispatch without being read.
void DqRegisterKind(const ::DqVtbl* vtbl, const void* poolBegin, const void* poolEnd);
const ::DqVtbl* DqVtblOf(const void* h);

// Reports code followed by sentence through QELERR_ReportCopy.
void DqReportCode(const char* code, const char* sentence);
// Reports "<code> : NULL pointer is passed." or "<code> : Specified handle is invalid.".
void DqReportNull(const char* code);
void DqReportInvalid(const char* code);

// Checks a handle against a kind's pool: null, then "a record of this pool" (inside the
// table, on a record boundary), then the in-use flag. Reports with the given codes.
template <typename T, size_t N>
T* DqCheckHandle(const void* h, T (&pool)[N], const char* nullCode, const char* invalidCode) {
  if (h == nullptr) {
    DqReportNull(nullCode);
    return nullptr;
  }
  auto addr = reinterpret_cast<const char*>(h);
  auto first = reinterpret_cast<const char*>(&pool[0]);
  auto end = reinterpret_cast<const char*>(&pool[0] + N);
  if (addr < first || addr >= end || (addr - first) % static_cast<long>(sizeof(T)) != 0 ||
      !pool[(addr - first) / static_cast<long>(sizeof(T))].head.inUse) {
    DqReportInvalid(invalidCode);
    return nullptr;
  }
  return &pool[(addr - first) / static_cast<long>(sizeof(T))];
}

}  // namespace qel
