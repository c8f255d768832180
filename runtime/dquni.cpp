#include "runtime/dquni.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "runtime/dqlock.h"
#include "runtime/qelerr.h"
#include "runtime/qelstart.h"

namespace {

constexpr uint8_t kClassId[16] = {0xa3, 0x4f, 0x53, 0x2e, 0x97, 0xaf, 0xd2, 0x11,
                                  0xa5, 0x27, 0x00, 0x60, 0x08, 0x94, 0x48, 0xbc};

// A node as it lies in the caller's area. Links are node indices rather than pointers so
// that a node stays 16 bytes with a 64-bit data pointer (node count = area size / 16).
struct Node {
  uint32_t next;      // index of the next node, kNoNode at the end of a list
  int32_t len;        // chunk length in bytes
  uint64_t dataAddr;  // chunk data pointer
};
static_assert(sizeof(Node) == DQUNI_NODE_SIZE, "a node must fill exactly 16 bytes of the area");

constexpr uint32_t kNoNode = 0xFFFFFFFFu;

// Both indices are kNoNode when the lane is empty, and equal when it holds one node. Code that
// changes one end must keep the other in step.
struct Lane {
  uint32_t first;
  uint32_t last;  // kept so a pass appends without walking the list
};

struct DqUni {
  DqObject head;
  uint8_t mode;  // nonzero: stream mode
  uint8_t* nodeArea;
  int32_t nodeCount;
  // Start of the unused nodes, kNoNode when none is left.
  uint32_t freeHead;
  Lane lanes[DQUNI_LANE_COUNT];
  DqErrFunc errFunc;
  void* errObj;
};

DqUni g_pool[DQUNI_POOL_SIZE];
std::mutex g_initMutex;
qel::StartCount g_starts{g_initMutex};

void ClearPool() { std::fill(std::begin(g_pool), std::end(g_pool), DqUni{}); }

void DefaultErrFunc(void*, int32_t) { QELERR_ReportCopy("DQUNI Error"); }

// The entry of every operation: the DQ lock, then the handle's record or its report.
struct Entry : qel::DqEntry<DqUni> {
  Entry(DqHandle h, const char* nullCode, const char* invalidCode) : DqEntry(h, g_pool, nullCode, invalidCode) {}
};

void LaneFault(DqUni* u) { u->errFunc(u->errObj, DQ_ERR_LANE); }

bool IsLane(int32_t lane) { return lane >= 0 && lane < DQUNI_LANE_COUNT; }

bool IsEmpty(const DqChunk* c) { return c->len <= 0 || c->data == nullptr; }

bool IsStream(const DqUni* u) { return u->mode != 0; }

// The caller's area need not be aligned for a Node, so nodes are copied in and out.
Node LoadNode(const DqUni* u, uint32_t index) {
  Node n;
  // The index is widened before the multiplication so that the byte offset is not computed in 32
  // bits.
  std::memcpy(&n, u->nodeArea + size_t{index} * sizeof(Node), sizeof(Node));
  return n;
}

void StoreNode(DqUni* u, uint32_t index, const Node& n) {
  std::memcpy(u->nodeArea + size_t{index} * sizeof(Node), &n, sizeof(Node));
}

uint8_t* DataOf(const Node& n) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(n.dataAddr)); }
uint64_t AddrOf(const uint8_t* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Lengths stay 32-bit, so two chunks merge only when their sum still fits.
bool FitsSum(int32_t a, int32_t b) { return int64_t{a} + b <= std::numeric_limits<int32_t>::max(); }

// Chains the whole area into the free list and empties the lanes: three nodes become 0, 1, 2, then
// kNoNode, with freeHead at 0. Chunks still queued are forgotten without notice to their owners.
void ClearUni(DqUni* u) {
  for (int32_t i = 0; i < u->nodeCount; ++i) {
    uint32_t next = i + 1 < u->nodeCount ? static_cast<uint32_t>(i + 1) : kNoNode;
    StoreNode(u, static_cast<uint32_t>(i), Node{next, 0, 0});
  }
  u->freeHead = u->nodeCount > 0 ? 0 : kNoNode;
  for (Lane& lane : u->lanes) lane = Lane{kNoNode, kNoNode};
}

uint32_t AllocNode(DqUni* u, const DqChunk& c) {
  uint32_t index = u->freeHead;
  if (index == kNoNode) return kNoNode;
  // The link has to be read before the store below overwrites it with kNoNode.
  u->freeHead = LoadNode(u, index).next;
  StoreNode(u, index, Node{kNoNode, c.len, AddrOf(c.data)});
  return index;
}

// Overwrites the node's link, so the caller must have read next beforehand, as UniTakeChunk does
// with its copy.
void FreeNode(DqUni* u, uint32_t index) {
  StoreNode(u, index, Node{u->freeHead, 0, 0});
  u->freeHead = index;
}

void UniDestroy(DqHandle h) {
  Entry u(h, "E2004090261", "E2004090262");
  if (u != nullptr) *u = DqUni{};
}

const uint8_t* UniGetClassId(DqHandle h) {
  Entry u(h, "E2004090263", "E2004090264");
  return u != nullptr ? u->head.classId : nullptr;
}

void UniSetErrHandler(DqHandle h, DqErrFunc func, void* obj) {
  Entry u(h, "E2004090265", "E2004090266");
  if (u == nullptr) return;
  u->errFunc = func;
  u->errObj = obj;
}

void UniClear(DqHandle h) {
  Entry u(h, "E2004090267", "E2004090268");
  if (u != nullptr) ClearUni(u);
}

int32_t UniLaneBytes(DqHandle h, int32_t lane) {
  Entry u(h, "E2004090269", "E2004090270");
  if (u == nullptr) return 0;
  if (!IsLane(lane)) {
    LaneFault(u);
    return 0;
  }
  int64_t total = 0;
  for (uint32_t i = u->lanes[lane].first; i != kNoNode;) {
    Node n = LoadNode(u, i);
    total += n.len;
    i = n.next;
  }
  return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

void UniTakeChunk(DqHandle h, int32_t lane, int32_t maxBytes, DqChunk* out) {
  Entry u(h, "E2004090271", "E2004090272");
  if (u == nullptr) return;
  *out = DqChunk{nullptr, 0};
  if (!IsLane(lane)) {
    LaneFault(u);
    return;
  }
  Lane& l = u->lanes[lane];
  if (l.first == kNoNode || maxBytes <= 0) return;
  Node n = LoadNode(u, l.first);
  if (maxBytes >= n.len) {
    *out = DqChunk{DataOf(n), n.len};
    uint32_t spent = l.first;
    l.first = n.next;
    if (l.first == kNoNode) l.last = kNoNode;
    FreeNode(u, spent);
    return;
  }
  if (!IsStream(u)) return;  // chunk mode hands out whole chunks only
  *out = DqChunk{DataOf(n), maxBytes};
  n.dataAddr += static_cast<uint64_t>(maxBytes);
  n.len -= maxBytes;
  StoreNode(u, l.first, n);
}

void UniPassChunk(DqHandle h, int32_t lane, DqChunk* chunk) {
  Entry u(h, "E2004090273", "E2004090274");
  if (u == nullptr) return;
  if (!IsLane(lane)) {
    *chunk = DqChunk{nullptr, 0};
    LaneFault(u);
    return;
  }
  if (IsEmpty(chunk)) return;
  Lane& l = u->lanes[lane];
  if (IsStream(u) && l.last != kNoNode) {
    Node last = LoadNode(u, l.last);
    if (last.dataAddr + static_cast<uint64_t>(last.len) == AddrOf(chunk->data) && FitsSum(last.len, chunk->len)) {
      last.len += chunk->len;  // continues the last chunk: grow it
      StoreNode(u, l.last, last);
      return;
    }
  }
  uint32_t index = AllocNode(u, *chunk);
  if (index == kNoNode) {
    LaneFault(u);  // out of nodes: the chunk is lost
    return;
  }
  if (l.last == kNoNode) {
    l.first = index;
  } else {
    Node last = LoadNode(u, l.last);
    last.next = index;
    StoreNode(u, l.last, last);
  }
  l.last = index;
}

void UniReturnChunk(DqHandle h, int32_t lane, DqChunk* chunk) {
  Entry u(h, "E2004090275", "E2004090276");
  if (u == nullptr) return;
  if (!IsLane(lane)) {
    *chunk = DqChunk{nullptr, 0};
    LaneFault(u);
    return;
  }
  if (IsEmpty(chunk)) return;
  Lane& l = u->lanes[lane];
  if (IsStream(u) && l.first != kNoNode) {
    Node first = LoadNode(u, l.first);
    if (AddrOf(chunk->data) + static_cast<uint64_t>(chunk->len) == first.dataAddr && FitsSum(first.len, chunk->len)) {
      first.dataAddr = AddrOf(chunk->data);  // ends where the first chunk starts: grow it backwards
      first.len += chunk->len;
      StoreNode(u, l.first, first);
      return;
    }
  }
  uint32_t index = AllocNode(u, *chunk);
  if (index == kNoNode) {
    LaneFault(u);
    return;
  }
  Node n = LoadNode(u, index);
  n.next = l.first;
  StoreNode(u, index, n);
  l.first = index;
  if (l.last == kNoNode) l.last = index;
}

int32_t UniCanTake(DqHandle h, int32_t lane, int32_t wanted, int32_t* available) {
  Entry u(h, "E2004090277", "E2004090278");
  if (u == nullptr) return 0;
  if (!IsLane(lane)) {
    *available = 0;
    LaneFault(u);
    return 0;
  }
  uint32_t first = u->lanes[lane].first;
  *available = first == kNoNode ? 0 : LoadNode(u, first).len;
  if (IsStream(u)) return *available >= wanted ? 1 : 0;
  return *available == wanted ? 1 : 0;
}

// Filled by position, in DqVtbl's member order; return comes before pass, and the compiler would
// not notice a swap.
constexpr DqVtbl kVtbl = {
    {nullptr, nullptr, nullptr}, UniDestroy,   UniGetClassId, UniClear,   UniTakeChunk,
    UniReturnChunk,              UniPassChunk, UniLaneBytes,  UniCanTake, UniSetErrHandler,
};

}  // namespace

extern "C" {

const DqVtbl* DQUNI_GetVtbl(void) { return &kVtbl; }

void DQUNI_Init(void) {
  g_starts.Start(ClearPool);
  qel::DqRegisterKind(&kVtbl, std::begin(g_pool), std::end(g_pool));
  qel::DqLockStart();
}

void DQUNI_Finish(void) {
  // Ends the shared lock just when the start count answers true, matching the DqLockStart in
  // DQUNI_Init.
  if (g_starts.Finish(ClearPool)) qel::DqLockEnd();
}

DqHandle DQUNI_Create(uint8_t mode, void* nodeArea, int32_t nodeAreaSize) {
  qel::DqLockGuard lock;
  for (DqUni& u : g_pool) {
    if (u.head.inUse) continue;
    u = DqUni{};
    u.head = DqObject{&kVtbl, 1, kClassId};
    u.mode = mode;
    u.nodeArea = static_cast<uint8_t*>(nodeArea);
    // A null area holds no nodes, so nothing is ever written through it.
    u.nodeCount = nodeArea != nullptr && nodeAreaSize > 0 ? nodeAreaSize / DQUNI_NODE_SIZE : 0;
    u.errFunc = DefaultErrFunc;
    u.errObj = &u;
    // Must follow the setting of nodeArea and nodeCount, since it writes the free list into the
    // area. An area of 50 bytes gives 3 nodes and its last 2 bytes stay unused.
    ClearUni(&u);
    return &u.head;
  }
  return nullptr;
}

}  // extern "C"
