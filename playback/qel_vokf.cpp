#include "playback/qel_vokf.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/endian.h"
#include "playback/vokstmf.h"
#include "playback/vokt_core.h"
#include "runtime/dq.h"
#include "runtime/dqrbf.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

struct VokfHandle {
  uint8_t inUse;
  uint8_t state;    // VOKF_STAT_*
  uint8_t closing;  // closed while a stop waits on it: gone for the operations
  uint8_t waiters;  // stops waiting for the request in flight
  uint8_t sized;    // length already cut to what the stream reader found in the file
  vokstmf_obj* stm;
  DqHandle dq;         // over the caller's buffer, only while a read runs
  int32_t numSectors;  // length of the inside file
  int32_t position;    // sectors delivered so far
  int32_t readFirst;   // first sector of the current read
  int32_t requested;   // sectors asked for by the current read
  int32_t moved;       // sectors moved by the current read
  uint8_t* buf;
  int32_t bufBytes;
  int32_t maxRead;
  int32_t firstSector;  // of the inside file in the archive file
  void* dirInfo;
};

namespace {

constexpr int32_t kSector = VOKF_SECTOR;
constexpr int32_t kWholeFile = VOKSTMF_WHOLE_FILE;
// Reads of 0x100000 sectors or more would not fit a 32-bit byte count.
constexpr int32_t kReadLimit = 0x100000;
// Header words: (offset, length) pairs start at word 2; a sector holds 512 words.
constexpr uint32_t kWordsPerSector = kSector / 4;
constexpr uint32_t kLengthLimit = 0xFFFF;  // sectors a compact length can hold

static_assert(VOKF_CALC_PTINFO_SIZE(VOKF_MAX_FILES) == 131352);
static_assert(VOKF_PTINFO_LENGTHS + 2 * 1 <= VOKF_CALC_PTINFO_SIZE(1));
static_assert(VOKF_PTINFO_LENGTHS + 2 * 2 <= VOKF_CALC_PTINFO_SIZE(2));
static_assert(VOKF_PTINFO_LENGTHS + 2 * VOKF_MAX_FILES <= VOKF_CALC_PTINFO_SIZE(VOKF_MAX_FILES));
static_assert(VOKF_PTINFO_FNAME + VOKF_NAME_SIZE <= VOKF_PTINFO_DIRINFO);

// The library's view of one partition ID.
struct Partition {
  uint8_t* record;  // the caller's memory, null until a load names it
  void* dirInfo;
  int32_t archiveSectors;  // the archive file's length, learnt while loading
  bool loaded;             // the record is complete and may be used
};

struct LoadState {
  int32_t ptid;  // being (or last) loaded; -1 none
  int32_t state;
  VokfHandle* reader;
  uint32_t nextIndex;     // next length to fill
  uint32_t sectorIndex;   // header sector being read
  uint64_t nextPosition;  // sector where the next inside file must begin
  uint8_t header[kSector];
};

std::mutex g_startLock;
qel::StartCount g_starts{g_startLock};
VokfHandle g_handles[VOKF_HANDLE_NUM];
Partition g_partitions[VOKF_PTID_NUM];
LoadState g_load;

void ClearAll() {
  for (auto& h : g_handles) h = VokfHandle{};
  for (auto& p : g_partitions) p = Partition{};
  g_load.ptid = -1;
  g_load.state = VOKF_PT_IDLE;
  g_load.reader = nullptr;
  g_load.nextIndex = 0;
  g_load.sectorIndex = 0;
  g_load.nextPosition = 0;
}

// A handle of the pool that its owner has not closed.
VokfHandle* Record(const VokfHandle* h) {
  return qel::PoolRecord(h, g_handles, [](const VokfHandle& r) { return r.inUse != 0 && r.closing == 0; });
}

// The caller's record, little-endian fields at fixed offsets.
uint32_t Get32(const uint8_t* rec, int offset) { return qel::LoadLe32(rec + offset); }
uint16_t Get16(const uint8_t* rec, int offset) { return qel::LoadLe16(rec + offset); }
void Put32(uint8_t* rec, int offset, uint32_t v) { qel::StoreLe32(rec + offset, v); }
void Put16(uint8_t* rec, int offset, uint16_t v) { qel::StoreLe16(rec + offset, v); }

// The reader lets go of the joint first, so it never holds a buffer that is gone.
void DestroyDq(VokfHandle* h) {
  if (h->dq == nullptr) return;
  if (h->stm != nullptr) vokstmf_SetJoint(h->stm, nullptr);
  DQ_Destroy(h->dq);
  h->dq = nullptr;
}

// Once the stream reader has opened its file it knows the range cut at the file's end;
// the handle's length follows, so a read never asks for sectors past the file.
void SizeFromReader(VokfHandle* h) {
  if (h->sized || h->stm == nullptr || vokstmf_IsOpening(h->stm)) return;
  if (vokstmf_GetStat(h->stm) == VOKSTMF_STAT_ERROR) return;
  h->numSectors = std::min(h->numSectors, std::max(0, vokstmf_GetNumSct(h->stm)));
  h->position = std::min(h->position, h->numSectors);
  h->sized = 1;
}

// "vokf_CreateVokFs": a handle over a sector range of a file.
VokfHandle* CreateHandle(const char* name, void* dirInfo, int32_t firstSector, int32_t numSectors) {
  VokfHandle* h = nullptr;
  for (auto& r : g_handles) {
    if (!r.inUse) {
      h = &r;
      break;
    }
  }
  if (h == nullptr) {
    qel::VoktError("E04041201:not enough VOKF handle (vokf_CreateVokFs)");
    return nullptr;
  }
  vokstmf_obj* stm = vokstmf_Create(nullptr, 0);
  if (stm == nullptr) {
    qel::VoktError("E02111001:can't create stm handle (vokf_CreateVokFs)");
    return nullptr;
  }
  *h = VokfHandle{};
  h->inUse = 1;
  h->state = VOKF_STAT_STOP;
  h->stm = stm;
  h->numSectors = numSectors;
  h->maxRead = VOKF_MAX_READ;
  h->firstSector = firstSector;
  h->dirInfo = dirInfo;
  vokstmf_BindFile(stm, name, dirInfo, firstSector, int64_t{numSectors} * kSector);
  if (vokstmf_GetStat(stm) == VOKSTMF_STAT_ERROR) {
    vokstmf_Destroy(stm);
    *h = VokfHandle{};
    return nullptr;
  }
  return h;
}

// Closing waits for nothing but the file device's own close: the stream reader goes at
// once, its open given up and a request still in flight ended by the device's close (one
// 128 KiB block at most), so the caller's buffer is free once this returns. A handle that a
// stop is waiting on is closed when the stop is done with it.
void CloseHandle(VokfHandle* h) {
  if (g_load.reader == h) g_load.reader = nullptr;
  if (h->waiters != 0) {
    h->closing = 1;
    return;
  }
  vokstmf_Destroy(h->stm);
  h->stm = nullptr;
  DestroyDq(h);
  *h = VokfHandle{};
}

// A stop that waited for the request in flight is done with the handle.
void LeaveWait(VokfHandle* h) {
  if (--h->waiters == 0 && h->closing) CloseHandle(h);
}

// Starts a read; the VOKF_ReadNw32 results.
int32_t StartRead(VokfHandle* h, int32_t nsct, void* buf) {
  if (h->state == VOKF_STAT_READING) return 0;
  if (h->stm == nullptr || vokstmf_GetStat(h->stm) == VOKSTMF_STAT_ERROR) {
    h->state = VOKF_STAT_ERROR;
    return -1;
  }
  if (h->dq != nullptr) {
    qel::VoktError("E9040821:'dq' must be NULL.(vokf_ReadNw32)");
    return -1;
  }
  const int32_t ringBytes = nsct * kSector;
  h->dq = DQRBF_Create(static_cast<uint8_t*>(buf), ringBytes, 0);
  if (h->dq == nullptr) return -2;
  h->buf = static_cast<uint8_t*>(buf);
  h->bufBytes = ringBytes;
  SizeFromReader(h);
  const int32_t n = std::min(nsct, h->numSectors - h->position);
  if (n <= 0) {
    h->state = VOKF_STAT_READEND;
    h->moved = 0;
    DestroyDq(h);
    return 0;
  }
  vokstmf_SetEos(h->stm, -1);
  // Request size and refill threshold become the whole buffer.
  vokstmf_SetJoint(h->stm, h->dq);
  vokstmf_SetMaxRead(h->stm, h->maxRead);
  vokstmf_Seek(h->stm, h->position);
  vokstmf_StartLimit(h->stm, n);
  h->readFirst = h->position;
  h->requested = n;
  h->moved = 0;
  h->state = VOKF_STAT_READING;
  return n;
}

// One server step of a handle.
void StepHandle(VokfHandle* h) {
  SizeFromReader(h);
  const int32_t stmState = vokstmf_GetStat(h->stm);
  if (h->state == VOKF_STAT_READING) {
    const int32_t current = vokstmf_GetSct(h->stm);
    h->moved = current - h->position;
    if (stmState == VOKSTMF_STAT_READEND || stmState == VOKSTMF_STAT_ERROR) {
      h->state = stmState == VOKSTMF_STAT_READEND ? VOKF_STAT_READEND : VOKF_STAT_ERROR;
      h->position = std::max(h->position, std::min(current, h->numSectors));
      DestroyDq(h);
    }
  }
  if (stmState == VOKSTMF_STAT_ERROR) {
    h->state = VOKF_STAT_ERROR;
    // The reader stops on its error; its buffer is not written any more.
    if (!vokstmf_IsInFlight(h->stm)) DestroyDq(h);
  }
  // Stopped while its request was in flight: the buffer goes once it has come home.
  if (h->state == VOKF_STAT_STOP && h->dq != nullptr && h->waiters == 0 && !vokstmf_IsInFlight(h->stm)) DestroyDq(h);
}

// --- partition load -------------------------------------------------------------------

void FailLoad() {
  if (g_load.reader != nullptr) CloseHandle(g_load.reader);
  g_load.reader = nullptr;
  g_load.state = VOKF_PT_ERROR;
}

// Takes the lengths of one header sector; false (after its message) when the header is
// refused.
bool ParseHeaderSector() {
  Partition& part = g_partitions[g_load.ptid];
  uint8_t* rec = part.record;
  const uint8_t* s = g_load.header;
  uint32_t word = 1;  // the first length word of a later sector
  if (g_load.sectorIndex == 0) {
    if (std::memcmp(s, "KOB", 3) != 0) {
      qel::VoktError("E0040701:Illigal format(not KOB).(vokf_GetPtStat)");
      return false;
    }
    const uint32_t n = qel::LoadLe32(s + 4);
    if (n > VOKF_MAX_FILES) {
      qel::VoktError("E0040702:Illigal number of file.(vokf_GetPtStat)");
      return false;
    }
    Put32(rec, VOKF_PTINFO_SIZE, VOKF_CALC_PTINFO_SIZE(n));
    Put32(rec, VOKF_PTINFO_NFILE, n);
    Put16(rec, VOKF_PTINFO_NFILE16, static_cast<uint16_t>(n));
    rec[VOKF_PTINFO_KIND] = 0;
    // Entry 0's offset is where slot 0's data begins, whether or not slot 0 is used.
    const uint32_t top = qel::LoadLe32(s + 8) / kSector;
    Put16(rec, VOKF_PTINFO_TOPSCT, static_cast<uint16_t>(top));
    g_load.nextPosition = static_cast<uint16_t>(top);
    word = 3;
  }
  const uint32_t numFiles = Get32(rec, VOKF_PTINFO_NFILE);
  for (; word < kWordsPerSector && g_load.nextIndex < numFiles; word += 2) {
    const uint32_t index = g_load.nextIndex;
    const uint32_t offset = qel::LoadLe32(s + 4 * (word - 1));
    const uint32_t bytes = qel::LoadLe32(s + 4 * word);
    // Every used entry must sit where consecutive 2048-byte placement puts it; an archive
    // linked with another alignment would otherwise play the wrong bytes. Empty slots
    // keep offset 0 and length 0.
    if ((offset != 0 || bytes != 0 || index == 0) && uint64_t{offset} != g_load.nextPosition * kSector) {
      qel::VoktErrorFmt("E0040703:Offset of inside file %u is not on 2048-byte alignment.(vokf_GetPtStat)", index);
      return false;
    }
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{bytes} + kSector - 1) / kSector);
    if (sectors > kLengthLimit) {
      qel::VoktError("E2122501:KOB file has 128MB or more of inside file.(vokf_GetPtStat)");
      return false;
    }
    Put16(rec, VOKF_PTINFO_LENGTHS + 2 * static_cast<int>(index), static_cast<uint16_t>(sectors));
    g_load.nextPosition += sectors;
    ++g_load.nextIndex;
  }
  ++g_load.sectorIndex;
  return true;
}

