#include "runtime/dqmem.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "runtime/dqlock.h"
#include "runtime/qelerr.h"
#include "runtime/qelstart.h"

namespace {

constexpr uint8_t kClassId[16] = {0x41, 0xee, 0x9e, 0xdd, 0x79, 0x16, 0xd2, 0x11,
                                  0x93, 0x6c, 0x00, 0x60, 0x08, 0x94, 0x48, 0xbc};

struct DqMem {
  DqObject head;
  int32_t bytesLeft;   // data not yet taken
  int32_t readOffset;  // where the next data chunk starts
  // Owned by the caller; destroying the buffer resets the record and does not free this.
  uint8_t* block;
  int32_t blockSize;
  DqErrFunc errFunc;
  void* errObj;
};

DqMem g_pool[DQMEM_POOL_SIZE];
std::mutex g_initMutex;
qel::StartCount g_starts{g_initMutex};

void ClearPool() { std::fill(std::begin(g_pool), std::end(g_pool), DqMem{}); }

void DefaultErrFunc(void*, int32_t) { QELERR_ReportCopy("DQMEM Error"); }

// The entry of every operation: the DQ lock, then the handle's record or its report.
struct Entry : qel::DqEntry<DqMem> {
  Entry(DqHandle h, const char* nullCode, const char* invalidCode) : DqEntry(h, g_pool, nullCode, invalidCode) {}
};

// Runs while the operation's lock guard is in scope, so a slow handler holds up the other DQ kinds
// too.
void LaneFault(DqMem* m) { m->errFunc(m->errObj, DQ_ERR_LANE); }

bool IsLane(int32_t lane) { return lane == DQ_LANE_FREE || lane == DQ_LANE_DATA; }

bool IsEmpty(const DqChunk* c) { return c->len <= 0 || c->data == nullptr; }

// Rewinds to a full block; the bytes are untouched, so the same data can be read again.
void ClearMem(DqMem* m) {
  m->bytesLeft = m->blockSize;
  m->readOffset = 0;
}

void MemDestroy(DqHandle h) {
  Entry m(h, "E2004090231", "E2004090232");
  if (m != nullptr) *m = DqMem{};
}

const uint8_t* MemGetClassId(DqHandle h) {
  Entry m(h, "E2004090233", "E2004090234");
  return m != nullptr ? m->head.classId : nullptr;
}

void MemSetErrHandler(DqHandle h, DqErrFunc func, void* obj) {
  Entry m(h, "E2004090235", "E2004090236");
  if (m == nullptr) return;
  m->errFunc = func;
  m->errObj = obj;
}

void MemClear(DqHandle h) {
  Entry m(h, "E2004090237", "E2004090238");
  if (m != nullptr) ClearMem(m);
}

int32_t MemLaneBytes(DqHandle h, int32_t lane) {
  Entry m(h, "E2004090239", "E2004090240");
  if (m == nullptr) return 0;
  if (lane == DQ_LANE_DATA) return m->bytesLeft;
  if (lane == DQ_LANE_FREE) return 0;  // the block is never refilled: there is no room
  LaneFault(m);
  return 0;
}

void MemTakeChunk(DqHandle h, int32_t lane, int32_t maxBytes, DqChunk* out) {
  Entry m(h, "E2004090241", "E2004090242");
  if (m == nullptr) return;
  if (lane != DQ_LANE_DATA) {
    *out = DqChunk{nullptr, 0};
    if (lane != DQ_LANE_FREE) LaneFault(m);
    return;
  }
  int32_t n = std::max(0, std::min(m->bytesLeft, maxBytes));
  *out = DqChunk{m->block + m->readOffset, n};
  m->readOffset += n;
  m->bytesLeft -= n;
}

// Spent data passed back frees nothing, and data cannot be added to a filled block.
void MemPassChunk(DqHandle h, int32_t lane, DqChunk* chunk) {
  Entry m(h, "E2004090243", "E2004090244");
  if (m == nullptr) return;
  if (!IsLane(lane)) {
    *chunk = DqChunk{nullptr, 0};
    LaneFault(m);
  }
}

void MemReturnChunk(DqHandle h, int32_t lane, DqChunk* chunk) {
  Entry m(h, "E2004090245", "E2004090246");
  if (m == nullptr) return;
  if (!IsLane(lane)) {
    *chunk = DqChunk{nullptr, 0};
    LaneFault(m);
    return;
  }
  if (IsEmpty(chunk)) return;
  if (lane == DQ_LANE_FREE) {
    LaneFault(m);  // nothing is ever taken from the free lane
    return;
  }
  // The counts move back by the length even when the chunk is not the tail of the last
  // take; the fault is reported so the caller learns its data and the offset disagree.
  m->readOffset = std::max(0, m->readOffset - chunk->len);
  m->bytesLeft = std::min(m->blockSize, m->bytesLeft + chunk->len);
  if (chunk->data != m->block + m->readOffset) LaneFault(m);
}

int32_t MemCanTake(DqHandle h, int32_t lane, int32_t wanted, int32_t* available) {
  Entry m(h, "E2004090247", "E2004090248");
  if (m == nullptr) return 0;
  if (lane != DQ_LANE_DATA) {
    *available = 0;
    if (lane != DQ_LANE_FREE) LaneFault(m);
    return wanted == 0 ? 1 : 0;
  }
  *available = std::min(m->bytesLeft, wanted);
  return *available == wanted ? 1 : 0;
}

// Entries are positional. ReturnChunk and PassChunk share a signature, so swapping them would
// still compile.
constexpr DqVtbl kVtbl = {
    {nullptr, nullptr, nullptr}, MemDestroy,   MemGetClassId, MemClear,   MemTakeChunk,
    MemReturnChunk,              MemPassChunk, MemLaneBytes,  MemCanTake, MemSetErrHandler,
};

}  // namespace

extern "C" {

const DqVtbl* DQMEM_GetVtbl(void) { return &kVtbl; }

void DQMEM_Init(void) {
  g_starts.Start(ClearPool);
  // Repeated starts are harmless here, since a table already registered is skipped.
  qel::DqRegisterKind(&kVtbl, std::begin(g_pool), std::end(g_pool));
  qel::DqLockStart();
}

void DQMEM_Finish(void) {
  if (g_starts.Finish(ClearPool)) qel::DqLockEnd();
}

// The block must hold size bytes and outlive the handle. Returns null when every pool slot is in
// use.
DqHandle DQMEM_Create(uint8_t* block, int32_t size) {
  qel::DqLockGuard lock;
  for (DqMem& m : g_pool) {
    if (m.head.inUse) continue;
    m = DqMem{};
    m.head = DqObject{&kVtbl, 1, kClassId};
    m.block = block;
    m.blockSize = size;
    m.errFunc = DefaultErrFunc;
    m.errObj = &m;
    ClearMem(&m);
    return &m.head;
  }
  return nullptr;
}

}  // extern "C"
