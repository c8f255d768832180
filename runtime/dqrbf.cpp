#include "runtime/dqrbf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "runtime/dqlock.h"
#include "runtime/qelerr.h"
#include "runtime/qelstart.h"

namespace {

constexpr uint8_t kClassId[16] = {0x81, 0x9e, 0x9a, 0x3b, 0xbb, 0x0d, 0xd2, 0x11,
                                  0xa6, 0xbf, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

struct DqRbf {
  DqObject head;
  int32_t dataCount;  // bytes in the data lane
  int32_t roomCount;  // bytes in the free lane
  int32_t roomPos;    // where the next room chunk starts (write position)
  int32_t dataPos;    // where the next data chunk starts (read position)
  uint8_t* buffer;
  int32_t ringSize;
  int32_t extraSize;  // mirror bytes after the ring
  DqErrFunc errFunc;
  void* errObj;
  // A ring of no bytes is reported once per kind of call, not at every server step.
  bool takeSizeReported;
  bool returnSizeReported;
};

DqRbf g_pool[DQRBF_POOL_SIZE];
std::mutex g_initMutex;
qel::StartCount g_starts{g_initMutex};

// An empty record has head.inUse at zero, which is how DQRBF_Create recognises a free slot.
void ClearPool() { std::fill(std::begin(g_pool), std::end(g_pool), DqRbf{}); }

void DefaultErrFunc(void*, int32_t) { QELERR_ReportCopy("DQRBF Error"); }

// The entry of every operation: the DQ lock, then the handle's record or its report.
struct Entry : qel::DqEntry<DqRbf> {
  Entry(DqHandle h, const char* nullCode, const char* invalidCode) : DqEntry(h, g_pool, nullCode, invalidCode) {}
};

void LaneFault(DqRbf* rb) { rb->errFunc(rb->errObj, DQ_ERR_LANE); }

// Subtracts as integers because a passed chunk may lie outside the buffer, where pointer
// subtraction is undefined. The result can therefore be negative.
int32_t Offset(const DqRbf* rb, const uint8_t* p) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(rb->buffer));
}

// Mirror bytes are not counted as room: a ring of 100 with 20 mirror bytes starts with 100 free.
void ClearRing(DqRbf* rb) {
  rb->dataCount = 0;
  rb->roomPos = 0;
  rb->dataPos = 0;
  rb->roomCount = rb->ringSize;
}

void RbfDestroy(DqHandle h) {
  Entry rb(h, "E2004090201", "E2004090202");
  if (rb != nullptr) *rb = DqRbf{};
}

const uint8_t* RbfGetClassId(DqHandle h) {
  Entry rb(h, "E2004090203", "E2004090204");
  return rb != nullptr ? rb->head.classId : nullptr;
}

void RbfSetErrHandler(DqHandle h, DqErrFunc func, void* obj) {
  Entry rb(h, "E2004090205", "E2004090206");
  if (rb == nullptr) return;
  rb->errFunc = func;
  rb->errObj = obj;
}

void RbfClear(DqHandle h) {
  Entry rb(h, "E2004090207", "E2004090208");
  if (rb != nullptr) ClearRing(rb);
}

int32_t RbfLaneBytes(DqHandle h, int32_t lane) {
  Entry rb(h, "E2004090209", "E2004090210");
  if (rb == nullptr) return 0;
  if (lane == DQ_LANE_DATA) return rb->dataCount;
  if (lane == DQ_LANE_FREE) return rb->roomCount;
  LaneFault(rb);
  return 0;
}

void RbfTakeChunk(DqHandle h, int32_t lane, int32_t maxBytes, DqChunk* out) {
  Entry rb(h, "E2004090211", "E2004090212");
  if (rb == nullptr) return;
  if (rb->ringSize == 0) {
    if (!rb->takeSizeReported) qel::DqReportCode("E2004090219", " : Illegal buffer size.");
    rb->takeSizeReported = true;
    *out = DqChunk{nullptr, 0};
    return;
  }
  if (lane != DQ_LANE_FREE && lane != DQ_LANE_DATA) {
    *out = DqChunk{nullptr, 0};
    LaneFault(rb);
    return;
  }
  int32_t& count = lane == DQ_LANE_DATA ? rb->dataCount : rb->roomCount;
  int32_t& pos = lane == DQ_LANE_DATA ? rb->dataPos : rb->roomPos;
  int32_t contiguous = rb->ringSize + rb->extraSize - pos;
  int32_t length = std::max(0, std::min({count, contiguous, maxBytes}));
  *out = DqChunk{rb->buffer + pos, length};
  pos = (pos + length) % rb->ringSize;
  count -= length;
}

// Keeps the mirror area in step with what was written at the start of the ring, and
// moves what was written into the mirror area to the start of the ring.
void UpdateMirror(DqRbf* rb, const DqChunk& c) {
  int32_t offset = Offset(rb, c.data);
  int32_t end = offset + c.len;
  int32_t total = rb->ringSize + rb->extraSize;
  if (offset < 0 || end > total) return;  // not a chunk of this ring: nothing to mirror
  // With ring 100 and mirror 20, a chunk at offset 10 of 30 bytes has its first 10 bytes copied to
  // offset 110.
  if (offset < rb->extraSize) {
    int32_t n = std::min(c.len, rb->extraSize - offset);
    std::memmove(rb->buffer + rb->ringSize + offset, c.data, static_cast<size_t>(n));
  }
  // A chunk at offset 90 of 30 bytes ran 20 bytes into the mirror; those go from offset 100 to
  // offset 0, where the next take will look for them.
  if (end > rb->ringSize) {
    int32_t from = std::max(offset, rb->ringSize);
    std::memmove(rb->buffer + (from - rb->ringSize), rb->buffer + from, static_cast<size_t>(end - from));
  }
}