void PollLoad() {
  VokfHandle* h = g_load.reader;
  if (h == nullptr) {
    FailLoad();
    return;
  }
  if (vokstmf_IsOpening(h->stm)) return;
  StepHandle(h);
  if (h->state == VOKF_STAT_STOP) {
    const int32_t n = StartRead(h, 1, g_load.header);
    if (n < 0) {
      qel::VoktError("E0040705:can't read KOB header.(vokf_GetPtStat)");
      FailLoad();
    } else if (n == 0 && h->state == VOKF_STAT_READEND) {
      qel::VoktError("E0040704:KOB header ends before its last entry.(vokf_GetPtStat)");
      FailLoad();
    }
    return;
  }
  if (h->state == VOKF_STAT_ERROR) {
    // A failed open has been reported by the stream reader already.
    if (h->sized) qel::VoktError("E0040705:can't read KOB header.(vokf_GetPtStat)");
    FailLoad();
    return;
  }
  if (h->state != VOKF_STAT_READEND) return;
  if (h->moved < 1) {
    qel::VoktError("E0040704:KOB header ends before its last entry.(vokf_GetPtStat)");
    FailLoad();
    return;
  }
  h->state = VOKF_STAT_STOP;
  if (!ParseHeaderSector()) {
    FailLoad();
    return;
  }
  Partition& part = g_partitions[g_load.ptid];
  if (g_load.nextIndex < Get32(part.record, VOKF_PTINFO_NFILE)) return;
  part.archiveSectors = h->numSectors;
  part.loaded = true;
  CloseHandle(h);
  g_load.reader = nullptr;
  g_load.state = VOKF_PT_LOADED;
}

