#include "runtime/dq.h"

#include <cstdio>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "runtime/dqlock.h"
#include "runtime/dqrbf.h"
#include "runtime/qelcrs.h"
#include "runtime/qelerr.h"

namespace qel {
namespace {

std::mutex g_countMutex;  // guards the start count, which exists before the DQ lock does
int g_startCount = 0;
unsigned char g_lockWork[QELCRS_WORK_SIZE];
std::atomic<QelCrsHandle> g_lock{nullptr};

constexpr const char* kBeforeInit =
    " : The function has been executed before initialization (or after finalization).";


struct KindRange {
  const DqVtbl* vtbl;
  const void* begin;
  const void* end;
};
std::mutex g_kindMutex;
KindRange g_kinds[4];
int g_kindCount = 0;

}  // namespace

void DqLockStart() {
  std::lock_guard<std::mutex> guard(g_countMutex);
  if (g_startCount++ == 0) {
    g_lock = QELCRS_Create(g_lockWork, sizeof g_lockWork);
    if (g_lock.load() == nullptr) QELERR_ReportCopy("E2006101804 : Failed to create critical section.");
  }
}

void DqLockEnd() {
  std::lock_guard<std::mutex> guard(g_countMutex);
  if (g_startCount == 0) return;
  if (--g_startCount == 0) {
    QelCrsHandle lock = g_lock.exchange(nullptr);
    if (lock != nullptr) QELCRS_Destroy(lock);
  }
}

DqLockGuard::DqLockGuard() : held_(g_lock != nullptr) {
  if (!held_ || QELCRS_Enter(g_lock) != 0) {
    held_ = false;
    DqReportCode("E2006022403", kBeforeInit);
  }
}

DqLockGuard::~DqLockGuard() {
  if (!held_ || QELCRS_Leave(g_lock) != 0) DqReportCode("E2006022404", kBeforeInit);
}

// Composed with room for the longest sentence (the before-initialisation one does not
// fit 64 bytes) and delivered as text, never as a format.
void DqReportCode(const char* code, const char* sentence) {
  char text[QELERR_MAX_TEXT + 1];
  std::snprintf(text, sizeof text, "%s%s", code, sentence);
  QELERR_ReportCopy(text);
}

void DqRegisterKind(const DqVtbl* vtbl, const void* poolBegin, const void* poolEnd) {
  std::lock_guard<std::mutex> guard(g_kindMutex);
  for (int i = 0; i < g_kindCount; ++i) {
    if (g_kinds[i].vtbl == vtbl) return;
  }
  if (g_kindCount < 4) g_kinds[g_kindCount++] = {vtbl, poolBegin, poolEnd};
}

const DqVtbl* DqVtblOf(const void* h) {
  std::lock_guard<std::mutex> guard(g_kindMutex);
  auto addr = reinterpret_cast<uintptr_t>(h);
  for (int i = 0; i < g_kindCount; ++i) {
    if (addr >= reinterpret_cast<uintptr_t>(g_kinds[i].begin) &&
        addr < reinterpret_cast<uintptr_t>(g_kinds[i].end)) {
      return g_kinds[i].vtbl;
    }
  }
  return nullptr;
}

void DqReportNull(const char* code) { DqReportCode(code, " : NULL pointer is passed."); }
void DqReportInvalid(const char* code) { DqReportCode(code, " : Specified handle is invalid."); }

}  // namespace qel

namespace {

// The kind is found from the pool the handle points into, so a foreign pointer is never
// dereferenced: null and foreign handles go to the ring buffer, which reports them.
const DqVtbl* VtblOf(DqHandle h) {
  const DqVtbl* vtbl = qel::DqVtblOf(h);
  return vtbl != nullptr ? vtbl : DQRBF_GetVtbl();
}

}  // namespace

extern "C" {

void DQ_Destroy(DqHandle h) { VtblOf(h)->Destroy(h); }
const uint8_t* DQ_GetClassId(DqHandle h) { return VtblOf(h)->GetClassId(h); }
void DQ_Clear(DqHandle h) { VtblOf(h)->Clear(h); }
void DQ_TakeChunk(DqHandle h, int32_t lane, int32_t maxBytes, DqChunk* out) {
  VtblOf(h)->TakeChunk(h, lane, maxBytes, out);
}
void DQ_ReturnChunk(DqHandle h, int32_t lane, DqChunk* chunk) { VtblOf(h)->ReturnChunk(h, lane, chunk); }
void DQ_PassChunk(DqHandle h, int32_t lane, DqChunk* chunk) { VtblOf(h)->PassChunk(h, lane, chunk); }
int32_t DQ_LaneBytes(DqHandle h, int32_t lane) { return VtblOf(h)->LaneBytes(h, lane); }
int32_t DQ_CanTake(DqHandle h, int32_t lane, int32_t wanted, int32_t* available) {
  return VtblOf(h)->CanTake(h, lane, wanted, available);
}
void DQ_SetErrHandler(DqHandle h, DqErrFunc func, void* obj) { VtblOf(h)->SetErrHandler(h, func, obj); }

}  // extern "C"