bool IsEmpty(const DqChunk* c) { return c->len <= 0 || c->data == nullptr; }

void RbfPassChunk(DqHandle h, int32_t lane, DqChunk* chunk) {
  Entry rb(h, "E2004090213", "E2004090214");
  if (rb == nullptr) return;
  if (lane != DQ_LANE_FREE && lane != DQ_LANE_DATA) {
    *chunk = DqChunk{nullptr, 0};
    LaneFault(rb);
    return;
  }
  if (IsEmpty(chunk)) return;
  if (lane == DQ_LANE_DATA) {
    UpdateMirror(rb, *chunk);
    rb->dataCount += chunk->len;
  } else {
    rb->roomCount += chunk->len;
  }
}

void RbfReturnChunk(DqHandle h, int32_t lane, DqChunk* chunk) {
  Entry rb(h, "E2004090215", "E2004090216");
  if (rb == nullptr) return;
  if (lane != DQ_LANE_FREE && lane != DQ_LANE_DATA) {
    *chunk = DqChunk{nullptr, 0};
    LaneFault(rb);
    return;
  }
  if (IsEmpty(chunk)) return;
  if (rb->ringSize == 0) {
    if (!rb->returnSizeReported) qel::DqReportCode("E2004090220", " : Illegal buffer size.");
    rb->returnSizeReported = true;
    return;
  }
  int32_t& count = lane == DQ_LANE_DATA ? rb->dataCount : rb->roomCount;
  int32_t& pos = lane == DQ_LANE_DATA ? rb->dataPos : rb->roomPos;
  int32_t ring = rb->ringSize;
  int32_t newPos = ((pos - chunk->len) % ring + ring) % ring;
  int32_t chunkPos = (Offset(rb, chunk->data) % ring + ring) % ring;
  if (newPos != chunkPos) {
    LaneFault(rb);  // only the tail of the most recent take may come back
    return;
  }
  pos = newPos;
  count += chunk->len;
}

int32_t RbfCanTake(DqHandle h, int32_t lane, int32_t wanted, int32_t* available) {
  Entry rb(h, "E2004090217", "E2004090218");
  if (rb == nullptr) return 0;
  if (lane != DQ_LANE_FREE && lane != DQ_LANE_DATA) {
    *available = 0;
    LaneFault(rb);
    return wanted == 0 ? 1 : 0;
  }
  int32_t count = lane == DQ_LANE_DATA ? rb->dataCount : rb->roomCount;
  int32_t pos = lane == DQ_LANE_DATA ? rb->dataPos : rb->roomPos;
  *available = std::min({count, rb->ringSize + rb->extraSize - pos, wanted});
  return *available == wanted ? 1 : 0;
}

// Filled by position, in the member order of DqVtbl. Return and pass have the same signature, so
// swapping them would still compile.
constexpr DqVtbl kVtbl = {
    {nullptr, nullptr, nullptr}, RbfDestroy,     RbfGetClassId, RbfClear,     RbfTakeChunk,
    RbfReturnChunk,              RbfPassChunk,   RbfLaneBytes,  RbfCanTake,   RbfSetErrHandler,
};

}  // namespace

extern "C" {

const DqVtbl* DQRBF_GetVtbl(void) { return &kVtbl; }

void DQRBF_Init(void) {
  g_starts.Start(ClearPool);
  qel::DqRegisterKind(&kVtbl, std::begin(g_pool), std::end(g_pool));
  qel::DqLockStart();
}

void DQRBF_Finish(void) {
  // The shared lock is ended just when the start count answers true, to pair with the DqLockStart
  // made in DQRBF_Init.
  if (g_starts.Finish(ClearPool)) qel::DqLockEnd();
}

DqHandle DQRBF_Create(uint8_t* buffer, int32_t ringSize, int32_t extraSize) {
  qel::DqLockGuard lock;
  for (DqRbf& rb : g_pool) {
    if (rb.head.inUse) continue;
    // Starts from an empty record so that no count, position or handler of an earlier ring carries
    // over.
    rb = DqRbf{};
    rb.head = DqObject{&kVtbl, 1, kClassId};
    rb.buffer = buffer;
    rb.ringSize = ringSize;
    rb.extraSize = extraSize;
    rb.errFunc = DefaultErrFunc;
    rb.errObj = &rb;
    ClearRing(&rb);
    return &rb.head;
  }
  return nullptr;
}

uint8_t* DQRBF_GetBufPtr(DqHandle h) {
  Entry rb(h, "E2004090221", "E2004090222");
  return rb != nullptr ? rb->buffer : nullptr;
}

int32_t DQRBF_GetBufSize(DqHandle h) {
  Entry rb(h, "E2004090223", "E2004090224");
  return rb != nullptr ? rb->ringSize : 0;
}

int32_t DQRBF_GetXtrSize(DqHandle h) {
  Entry rb(h, "E2004090225", "E2004090226");
  return rb != nullptr ? rb->extraSize : 0;
}

}  // extern "C"
