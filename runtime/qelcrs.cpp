/*
 * Turns caller memory into a lock and passes each operation on to the platform lock, reporting bad
 * arguments and failures as text through the error callback. The handle is the aligned address
 * itself, so the work area must stay in place until the lock is destroyed.
 */
#include "runtime/qelcrs.h"

#include <cstdint>
#include <cstring>

#include "runtime/qelerr.h"
#include "runtime/qellock.h"

namespace qel {

QelCrsHandle QelCrsCreateRanked(void* work, int32_t workSize, PlatLockRank rank) {
  if (work == nullptr) {
    QELERR_ReportCopy("QELCRS_Create : Illegal parameter is passed.");
    return nullptr;
  }
  if (workSize < QELCRS_WORK_SIZE) {
    QELERR_ReportCopy("QELCRS_Create : Work area size is too short.");
    return nullptr;
  }
  // Rounds up to a multiple of 4: 0x1001 becomes 0x1004, 0x1000 stays. At most 3 bytes are
  // skipped, which the 4 spare bytes in QELCRS_WORK_SIZE cover.
  auto addr = (reinterpret_cast<uintptr_t>(work) + 3) & ~uintptr_t{3};
  void* at = reinterpret_cast<void*>(addr);
  std::memset(at, 0, kPlatLockSize);
  if (!PlatLockInit(at, rank)) {
    QELERR_ReportCopy("QELCRS_Create : InitializeCriticalSection failed.");
    return nullptr;
  }
  return static_cast<QelCrsHandle>(at);
}

}  // namespace qel

extern "C" {

QelCrsHandle QELCRS_Create(void* work, int32_t workSize) {
  return qel::QelCrsCreateRanked(work, workSize, qel::kPlatLockUnranked);
}

void QELCRS_Destroy(QelCrsHandle handle) {
  if (handle == nullptr) {
    QELERR_ReportCopy("QELCRS_Destroy : NULL pointer is passed.");
    return;
  }
  if (!qel::PlatLockDestroy(handle)) {
    QELERR_ReportCopy("QELCRS_Destroy : DeleteCriticalSection failed.");
    return;
  }
  // Reached only after a successful destroy; a failed one leaves the lock's bytes untouched.
  std::memset(static_cast<void*>(handle), 0, qel::kPlatLockSize);
}

int32_t QELCRS_Enter(QelCrsHandle handle) {
  if (handle == nullptr) {
    QELERR_ReportCopy("QELCRS_Enter : NULL pointer is passed.");
    return -1;
  }
  if (!qel::PlatLockEnter(handle)) {
    QELERR_ReportCopy("QELCRS_Enter : EnterCriticalSection failed.");
    // The caller does not hold the lock after -1 and must not pair it with QELCRS_Leave.
    return -1;
  }
  return 0;
}

int32_t QELCRS_Leave(QelCrsHandle handle) {
  if (handle == nullptr) {
    QELERR_ReportCopy("QELCRS_Leave : NULL pointer is passed.");
    return -1;
  }
  if (!qel::PlatLockLeave(handle)) {
    QELERR_ReportCopy("QELCRS_Leave : LeaveCriticalSection failed.");
    return -1;
  }
  return 0;
}

}  // extern "C"
