/*
 * Plays a queue of files through one stream reader per nub, moving each entry from waiting to
 * reading to read. NUB_EntryFname fills the ring at the write index, and NUB_ExecServer works on
 * the entry at the current index, starting the reader, watching its state and then stepping on.
 * The nub must have been started, and its reader set, before a pass can start a file. Records live
 * in a fixed pool guarded by the engine lock, and the nub's state decides whether a pass touches
 * it at all.
 */
#include "playback/nub.h"

#include <mutex>

#include "playback/vokt_core.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

namespace {

// Waiting is zero on purpose of use: a cleared record's entries are already in the state that a
// new entry starts from.
enum { kEntryWaiting = 0, kEntryReading = 1, kEntryRead = 2 };

struct NubEntry {
  int32_t id;
  const char* name;  // the caller's text, kept as given
  uint32_t checksum;  // of the name's bytes when queued
  void* dirInfo;
  int32_t firstSector;
  int32_t sectors;
  int32_t status;
};

}  // namespace

struct nub_obj {
  int32_t used;
  int32_t state;
  int32_t readerStarted;
  int32_t loop;
  int32_t flowLimit;  // the reader's refill threshold, bytes
  int32_t jointSize;
  // Both indices wrap at NUB_QUEUE_NUM and are equal when the ring is empty and when it is full;
  // `queued` tells the two apart.
  int32_t writeIndex, currentIndex, queued;
  // Set by the caller and not owned: destroying the nub stops a started reader but does not
  // destroy it.
  vokstmf_obj* reader;
  NubEntry entries[NUB_QUEUE_NUM];
};

