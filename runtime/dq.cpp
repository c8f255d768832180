#include "runtime/dq.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "runtime/dqlock.h"
#include "runtime/dqrbf.h"
#include "runtime/qelerr.h"

namespace qel {
namespace {

constexpr CountedLockTexts kLockTexts = {
    "E2006022403", "E2006022404",
    " : The function has been executed before initialization (or after finalization).",
    "E2006101804 : Failed to create critical section."};
CountedLock g_lock{kLockTexts, kPlatLockDq};

// The kinds' pools, for the dispatch. Written only when a kind first starts; an entry is
// complete before the count that publishes it, so the lookup takes no lock.
struct KindRange {
  const DqVtbl* vtbl;
  const void* begin;
  const void* end;
};
constexpr int kMaxKinds = 4;
std::mutex g_kindMutex;  // registrations only
KindRange g_kinds[kMaxKinds];
std::atomic<int> g_kindCount{0};

}  // namespace

void DqLockStart() { g_lock.Start(); }
void DqLockEnd() { g_lock.End(); }
CountedLock& DqLock() { return g_lock; }

// Both parts are data, never a format.
void DqReportCode(const char* code, const char* sentence) { QELERR_ReportFmt("%s%s", code, sentence); }

void DqRegisterKind(const DqVtbl* vtbl, const void* poolBegin, const void* poolEnd) {
  std::lock_guard<std::mutex> guard(g_kindMutex);
  const int count = g_kindCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (g_kinds[i].vtbl == vtbl) return;
  }
  if (count == kMaxKinds) return;
  g_kinds[count] = {vtbl, poolBegin, poolEnd};
  g_kindCount.store(count + 1, std::memory_order_release);
}

const DqVtbl* DqVtblOf(const void* h) {
  auto addr = reinterpret_cast<uintptr_t>(h);
  const int count = g_kindCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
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

int32_t DQ_PeekBytes(DqHandle h, int32_t lane, uint8_t* out, int32_t maxBytes) {
  if (out == nullptr || maxBytes <= 0) return 0;
  // One hold for the takes and the returns: no other side sees the lane in between.
  qel::DqLockGuard lock;
  const DqVtbl* vtbl = VtblOf(h);
  DqChunk taken[DQ_PEEK_MAX_PIECES] = {};
  int32_t pieces = 0;
  int32_t got = 0;
  while (got < maxBytes && pieces < DQ_PEEK_MAX_PIECES) {
    DqChunk& c = taken[pieces];
    vtbl->TakeChunk(h, lane, maxBytes - got, &c);
    if (c.data == nullptr || c.len <= 0) break;
    std::memcpy(out + got, c.data, static_cast<size_t>(c.len));
    got += c.len;
    ++pieces;
  }
  while (pieces > 0) vtbl->ReturnChunk(h, lane, &taken[--pieces]);
  return got;
}

}  // extern "C"
