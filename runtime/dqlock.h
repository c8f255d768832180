// The one lock shared by every DQ buffer kind, counted across kinds: the first start of
// any kind creates it, the last end destroys it. Internal to the DQ kinds.
#pragma once

#include <cstddef>

#include "runtime/dq.h"
#include "runtime/qellock.h"
#include "runtime/qelpool.h"

namespace qel {

void DqLockStart();
void DqLockEnd();

CountedLock& DqLock();

// Scoped hold of the DQ lock. Outside a start/end pair it reports and lets the
// operation run unlocked, as the buffers always have.
class DqLockGuard : public CountedLock::Guard {
 public:
  DqLockGuard() : CountedLock::Guard(DqLock()) {}
};

// Each kind registers its pool once started, so handles dispatch without being read.
void DqRegisterKind(const ::DqVtbl* vtbl, const void* poolBegin, const void* poolEnd);
const ::DqVtbl* DqVtblOf(const void* h);

// Reports code followed by sentence through QELERR_ReportCopy.
void DqReportCode(const char* code, const char* sentence);
// Reports "<code> : NULL pointer is passed." or "<code> : Specified handle is invalid.".
void DqReportNull(const char* code);
void DqReportInvalid(const char* code);

// The entry of a DQ operation (PoolEntry): the DQ lock, the record of a handle of the
// kind's pool, and the operation's codes for a null handle and one not in use.
template <typename T>
class DqEntry : public PoolEntry<T, DqLockGuard> {
 public:
  template <size_t N>
  DqEntry(const void* h, T (&pool)[N], const char* nullCode, const char* invalidCode)
      : PoolEntry<T, DqLockGuard>(
            h, [&pool](const void* p, HandleFault* fault) { return PoolRecord(p, pool, InUse, fault); },
            [nullCode, invalidCode](HandleFault fault) {
              if (fault == HandleFault::kNull) DqReportNull(nullCode);
              if (fault == HandleFault::kInvalid) DqReportInvalid(invalidCode);
            }) {}

 private:
  static bool InUse(const T& r) { return r.head.inUse != 0; }
};

}  // namespace qel