bool RangeOf(int32_t ptid, int32_t flid, int32_t* first, int32_t* length) {
  if (ptid < 0 || ptid >= VOKF_PTID_NUM || !g_partitions[ptid].loaded) {
    qel::VoktError("E9040828:'ptid' is range outside.");
    return false;
  }
  const Partition& part = g_partitions[ptid];
  const uint8_t* rec = part.record;
  const uint32_t numFiles = std::min<uint32_t>(Get32(rec, VOKF_PTINFO_NFILE), VOKF_MAX_FILES);
  if (flid < 0 || static_cast<uint32_t>(flid) >= numFiles) {
    qel::VoktError("E9040828:'flid' is range outside.");
    return false;
  }
  int64_t pos = int64_t{Get32(rec, VOKF_PTINFO_ARCSCT)} + Get16(rec, VOKF_PTINFO_TOPSCT);
  for (int32_t i = 0; i < flid; ++i) pos += Get16(rec, VOKF_PTINFO_LENGTHS + 2 * i);
  // Cut at the archive's end: a range never reaches outside the archive file.
  const int64_t end = part.archiveSectors;
  const int64_t start = std::min(pos, end);
  *first = static_cast<int32_t>(start);
  *length = static_cast<int32_t>(std::min<int64_t>(Get16(rec, VOKF_PTINFO_LENGTHS + 2 * flid), end - start));
  return true;
}

}  // namespace