namespace {

namespace msg {
constexpr const char* kCreateJoint = "E2005012801: Illigal parameter=dq (NUB_Create)\n";
constexpr const char* kCreateFull = "E2005012802: Not enough instance (NUB_Create)\n";
constexpr const char* kEntryNull = "E2005012803: Illigal parameter nub=NULL\n";
constexpr const char* kEntryName = "E2005012804: Illigal parameter fname=%s\n";
constexpr const char* kStartNull = "E2005012806: Illigal parameter nub=NULL\n";
constexpr const char* kStopNull = "E2005012807: Illigal parameter nub=NULL\n";
constexpr const char* kStatNull = "E2005012809: Illigal parameter nub=NULL\n";
constexpr const char* kFlowNull = "E2005012819: Illigal parameter nub=NULL\n";
constexpr const char* kFlowValue = "E2005012820: Illigal parameter min_val=%d\n";
constexpr const char* kLoopNull = "E2005012822: Illigal parameter nub=NULL\n";
constexpr const char* kNoReader = "E0007: nub->fp=NULL\n";
constexpr const char* kNameChanged = "E0013: '%s' is different from entry file name.(NUB_ExecServer)\n";
}  // namespace msg

nub_obj g_nubs[NUB_OBJ_NUM];  // under the engine lock
std::mutex g_startMutex;
qel::StartCount g_starts{g_startMutex};

bool InUse(const nub_obj& n) { return n.used != 0; }
nub_obj* Lookup(const void* h, qel::HandleFault* fault) { return qel::PoolRecord(h, g_nubs, InUse, fault); }

// The entry of an operation: the engine lock, the record, `text` for a bad handle.
struct Entry : qel::EngineEntry<nub_obj> {
  explicit Entry(const nub_obj* h, const char* text = nullptr) : EngineEntry(h, Lookup, text) {}
};

uint32_t Checksum(const char* name) {
  uint32_t sum = 0;
  for (const char* p = name; *p != '\0'; ++p) sum += static_cast<unsigned char>(*p);
  return sum;
}

void ClearAll() {
  for (nub_obj& n : g_nubs) n = nub_obj{};
}

// Empties the queue by moving the current index up to the write index. A nub already stopped is
// left alone, so files queued before NUB_Start survive. Entry identifiers are not cleared, so
// numbering goes on after a stop.
void Stop(nub_obj& n) {
  if (n.state == NUB_STAT_STOP) return;
  n.state = NUB_STAT_STOP;
  if (n.readerStarted != 0) {
    // A read still on its way finishes in a later pass; whoever starts next waits for it.
    vokstmf_Stop(n.reader);
    n.readerStarted = 0;
  }
  n.queued = 0;
  n.currentIndex = n.writeIndex;
  for (NubEntry& e : n.entries) e.status = kEntryWaiting;
}

void StepWaiting(nub_obj& n, NubEntry& e) {
  vokstmf_Stop(n.reader);
  vokstmf_Release(n.reader);
  // The name is the caller's own memory, so its byte sum is compared with the one taken at
  // queueing before the file is bound. A mismatch leaves the entry waiting and the reader without
  // a new start.
  if (Checksum(e.name) != e.checksum) {
    qel::VoktErrorFmt(msg::kNameChanged, e.name);
    return;
  }
  vokstmf_BindFile(n.reader, e.name, e.dirInfo, e.firstSector, int64_t{e.sectors} * VOKSTMF_SECTOR);
  vokstmf_SetEos(n.reader, e.sectors);
  vokstmf_SetBufSize(n.reader, n.flowLimit, n.jointSize);
  vokstmf_Seek(n.reader, 0);
  vokstmf_Start(n.reader);
  n.readerStarted = 1;
  e.status = kEntryReading;
}

void StepReading(nub_obj& n, NubEntry& e) {
  if (n.reader == nullptr) {
    qel::VoktError(msg::kNoReader);
    return;
  }
  switch (vokstmf_GetStat(n.reader)) {
    case VOKSTMF_STAT_READEND: e.status = kEntryRead; break;
    case VOKSTMF_STAT_ERROR:
      // Later passes skip a nub in this state, and queueing another file does not revive it.
      // NUB_Start does, but it drops the queue first, so the files must be entered again.
      n.state = NUB_STAT_ERROR;
      break;
    default:
      break;
  }
}

// Takes the finished entry off the queue and, when looping, queues it again at the end. With a
// single file the state goes to idle here, and NUB_EntryFname puts it back to running, so the same
// pass can start the file anew. With a full queue the new entry lands in the slot just freed,
// hence the copy.
void StepRead(nub_obj& n, NubEntry& e) {
  const NubEntry again = e;
  n.queued -= 1;
  n.currentIndex = (n.currentIndex + 1) % NUB_QUEUE_NUM;
  if (n.queued == 0) n.state = NUB_STAT_IDLE;
  if (n.loop != 0) NUB_EntryFname(&n, again.name, again.dirInfo, again.firstSector, again.sectors);
}

}  // namespace

