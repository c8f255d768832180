#include "playback/vokstmf.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "playback/vokt_core.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

struct vokstmf_obj {
  int32_t used;
  int32_t state;
  int32_t inFlight;
  DqHandle joint;
  NufoFile* file;
  char name[NUFO_NAME_MAX + 1];
  bool nameTooLong;  // never opened: a cut name could name another file
  void* dirInfo;
  int32_t firstSector;
  int64_t length;
  int32_t sectors;
  bool wholeFile;
  int32_t requestSize;      // bytes per refill
  int32_t refillThreshold;  // bytes of data below which a refill starts
  int32_t sectorsInFlight;
  DqChunk chunkInFlight;
  DqHandle jointInFlight;  // the joint the chunk was taken from, and its size
  int32_t jointSizeInFlight;
  bool staleInFlight;      // a start came while it was out: its bytes are not this read's
  int32_t maxRead;
  int32_t endSector;  // negative: the range's end
  int64_t bytesRead;
  int32_t jointSize;
  int32_t hold;
  int32_t openPending, closePending, justStarted, stopPending, fileOpened;
  int32_t curSector;
  int32_t byteLimit;  // in sectors
  int32_t retries;
  VokstmfEosFunc eosFunc;
  void* eosArg;
};

namespace {

constexpr int kReaderNum = 80;
constexpr int kLowerNum = 48;  // records 0..47 for ordinary creation
constexpr int32_t kSector = VOKSTMF_SECTOR;
constexpr int32_t kDefaultMaxRead = 512;
constexpr int32_t kNoLimit = 0x7FFFFFFF;
constexpr int32_t kMaxSectors = 0x7FFFFFFF;
constexpr int64_t kWholeFileBytes = int64_t{VOKSTMF_WHOLE_FILE} * kSector;
constexpr int32_t kRetryLimit = 0;  // a failed read is never asked again

namespace msg {
constexpr const char* kCantOpen = "E02110501 vokstmf_stat_exec: can't open ";
constexpr const char* kOpenFailed = "E05072801 vokstmf_stat_exec: can't open ";
}  // namespace msg

vokstmf_obj g_readers[kReaderNum];  // under the engine lock
std::mutex g_startMutex;
qel::StartCount g_starts{g_startMutex};
// Taken for a whole pass so that passes never nest (an end-sector callback that waits for
// a reader would otherwise start a pass inside the pass).
int32_t g_passFlag = 0;

bool InUse(const vokstmf_obj& r) { return r.used != 0; }
vokstmf_obj* Lookup(const void* h, qel::HandleFault* fault) { return qel::PoolRecord(h, g_readers, InUse, fault); }

// The entry of an operation: the engine lock and the record (a bad reader is ignored).
struct Entry : qel::EngineEntry<vokstmf_obj> {
  explicit Entry(const vokstmf_obj* h) : EngineEntry(h, Lookup) {}
};

int32_t SectorsOf(int64_t bytes) {
  if (bytes <= 0) return 0;
  const int64_t sectors = (bytes + kSector - 1) / kSector;
  return sectors > kMaxSectors ? kMaxSectors : static_cast<int32_t>(sectors);
}

int32_t EndSector(const vokstmf_obj& r) { return r.endSector < 0 ? r.sectors : r.endSector; }

bool PassRunning() { return std::atomic_ref<int32_t>(g_passFlag).load() != 0; }

void ClearAll() {
  for (vokstmf_obj& r : g_readers) r = vokstmf_obj{};
}

void Stop(vokstmf_obj& r) {
  if (r.state == VOKSTMF_STAT_READING && r.inFlight != 0) {
    r.stopPending = 1;  // the request finishes first
  } else {
    r.state = VOKSTMF_STAT_STOP;
  }
}

void Release(vokstmf_obj& r) {
  Stop(r);
  if (r.file != nullptr) r.closePending = 1;
  r.openPending = 0;
}

void CloseFile(vokstmf_obj& r) {
  if (r.file != nullptr) nuFoClose(r.file);
  r.file = nullptr;
  r.closePending = 0;
  r.fileOpened = 0;
}

// True when the joint still counts the chunk as taken out. A joint cleared by its owner
// while the request was out counts it as free room again; handing it over then would
// count those bytes twice.
bool JointOwes(DqHandle joint, int32_t jointSize, const DqChunk& chunk) {
  if (jointSize <= 0) return true;
  const int64_t counted =
      int64_t{DQ_LaneBytes(joint, DQ_LANE_FREE)} + DQ_LaneBytes(joint, DQ_LANE_DATA) + chunk.len;
  return counted <= jointSize;
}

// The file's size and the range cut to it, once the open has completed.
void FinishOpen(vokstmf_obj& r) {
  int64_t fileBytes;
  if (r.dirInfo != nullptr) {
    // An archive's inside file: the device knows only the archive, so ask its end.
    const int32_t back = nuFoTell(r.file);
    nuFoSeek(r.file, 0, NUFO_SEEK_END);
    fileBytes = int64_t{nuFoTell(r.file)} * kSector;
    nuFoSeek(r.file, back < 0 ? 0 : back, NUFO_SEEK_SET);
  } else {
    fileBytes = nuFoGetFileSizeByHndl64(r.file);
    if (fileBytes < 0) fileBytes = nuFoGetFileSize(r.name);
  }
  if (fileBytes < 0) fileBytes = 0;
  const int32_t fileSectors = SectorsOf(fileBytes);
  if (r.wholeFile) {
    r.length = fileBytes;
    r.sectors = SectorsOf(fileBytes);
  }
  if (r.firstSector > fileSectors) r.firstSector = fileSectors;
  if (int64_t{r.firstSector} + r.sectors > fileSectors) {
    r.sectors = fileSectors - r.firstSector;
    r.length = int64_t{r.sectors} * kSector;
  }
  r.curSector = 0;
  r.openPending = 0;
  r.fileOpened = 1;
  if (nuFoGetStat(r.file) == NUFO_STAT_ERROR) {
    qel::VoktError2(msg::kOpenFailed, r.name);
    CloseFile(r);
    r.state = VOKSTMF_STAT_ERROR;
  }
}

void StepOpen(vokstmf_obj& r) {
  if (r.file == nullptr) {
    r.file = r.nameTooLong ? nullptr : nuFoOpen(r.name, r.dirInfo, NUFO_MODE_READ);
    if (r.file == nullptr) {
      qel::VoktError2(msg::kCantOpen, r.name);
      r.state = VOKSTMF_STAT_ERROR;
      r.openPending = 0;
      return;
    }
  }
  if (nuFoIsFileOpened(r.file) != 0) {
    FinishOpen(r);
  } else if (nuFoGetStat(r.file) == NUFO_STAT_ERROR) {
    // The device failed the open on its own time (a missing file): the open never
    // completes, so this is the only place the failure shows.
    qel::VoktError2(msg::kOpenFailed, r.name);
    CloseFile(r);
    r.openPending = 0;
    r.state = VOKSTMF_STAT_ERROR;
  }
}

// Collects the outstanding request once the device has finished it.
void StepCollect(vokstmf_obj& r) {
  const int32_t status = nuFoGetStat(r.file);
  if (status != NUFO_STAT_COMPLETE && status != NUFO_STAT_ERROR) return;
  DqChunk chunk = r.chunkInFlight;
  const DqHandle joint = r.jointInFlight;
  const int32_t jointSize = r.jointSizeInFlight;
  const bool stale = r.staleInFlight;
  r.inFlight = 0;
  r.staleInFlight = false;
  r.chunkInFlight = DqChunk{};
  r.jointInFlight = nullptr;
  const bool owed = JointOwes(joint, jointSize, chunk);

  if (status == NUFO_STAT_ERROR || stale) {
    // Untouched back to the free lane, so the joint never holds partial or foreign bytes.
    if (owed) DQ_ReturnChunk(joint, DQ_LANE_FREE, &chunk);
    if (!stale && ++r.retries > kRetryLimit) r.state = VOKSTMF_STAT_ERROR;
    return;
  }

  const int32_t readBytes = r.sectorsInFlight * kSector;
  if (owed) {
    DqChunk data{chunk.data, readBytes};
    DqChunk rest{chunk.data + readBytes, chunk.len - readBytes};
    DQ_PassChunk(joint, DQ_LANE_DATA, &data);
    DQ_ReturnChunk(joint, DQ_LANE_FREE, &rest);
  }
  r.curSector += r.sectorsInFlight;
  r.bytesRead += readBytes;
  if (r.curSector == EndSector(r) && r.eosFunc != nullptr) r.eosFunc(r.eosArg, &r);
  if (r.curSector >= r.sectors || (r.byteLimit != kNoLimit && r.bytesRead / kSector >= r.byteLimit)) {
    r.state = VOKSTMF_STAT_READEND;
  }
  r.retries = 0;
}

// Asks for the next piece of the range when the joint has drained below the threshold.
void StepRequest(vokstmf_obj& r) {
  // An empty range, or a start at its end (nothing would ever be asked for).
  if (r.sectors == 0 || r.curSector >= r.sectors ||
      (r.byteLimit != kNoLimit && r.bytesRead / kSector >= r.byteLimit)) {
    r.state = VOKSTMF_STAT_READEND;
    return;
  }
  if (r.joint == nullptr) return;
  if (r.jointSize < kSector) {
    r.state = VOKSTMF_STAT_ERROR;  // not one sector fits: nothing could ever be read
    return;
  }
  if (DQ_LaneBytes(r.joint, DQ_LANE_DATA) >= r.refillThreshold) return;
  DqChunk chunk{};
  DQ_TakeChunk(r.joint, DQ_LANE_FREE, r.requestSize, &chunk);
  int64_t n = chunk.len / kSector;
  const int32_t end = EndSector(r);
  if (end - int64_t{r.curSector} < n) n = end - int64_t{r.curSector};
  if (r.sectors - int64_t{r.curSector} < n) n = r.sectors - int64_t{r.curSector};
  if (r.maxRead < n) n = r.maxRead;
  if (r.byteLimit != kNoLimit && r.byteLimit - r.bytesRead / kSector < n) n = r.byteLimit - r.bytesRead / kSector;
  int32_t accepted = 0;
  if (n >= 1) {
    nuFoSeek(r.file, r.firstSector + r.curSector, NUFO_SEEK_SET);
    accepted = nuFoReqRd(r.file, static_cast<int32_t>(n), chunk.data);
  }
  if (accepted >= 1) {
    r.inFlight = 1;
    r.staleInFlight = false;
    r.sectorsInFlight = accepted < n ? accepted : static_cast<int32_t>(n);
    r.chunkInFlight = chunk;
    r.jointInFlight = r.joint;
    r.jointSizeInFlight = r.jointSize;
    return;
  }
  DQ_ReturnChunk(r.joint, DQ_LANE_FREE, &chunk);
  if (n >= 1 && nuFoGetStat(r.file) == NUFO_STAT_ERROR) r.state = VOKSTMF_STAT_ERROR;
}

void StatExec(vokstmf_obj& r) {
  if (r.inFlight == 0) {
    if (r.stopPending != 0) {
      r.stopPending = 0;
      if (r.justStarted == 0) r.state = VOKSTMF_STAT_STOP;
    }
    if (r.closePending != 0) CloseFile(r);
    if (r.openPending != 0) StepOpen(r);
    r.justStarted = 0;
  }
  if (r.inFlight != 0) {
    // In any state: a request outdated by a new start must still come home.
    if (r.file != nullptr) StepCollect(r);
    return;
  }
  if (r.state != VOKSTMF_STAT_READING || r.openPending != 0) return;
  if (r.fileOpened == 0) {
    // Told to read with no file and none coming (a failed open, a release): nothing will
    // ever arrive.
    if (r.file == nullptr) r.state = VOKSTMF_STAT_ERROR;
    return;
  }
  if (r.hold == 0 && r.stopPending == 0) StepRequest(r);
}

// Runs the file-system server until `done` holds; never an engine tick, which would
// decode and play from inside a stop. Only a thread that does not hold the engine lock
// waits: under the lock the caller finds the reader's state in a later server pass.
template <typename Done>
void ServeUntil(vokstmf_obj* reader, Done done) {
  if (qel::VoktLockHeld()) return;
  for (;;) {
    {
      Entry r(reader);
      if (r == nullptr || done(*r) || PassRunning()) return;
    }
    vokt_exec_fssvr(nullptr);
    {
      Entry r(reader);
      if (r == nullptr || done(*r)) return;
    }
    qel::PlatSleepMs(1);
  }
}

}  // namespace