extern "C" {

void VOKF_Init(void) {
  qel::VoktGuard guard;
  g_starts.Start(ClearAll);
}

void VOKF_Finish(void) {
  qel::VoktGuard guard;
  g_starts.Finish([] {
    VOKF_CloseAll();
    ClearAll();
  });
}

int32_t VOKF_LoadPartitionNw(int32_t ptid, const char* fname, void* dirInfo, void* ptinfo) {
  qel::VoktGuard guard;
  if (g_load.state == VOKF_PT_LOADING) {
    qel::VoktError("E20040917 : It is impossible to load KOB files in parallel.");
    return -1;
  }
  if (g_load.reader != nullptr) CloseHandle(g_load.reader);
  g_load.reader = nullptr;
  g_load.ptid = -1;
  g_load.state = VOKF_PT_IDLE;
  if (ptid < 0 || ptid >= VOKF_PTID_NUM) {
    qel::VoktError("E9040801:partition ID is range outside.(vokf_ChkPrmPt)");
    g_load.state = VOKF_PT_ERROR;
    return -3;
  }
  if (ptinfo == nullptr) {
    qel::VoktError("E9040802:'ptinfo' is NULL.(vokf_ChkPrmPt)");
    g_load.state = VOKF_PT_ERROR;
    return -3;
  }
  g_load.state = VOKF_PT_LOADING;
  g_load.ptid = ptid;
  g_load.nextIndex = 0;
  g_load.sectorIndex = 0;
  g_load.nextPosition = 0;
  auto* rec = static_cast<uint8_t*>(ptinfo);
  // The memory is rewritten: a partition loaded into it before is gone.
  for (auto& p : g_partitions) {
    if (p.record == rec) p = Partition{};
  }
  std::memset(rec, 0, VOKF_PTINFO_CLEAR);
  Partition& part = g_partitions[ptid];
  part = Partition{rec, dirInfo, 0, false};
  // A name that does not fit would open another file than the one asked for.
  const size_t nameLength = fname != nullptr ? strnlen(fname, VOKF_NAME_SIZE) : VOKF_NAME_SIZE;
  if (nameLength < VOKF_NAME_SIZE) std::memcpy(rec + VOKF_PTINFO_FNAME, fname, nameLength);
  g_load.reader = nameLength < VOKF_NAME_SIZE ? CreateHandle(fname, dirInfo, 0, kWholeFile) : nullptr;
  if (g_load.reader == nullptr) {
    qel::VoktError("E9040804:can't open file.(load partition)");
    g_load.state = VOKF_PT_ERROR;
    return -1;
  }
  Put32(rec, VOKF_PTINFO_DIRINFO, 0);
  Put32(rec, VOKF_PTINFO_ARCSCT, 0);
  Put32(rec, VOKF_PTINFO_NFILE, 0);
  return 0;
}

int32_t VOKF_GetPtStat(int32_t ptid) {
  qel::VoktGuard guard;
  if (ptid < 0 || ptid != g_load.ptid) {
    qel::VoktError("E0041303:illigal parameter 'ptid'.(vokf_GetPtStat)");
    return -3;
  }
  if (g_load.state == VOKF_PT_LOADING) PollLoad();
  return g_load.state;
}

int32_t VOKF_GetFnameRange(int32_t ptid, int32_t flid, char* fname, void** dirInfo, int32_t* firstSector,
                           int32_t* numSectors) {
  qel::VoktGuard guard;
  int32_t first = -1;
  int32_t length = -1;
  const bool found = RangeOf(ptid, flid, &first, &length);
  if (fname != nullptr) {
    if (found) {
      std::memcpy(fname, g_partitions[ptid].record + VOKF_PTINFO_FNAME, VOKF_NAME_SIZE);
      fname[VOKF_NAME_SIZE - 1] = '\0';
    } else {
      fname[0] = '\0';
    }
  }
  if (dirInfo != nullptr) *dirInfo = found ? g_partitions[ptid].dirInfo : nullptr;
  if (firstSector != nullptr) *firstSector = first;
  if (numSectors != nullptr) *numSectors = length;
  return found ? 0 : -3;
}

VokfHandle* VOKF_Open(int32_t ptid, int32_t flid) {
  qel::VoktGuard guard;
  char name[VOKF_NAME_SIZE];
  void* dirInfo = nullptr;
  int32_t first = -1;
  int32_t length = -1;
  // The range first: a refused file costs no stream reader.
  if (VOKF_GetFnameRange(ptid, flid, name, &dirInfo, &first, &length) != 0) return nullptr;
  return CreateHandle(name, dirInfo, first, length);
}

int32_t VOKF_ReadNw32(VokfHandle* vokf, int32_t nsct, void* buf) {
  qel::VoktGuard guard;
  VokfHandle* h = Record(vokf);
  if (h == nullptr) {
    qel::VoktError("E9040816:'vokf' is NULL.(vokf_ReadNw32)");
    return -3;
  }
  if (nsct < 0) {
    qel::VoktError("E9040817:'nsct' is negative.(vokf_ReadNw32)");
    return -3;
  }
  if (nsct >= kReadLimit) {
    qel::VoktError("E2006080701:Buffer size must be less than 2GB.");
    return -3;
  }
  if (buf == nullptr) {
    qel::VoktError("E9040818:'buf' is NULL.(vokf_ReadNw32)");
    return -3;
  }
  return StartRead(h, nsct, buf);
}

int32_t VOKF_Stop(VokfHandle* vokf) {
  vokstmf_obj* stm = nullptr;
  {
    qel::VoktGuard guard;
    VokfHandle* h = Record(vokf);
    if (h == nullptr) {
      qel::VoktError("E9040822:'vokf' is NULL.(vokf_Stop)");
      return -3;
    }
    if (h->stm == nullptr) {
      qel::VoktError("E9040823:'vokf->stm' is NULL.(vokf_Stop)");
      return -1;
    }
    if (h->state == VOKF_STAT_STOP) return h->position;
    if (h->state == VOKF_STAT_READEND) {
      h->state = VOKF_STAT_STOP;
      return h->position;
    }
    stm = h->stm;
    ++h->waiters;
  }
  // The request in flight writes into the caller's buffer: it must end before the DQ
  // buffer over that memory goes. Waited for without this library's hold of the engine
  // lock (the stream reader takes it for each look).
  vokstmf_StopWait(stm);
  qel::VoktGuard guard;
  VokfHandle* h = qel::PoolRecord(vokf, g_handles, [](const VokfHandle& r) { return r.inUse != 0; });
  if (h == nullptr) return -3;
  if (h->closing) {  // closed meanwhile by another thread
    const int32_t position = h->position;
    LeaveWait(h);
    return position;
  }
  --h->waiters;
  h->moved = vokstmf_GetSct(h->stm) - h->position;
  // A caller inside the engine lock does not wait: the request still in flight comes home
  // into the DQ buffer, which the server lets go then.
  if (!vokstmf_IsInFlight(h->stm)) DestroyDq(h);
  h->state = VOKF_STAT_STOP;
  return h->position;
}

int32_t VOKF_GetStat(VokfHandle* vokf) {
  qel::VoktGuard guard;
  if (Record(vokf) == nullptr) {
    qel::VoktError("E9040832:'vokf' is NULL.(vokf_GetStat)");
    return -3;
  }
  vokt_exec_fssvr(nullptr);
  // The server may not have reached this handle (another pass was running).
  VokfHandle* h = Record(vokf);
  return h != nullptr ? h->state : -3;
}

void VOKF_Close(VokfHandle* vokf) {
  qel::VoktGuard guard;
  VokfHandle* h = Record(vokf);
  if (h != nullptr) CloseHandle(h);
}

void VOKF_CloseAll(void) {
  qel::VoktGuard guard;
  for (auto& h : g_handles) {
    if (h.inUse) CloseHandle(&h);
  }
  g_load.reader = nullptr;
  if (g_load.state == VOKF_PT_LOADING) g_load.state = VOKF_PT_ERROR;
}

void VOKF_ExecServer(void) {
  qel::VoktGuard guard;
  for (auto& h : g_handles) {
    if (h.inUse && !h.closing && h.stm != nullptr) StepHandle(&h);
  }
}

}  // extern "C"