extern "C" {

void NUB_Init(void) {
  // The stream reader's library is started before the nubs are cleared and finished after them,
  // both times outside this file's hold of the engine lock.
  vokstmf_Init();
  qel::VoktGuard guard;
  g_starts.Start([] { ClearAll(); });
}

void NUB_Finish(void) {
  {
    qel::VoktGuard guard;
    g_starts.Finish([] { ClearAll(); });
  }
  vokstmf_Finish();
}

nub_obj* NUB_Create(DqHandle joint) {
  qel::VoktGuard guard;
  if (joint == nullptr) {
    qel::VoktError(msg::kCreateJoint);
    return nullptr;
  }
  for (nub_obj& n : g_nubs) {
    if (n.used != 0) continue;
    n = nub_obj{};
    n.used = 1;
    n.state = NUB_STAT_STOP;
    n.jointSize = DQ_LaneBytes(joint, DQ_LANE_DATA) + DQ_LaneBytes(joint, DQ_LANE_FREE);
    // Four fifths of the joint's whole capacity: 4096 bytes give 3276. The product is taken in 64
    // bits because eight times a large joint would overflow 32.
    n.flowLimit = static_cast<int32_t>(int64_t{n.jointSize} * 8 / 10);
    return &n;
  }
  qel::VoktError(msg::kCreateFull);
  return nullptr;
}

void NUB_Destroy(nub_obj* nub) {
  Entry n(nub);
  if (n == nullptr) return;
  Stop(*n);
  *n = nub_obj{};
}

void NUB_SetStmHndl(nub_obj* nub, vokstmf_obj* reader) {
  Entry n(nub);
  if (n != nullptr) n->reader = reader;
}

int32_t NUB_EntryFname(nub_obj* nub, const char* name, void* dirInfo, int32_t firstSector, int32_t sectors) {
  Entry n(nub, msg::kEntryNull);
  if (n == nullptr) return -1;
  if (n->queued >= NUB_QUEUE_NUM) return -1;
  if (name == nullptr) {
    qel::VoktErrorFmt(msg::kEntryName, "(null)");
    return -1;
  }
  // The identifier follows that of the slot before, which for write index 0 is slot 15. A fresh
  // nub's first file gets 1, and after 0x7FFFFFFF the count goes on at 0, so identifiers stay
  // clear of the error value -1.
  const int32_t previous = n->entries[(n->writeIndex + NUB_QUEUE_NUM - 1) % NUB_QUEUE_NUM].id;
  NubEntry& e = n->entries[n->writeIndex];
  e.id = previous == 0x7FFFFFFF ? 0 : previous + 1;
  e.name = name;
  e.checksum = Checksum(name);
  e.dirInfo = dirInfo;
  e.firstSector = firstSector;
  e.sectors = sectors;
  e.status = kEntryWaiting;
  n->writeIndex = (n->writeIndex + 1) % NUB_QUEUE_NUM;
  n->queued += 1;
  // Only an idle nub starts running by itself; on a stopped one the file waits for NUB_Start.
  if (n->state == NUB_STAT_IDLE) n->state = NUB_STAT_RUN;
  return e.id;
}

void NUB_Start(nub_obj* nub) {
  Entry n(nub, msg::kStartNull);
  if (n == nullptr) return;
  Stop(*n);
  // Files queued while stopped start running here. From a running or failed state the call to Stop
  // has emptied the queue, so the result is idle.
  n->state = n->queued > 0 ? NUB_STAT_RUN : NUB_STAT_IDLE;
}

void NUB_Stop(nub_obj* nub) {
  Entry n(nub, msg::kStopNull);
  if (n == nullptr) return;
  Stop(*n);
}

int32_t NUB_GetStat(nub_obj* nub) {
  Entry n(nub, msg::kStatNull);
  if (n == nullptr) return -1;
  return n->state;
}

void NUB_SetFlowLimit(nub_obj* nub, int32_t bytes) {
  Entry n(nub, msg::kFlowNull);
  if (n == nullptr) return;
  if (bytes < 0 || bytes > n->jointSize) {
    qel::VoktErrorFmt(msg::kFlowValue, bytes);
    return;
  }
  // Handed to the reader when the next file starts; the file being read keeps the limit it began
  // with.
  n->flowLimit = bytes;
}

void NUB_SetLpFlg(nub_obj* nub, int32_t on) {
  Entry n(nub, msg::kLoopNull);
  if (n == nullptr) return;
  n->loop = on != 0 ? 1 : 0;
}

void NUB_ExecServer(void) {
  qel::VoktGuard guard;
  for (nub_obj& n : g_nubs) {
    // A file read to its end hands over to the next entry in the same pass, up to that
    // entry's start: one pass per file would starve the player of a file shorter than
    // what a tick plays.
    for (bool more = true; more;) {
      if (n.used == 0 || n.state != NUB_STAT_RUN || n.queued < 1) break;
      NubEntry& e = n.entries[n.currentIndex];
      switch (e.status) {
        case kEntryWaiting:
          StepWaiting(n, e);
          more = false;
          break;
        case kEntryReading:
          StepReading(n, e);
          // Goes round again only when the file has just ended: the next turn takes it off the
          // queue, and the one after that starts the following entry and ends the pass.
          more = e.status == kEntryRead;
          break;
        case kEntryRead:
          StepRead(n, e);
          break;
        default:
          more = false;
          break;
      }
    }
  }
}

}  // extern "C"