extern "C" {

void vokstmf_Init(void) {
  qel::VoktGuard guard;
  g_starts.Start([] { ClearAll(); });
}

void vokstmf_Finish(void) {
  qel::VoktGuard guard;
  g_starts.Finish([] {
    for (vokstmf_obj& r : g_readers) {
      if (r.used != 0) CloseFile(r);
    }
    ClearAll();
  });
}

vokstmf_obj* vokstmf_Create(DqHandle joint, int32_t mode) {
  qel::VoktGuard guard;
  const int first = mode < VOKSTMF_MODE_UPPER ? 0 : kLowerNum;
  const int end = mode < VOKSTMF_MODE_UPPER ? kLowerNum : kReaderNum;
  for (int i = first; i < end; ++i) {
    vokstmf_obj& r = g_readers[i];
    if (r.used != 0) continue;
    r = vokstmf_obj{};
    r.used = 1;
    r.state = VOKSTMF_STAT_STOP;
    r.maxRead = kDefaultMaxRead;
    r.endSector = -1;
    r.byteLimit = kNoLimit;
    vokstmf_SetJoint(&r, joint);
    return &r;
  }
  return nullptr;
}

void vokstmf_Destroy(vokstmf_obj* reader) {
  vokstmf_StopWait(reader);
  {
    Entry r(reader);
    if (r == nullptr) return;
    Release(*r);
  }
  ServeUntil(reader, [](const vokstmf_obj& r) { return r.file == nullptr && r.inFlight == 0; });
  Entry r(reader);
  if (r == nullptr) return;
  // A file not yet let go (the reader is destroyed under the engine lock, or from inside
  // a pass) is let go here: the file device finishes a request still on its way (one block
  // at most), and its bytes are dropped with the reader.
  CloseFile(*r);
  *r = vokstmf_obj{};
}

void vokstmf_BindFile(vokstmf_obj* reader, const char* name, void* dirInfo, int32_t firstSector,
                      int64_t byteLength) {
  Entry r(reader);
  if (r == nullptr) return;
  const char* text = name != nullptr ? name : "";
  const size_t length = std::strlen(text);
  r->nameTooLong = length > NUFO_NAME_MAX;
  const size_t kept = r->nameTooLong ? NUFO_NAME_MAX : length;
  std::memcpy(r->name, text, kept);
  r->name[kept] = '\0';
  r->dirInfo = dirInfo;
  r->firstSector = firstSector < 0 ? 0 : firstSector;
  r->wholeFile = byteLength == kWholeFileBytes;
  r->length = byteLength < 0 ? 0 : byteLength;
  r->sectors = SectorsOf(r->length);
  r->openPending = 1;
}

void vokstmf_Start(vokstmf_obj* reader) {
  Entry r(reader);
  if (r == nullptr) return;
  r->bytesRead = 0;
  r->retries = 0;
  // A request still out belongs to the previous read: it comes home untouched (dropping
  // it would leave the device writing into room the joint hands out again).
  if (r->inFlight != 0) r->staleInFlight = true;
  r->justStarted = 1;
  r->byteLimit = kNoLimit;
  r->state = r->sectors == 0 ? VOKSTMF_STAT_READEND : VOKSTMF_STAT_READING;
}

void vokstmf_StartLimit(vokstmf_obj* reader, int32_t limit) {
  Entry r(reader);
  if (r == nullptr) return;
  vokstmf_Start(reader);
  r->byteLimit = limit;
  if (limit <= 0) r->state = VOKSTMF_STAT_READEND;  // nothing to read
}

void vokstmf_Stop(vokstmf_obj* reader) {
  Entry r(reader);
  if (r != nullptr) Stop(*r);
}

void vokstmf_Release(vokstmf_obj* reader) {
  Entry r(reader);
  if (r != nullptr) Release(*r);
}

void vokstmf_StopWait(vokstmf_obj* reader) {
  {
    Entry r(reader);
    if (r == nullptr) return;
    Stop(*r);
  }
  ServeUntil(reader, [](const vokstmf_obj& r) { return r.state != VOKSTMF_STAT_READING && r.inFlight == 0; });
}

int32_t vokstmf_GetStat(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr ? r->state : -1;
}

int32_t vokstmf_Seek(vokstmf_obj* reader, int32_t sector) {
  Entry r(reader);
  if (r == nullptr) return 0;
  if (sector < 0) sector = 0;
  r->curSector = sector < r->sectors ? sector : r->sectors;
  return r->curSector;
}

int32_t vokstmf_GetSct(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr && r->file != nullptr ? r->curSector : 0;
}

void vokstmf_SetEos(vokstmf_obj* reader, int32_t sector) {
  Entry r(reader);
  if (r != nullptr) r->endSector = sector < 0 ? -1 : sector;
}

void vokstmf_SetEosCallback(vokstmf_obj* reader, VokstmfEosFunc func, void* arg) {
  Entry r(reader);
  if (r == nullptr) return;
  r->eosFunc = func;
  r->eosArg = func != nullptr ? arg : nullptr;
}

void vokstmf_SetBufSize(vokstmf_obj* reader, int32_t refillThreshold, int32_t requestSize) {
  Entry r(reader);
  if (r == nullptr) return;
  r->refillThreshold = refillThreshold;
  r->requestSize = requestSize;
}

void vokstmf_SetMaxRead(vokstmf_obj* reader, int32_t sectors) {
  Entry r(reader);
  if (r != nullptr) r->maxRead = sectors;
}

void vokstmf_SetHold(vokstmf_obj* reader, int32_t on) {
  Entry r(reader);
  if (r != nullptr) r->hold = on != 0 ? 1 : 0;
}

void vokstmf_ExecServer(void) {
  qel::VoktGuard guard;
  if (HOB_TestAndSet(&g_passFlag) == 0) return;
  for (vokstmf_obj& r : g_readers) {
    if (r.used != 0) StatExec(r);
  }
  std::atomic_ref<int32_t>(g_passFlag).store(0);
}

int64_t vokstmf_GetBytesRead(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr ? r->bytesRead : 0;
}

int32_t vokstmf_GetNumSct(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr ? r->sectors : 0;
}

int64_t vokstmf_GetLength(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr ? r->length : 0;
}

int32_t vokstmf_IsOpening(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr && r->openPending != 0 ? 1 : 0;
}

int32_t vokstmf_IsInFlight(vokstmf_obj* reader) {
  Entry r(reader);
  return r != nullptr && r->inFlight != 0 ? 1 : 0;
}

void vokstmf_SetJoint(vokstmf_obj* reader, DqHandle joint) {
  Entry r(reader);
  if (r == nullptr) return;
  r->joint = joint;
  r->jointSize = joint != nullptr ? DQ_LaneBytes(joint, DQ_LANE_DATA) + DQ_LaneBytes(joint, DQ_LANE_FREE) : 0;
  r->requestSize = r->jointSize;
  r->refillThreshold = r->jointSize;
}

}  // extern "C"
