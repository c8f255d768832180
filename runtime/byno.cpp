#include "runtime/byno.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "runtime/qeldlg.h"
#include "runtime/qelerr.h"
#include "runtime/qellock.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

namespace {

constexpr int64_t kSector = BYNO_SECTOR_SIZE;
constexpr int64_t kBlockBytes = 0x20000;  // one read or write call of a job
constexpr int32_t kDefaultPriority = 1;

enum Status : int32_t { kIdle = 0, kComplete = 1, kTransferring = 2, kError = 3 };
enum Pending : int32_t { kNone = 0, kOpenRead = 1, kCreate = 2, kRead = 3, kWrite = 4 };

// What the worker reads and writes for an open or a create. The caller fills it before the
// job is submitted and reads it only after the job is done.
struct OpenBlock {
  const char* path = nullptr;
  int fd = -1;
  qel::PlatOutFile* out = nullptr;  // the temporary file of a create
  int64_t sizeInBytes = 0;
  bool error = false;
};

struct TransferBlock {
  int fd = -1;
  int64_t offsetInBytes = 0;
  uint8_t* buffer = nullptr;
  int64_t byteCount = 0;
  int64_t fileBytes = 0;   // a read: the file's size when it was opened
  int64_t movedBytes = 0;  // the bytes the job really moved (whole blocks)
  bool error = false;
  std::atomic<bool> stop{false};      // set by stop and close while the worker runs
  std::atomic<bool> finished{false};  // set by the job as it ends: polls skip the worker's lock
};

struct BynoFile {
  bool inUse = false;
  int32_t status = kIdle;
  int32_t pending = kNone;
  bool isWrite = false;
  char path[BYNO_PATH_MAX] = {};
  int fd = -1;                      // -1 until the open completes
  qel::PlatOutFile* out = nullptr;  // a write handle's temporary file
  bool writeFailed = false;         // reported once; the output must not replace the target
  int64_t sizeInBytes = 0;
  int64_t sizeInSectors = 0;
  int64_t positionInSectors = 0;
  int64_t lastRequestSectors = 0;
  int64_t bytesMoved = 0;
  int32_t job = 0;  // 0 while nothing is submitted
  OpenBlock openBlock;
  TransferBlock transfer;
  QelDlgHandle worker = nullptr;
};

constexpr qel::CountedLockTexts kLockTexts = {
    "E2006022501", "E2006022502",
    " : The function has been executed before initialization (or after finalization).",
    "E2004113001 : Can not create critical section."};
qel::CountedLock g_lock{kLockTexts, qel::kPlatLockFileDevice};
std::mutex g_startMutex;
qel::StartCount g_starts{g_startMutex};

// Worker A takes no jobs; it only shares the priority setting.
alignas(8) unsigned char g_workArea[2][QELDLG_WORK_SIZE_MAX];
QelDlgHandle g_workers[2] = {};
int32_t g_priority = kDefaultPriority;

BynoFile g_pool[BYNO_HANDLE_MAX];
std::string g_root;      // absolute, ends in '/', or empty
std::string g_gameRoot;  // likewise; empty: the root

// ---- handles and messages ----

void Report(const char* code, const char* sentence) { QELERR_ReportFmt("%s%s", code, sentence); }

BynoFile* Check(const void* h, const char* nullCode, const char* invalidCode) {
  qel::HandleFault fault = qel::HandleFault::kNone;
  BynoFile* f = qel::PoolRecord(h, g_pool, [](const BynoFile& r) { return r.inUse; }, &fault);
  if (fault == qel::HandleFault::kNull) Report(nullCode, " : NULL pointer is passed.");
  if (fault == qel::HandleFault::kInvalid) Report(invalidCode, " : Invalid handle is passed.");
  return f;
}

int32_t LowWord(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }
int32_t HighWord(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v) >> 32); }
int64_t SectorsOf(int64_t bytes) { return (bytes + kSector - 1) / kSector; }

// ---- names ----

bool StartsWithGame(const char* name) {
  static constexpr char kGame[] = "game:";
  for (int i = 0; i < 5; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGame[i]) return false;
  }
  return true;
}

std::string Join(const std::string& folder, const char* name) {
  while (*name == '/') ++name;
  return folder + name;
}

std::string Resolve(const char* name) {
  if (name == nullptr || *name == '\0') return g_root;
  if (qel::PlatIsAbsolutePath(name)) return name;
  if (StartsWithGame(name)) return Join(g_gameRoot.empty() ? g_root : g_gameRoot, name + 5);
  return g_root + name;  // with no root, relative to the current folder
}

// The absolute folder `path` names with a trailing separator, or empty after a message.
std::string FolderPath(const char* path) {
  if (std::strlen(path) < 1) {
    QELERR_Report("E2005092701 : Illegal root path.");
    return {};
  }
  std::string full = qel::PlatAbsolutePath(path);
  if (!qel::PlatIsAbsolutePath(full.c_str())) {
    QELERR_Report("E2005080501 : Root path must have a drive letter.");
    return {};
  }
  if (full.back() != '/') full += '/';
  if (full.size() >= BYNO_PATH_MAX) {
    QELERR_Report("E2005092701 : Illegal root path.");
    return {};
  }
  return full;
}

// ---- jobs (worker thread; they touch only their block) ----

int32_t OpenReadJob(void* arg) {
  auto* b = static_cast<OpenBlock*>(arg);
  b->fd = qel::PlatFileOpenRead(b->path);
  b->sizeInBytes = b->fd >= 0 ? qel::PlatFileSize(b->fd) : -1;
  b->error = b->fd < 0 || b->sizeInBytes < 0;
  if (b->error && b->fd >= 0) {
    qel::PlatFileClose(b->fd);
    b->fd = -1;
  }
  return 0;
}

int32_t CreateJob(void* arg) {
  auto* b = static_cast<OpenBlock*>(arg);
  b->out = qel::PlatOutFileBegin(b->path);
  b->fd = b->out != nullptr ? qel::PlatOutFileFd(b->out) : -1;
  b->sizeInBytes = 0;
  b->error = b->out == nullptr;
  return 0;
}

// Moves the transfer in blocks straight between the file and the caller's buffer. A read
// that reaches the size the file had at its open leaves zeros in the rest of its last
// sector; one that ends before it found a file cut short while it was read, and fails
// (the zeros would pass for sound).
template <bool kIsRead>
void Transfer(TransferBlock* t) {
  int64_t done = 0;
  while (done < t->byteCount) {
    if (t->stop.load(std::memory_order_relaxed)) {
      t->error = !kIsRead;  // a write cut short leaves a hole: the output must not be kept
      break;
    }
    const int64_t block = std::min(kBlockBytes, t->byteCount - done);
    const int64_t offset = t->offsetInBytes + done;
    uint8_t* at = t->buffer + done;
    int64_t moved = kIsRead ? qel::PlatFileReadAt(t->fd, at, block, offset) : qel::PlatFileWriteAt(t->fd, at, block, offset);
    if (moved < 0 || (!kIsRead && moved != block) || (kIsRead && moved < block && offset + moved < t->fileBytes)) {
      t->error = true;
      break;
    }
    if (kIsRead && moved < block) std::memset(at + moved, 0, static_cast<size_t>(block - moved));
    done += block;
  }
  t->movedBytes = done;
}

template <bool kIsRead>
int32_t TransferJob(void* arg) {
  auto* t = static_cast<TransferBlock*>(arg);
  Transfer<kIsRead>(t);
  t->finished.store(true, std::memory_order_release);
  return 0;
}

QelDlgJobFunc JobOf(int32_t pending) {
  switch (pending) {
    case kOpenRead: return OpenReadJob;
    case kCreate: return CreateJob;
    case kRead: return TransferJob<true>;
    case kWrite: return TransferJob<false>;
    default: return nullptr;
  }
}

void* JobArg(BynoFile* f) {
  return f->pending == kOpenRead || f->pending == kCreate ? static_cast<void*>(&f->openBlock)
                                                          : static_cast<void*>(&f->transfer);
}

// ---- completion (under the library lock) ----

void TakeOpenResult(BynoFile* f) {
  const OpenBlock& b = f->openBlock;
  if (b.error) {
    QELERR_ReportFmt(f->pending == kOpenRead ? "E2005060810 : Can not open file (%s)."
                                             : "E2005101311 : Can not create file (%s).",
                     f->path);
    f->status = kError;
    return;
  }
  f->fd = b.fd;
  f->out = b.out;
  f->sizeInBytes = b.sizeInBytes;
  f->sizeInSectors = SectorsOf(b.sizeInBytes);
}

void TakeResult(BynoFile* f) {
  const bool failed = f->transfer.error;
  switch (f->pending) {
    case kOpenRead:
    case kCreate: TakeOpenResult(f); break;
    case kRead:
      if (failed) {
        QELERR_ReportFmt("E2005072810 : Reading error occurred (%s).", f->path);
        f->status = kError;
        f->bytesMoved = 0;
      } else if (f->transfer.stop.load()) {
        // Stopped (command 501 or the stop operation): idle, with what really arrived,
        // whichever thread takes the result.
        f->status = kIdle;
        f->bytesMoved = f->transfer.movedBytes;
      } else {
        f->status = kComplete;
        f->bytesMoved = f->lastRequestSectors * kSector;
      }
      break;
    case kWrite:
      if (failed) {
        QELERR_ReportFmt("E2006051901 : Writing error occurred (%s).", f->path);
        f->writeFailed = true;
      }
      f->status = failed ? kError : kComplete;
      f->bytesMoved = failed ? 0 : f->lastRequestSectors * kSector;
      break;
    default: break;
  }
  f->pending = kNone;
  f->job = 0;
}

// Submits the handle's pending job, or takes its result once done. A busy worker refuses;
// the next call tries again.
void Advance(BynoFile* f) {
  if (f->job == 0) {
    const int32_t job = QELDLG_Submit(f->worker, JobOf(f->pending), JobArg(f));
    f->job = job > 0 ? job : 0;
    return;
  }
  if (QELDLG_IsDone(f->worker, f->job) == 1) TakeResult(f);
}

// Finishes the handle's pending job before returning: one the worker has not started runs
// here, a running one is waited for. The job takes no lock, so waiting under the library
// lock cannot deadlock; reads are waited for outside it first (StopReadUnlocked).
void FinishJob(BynoFile* f) {
  if (f->pending == kNone) return;
  if (f->job == 0) {
    JobOf(f->pending)(JobArg(f));
  } else {
    QELDLG_Complete(f->worker, f->job);
  }
  TakeResult(f);
}

bool SharesFd(const BynoFile* f) {
  return std::any_of(std::begin(g_pool), std::end(g_pool),
                     [f](const BynoFile& o) { return &o != f && o.inUse && o.fd == f->fd; });
}

// Closes the handle's file. A write handle's output replaces its target only when every
// write succeeded and the handle is closed by its owner (`keep`); a failed write was
// reported when it failed, anything else that keeps the output from its target is
// reported here.
void Release(BynoFile* f, bool keep = true) {
  if (f->out != nullptr) {
    if (f->writeFailed) {
      qel::PlatOutFileAbandon(f->out);
    } else if (!keep) {
      qel::PlatOutFileAbandon(f->out);
      QELERR_ReportFmt("E2006051901 : Writing error occurred (%s).", f->path);
    } else if (!qel::PlatOutFileCommit(f->out)) {
      QELERR_ReportFmt("E2006051901 : Writing error occurred (%s).", f->path);
    }
  } else if (f->fd >= 0 && !SharesFd(f)) {
    qel::PlatFileClose(f->fd);
  }
  f->inUse = false;
  f->fd = -1;
  f->out = nullptr;
}

// Every field but the atomic stop flag can be assigned; the flag is stored.
void ClearHandle(BynoFile* f) {
  f->inUse = false;
  f->status = kIdle;
  f->pending = kNone;
  f->isWrite = false;
  f->path[0] = '\0';
  f->fd = -1;
  f->out = nullptr;
  f->writeFailed = false;
  f->sizeInBytes = f->sizeInSectors = f->positionInSectors = 0;
  f->lastRequestSectors = f->bytesMoved = 0;
  f->job = 0;
  f->openBlock = OpenBlock{};
  f->transfer.fd = -1;
  f->transfer.offsetInBytes = f->transfer.byteCount = 0;
  f->transfer.fileBytes = f->transfer.movedBytes = 0;
  f->transfer.buffer = nullptr;
  f->transfer.error = false;
  f->transfer.stop.store(false);
  f->transfer.finished.store(false);
  f->worker = nullptr;
}

void ResetPool() {
  for (BynoFile& f : g_pool) ClearHandle(&f);
}

// ---- device operations ----

void ExecServer() {
  qel::CountedLock::Guard lock(g_lock);
  for (BynoFile& f : g_pool) {
    if (f.inUse && f.pending == kRead && f.job != 0 && f.transfer.finished.load(std::memory_order_acquire)) {
      Advance(&f);
    }
  }
}

// Opens first, then writes, then creates, in pool order.
void AdvanceQueued() {
  qel::CountedLock::Guard lock(g_lock);
  for (int32_t kind : {kOpenRead, kWrite, kCreate}) {
    for (BynoFile& f : g_pool) {
      if (f.inUse && f.pending == kind) Advance(&f);
    }
  }
}

void SetErrFunc(NufoErrFunc, void*) {}  // this device reports through QELERR

int64_t NamedFileSize(const char* name) {
  qel::PlatFileInfo info;
  const std::string path = Resolve(name);
  return qel::PlatFileStat(path.c_str(), &info) && !info.isDirectory ? info.sizeInBytes : -1;
}

int32_t GetFileSize(const char* name) {
  qel::CountedLock::Guard lock(g_lock);
  if (name == nullptr) {
    QELERR_Report("E2000092901 : NULL pointer is passed.");
    return 0;
  }
  return LowWord(NamedFileSize(name));
}

BynoFile* FreeHandle() {
  for (BynoFile& f : g_pool) {
    if (!f.inUse) return &f;
  }
  return nullptr;
}

// An idle read handle already open on `path`, whose descriptor a new reader can share:
// only while the name still names that file as it was (a file replaced or cut since is
// opened anew, so its new bytes are read).
const BynoFile* OpenReader(const char* path) {
  for (const BynoFile& f : g_pool) {
    if (f.inUse && !f.isWrite && f.pending == kNone && f.fd >= 0 && std::strcmp(f.path, path) == 0) {
      return qel::PlatFileStillNames(f.fd, path) ? &f : nullptr;
    }
  }
  return nullptr;
}

void* Open(const char* name, void*, int32_t mode) {
  qel::CountedLock::Guard lock(g_lock);
  if (name == nullptr) {
    QELERR_Report("E2000092908 : NULL pointer is passed.");
    return nullptr;
  }
  if (mode != 0 && mode != 1) {
    QELERR_Report("E2000092909 : File open mode is illegal.");
    return nullptr;
  }
  BynoFile* f = FreeHandle();
  if (f == nullptr) {
    QELERR_Report("E2000092910 : Not enough handle resource.");
    return nullptr;
  }
  const std::string path = Resolve(name);
  if (path.size() >= BYNO_PATH_MAX) {
    QELERR_ReportFmt("E2005060810 : Can not open file (%s).", path.c_str());
    return nullptr;
  }
  ClearHandle(f);
  f->inUse = true;
  std::memcpy(f->path, path.c_str(), path.size() + 1);
  f->worker = g_workers[1];
  f->isWrite = mode == 1;
  f->openBlock.path = f->path;
  const BynoFile* twin = f->isWrite ? nullptr : OpenReader(f->path);
  if (twin != nullptr) {
    f->fd = twin->fd;
    f->sizeInBytes = twin->sizeInBytes;
    f->sizeInSectors = twin->sizeInSectors;
  } else {
    f->pending = f->isWrite ? kCreate : kOpenRead;
  }
  return f;
}

// Stops the handle's running read and waits for it outside the library lock, so the
// file-system server is not held up behind a slow read. The stop or close that follows
// finds the job done (or waits under the lock for whatever was requested meanwhile).
void StopReadUnlocked(void* h) {
  QelDlgHandle worker = nullptr;
  int32_t job = 0;
  {
    qel::CountedLock::Guard lock(g_lock);
    BynoFile* f = qel::PoolRecord(h, g_pool, [](const BynoFile& r) { return r.inUse; });
    if (f == nullptr || f->pending != kRead || f->job == 0) return;
    f->transfer.stop.store(true);
    worker = f->worker;
    job = f->job;
  }
  QELDLG_Complete(worker, job);
}

int32_t Close(void* h) {
  StopReadUnlocked(h);
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(h, "E2004113010", "E2004113011");
  if (f == nullptr) return 0;
  // A read is cut short; a queued write is completed, so a closed write handle keeps
  // everything it was given.
  if (f->pending == kRead) f->transfer.stop.store(true);
  FinishJob(f);
  Release(f);
  return 1;
}

int32_t Seek(void* h, int32_t offset, int32_t origin) {
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(h, "E2004113012", "E2004113013");
  if (f == nullptr) return 0;
  int64_t base = 0;
  if (origin == 1) base = f->positionInSectors;
  if (origin == 2) base = f->sizeInSectors;
  const int64_t wanted = origin >= 0 && origin <= 2 ? base + offset : 0;
  f->positionInSectors = std::clamp<int64_t>(wanted, 0, f->sizeInSectors);
  return LowWord(f->positionInSectors);
}

int32_t Tell(void* h) {
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(h, "E2004113014", "E2004113015");
  return f != nullptr ? LowWord(f->positionInSectors) : 0;
}

// Fills the transfer block for n sectors at the position.
void PrepareTransfer(BynoFile* f, int64_t n, void* buffer) {
  TransferBlock& t = f->transfer;
  t.fd = f->fd;
  t.offsetInBytes = f->positionInSectors * kSector;
  t.buffer = static_cast<uint8_t*>(buffer);
  t.byteCount = n * kSector;
  t.fileBytes = f->sizeInBytes;
  t.movedBytes = 0;
  t.error = false;
  t.stop.store(false);
  t.finished.store(false);
  f->lastRequestSectors = n;
  f->bytesMoved = 0;
}

int32_t ReqRead(void* h, int32_t sectors, void* buffer) {
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(buffer != nullptr ? h : nullptr, "E2004113016", "E2004113017");
  if (f == nullptr) return 0;
  if (sectors < 0) {
    QELERR_Report("E2000092913 : Illegal request size.");
    return 0;
  }
  if (f->isWrite) {
    QELERR_Report("E2005101950 : Can not write data using read only handle.");
    return 0;
  }
  if (f->fd < 0 || f->pending != kNone) return 0;
  const int64_t n = std::min<int64_t>(sectors, f->sizeInSectors - f->positionInSectors);
  PrepareTransfer(f, n, buffer);
  if (n <= 0) {
    f->status = kComplete;
    return 0;
  }
  const int32_t job = QELDLG_Submit(f->worker, TransferJob<true>, &f->transfer);
  if (job <= 0) return 0;  // the worker is busy: the caller asks again
  f->job = job;
  f->positionInSectors += n;
  f->status = kTransferring;
  f->pending = kRead;
  return static_cast<int32_t>(n);
}

int32_t ReqWrite(void* h, int32_t sectors, const void* buffer) {
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(buffer != nullptr ? h : nullptr, "E2005101301", "E2005101302");
  if (f == nullptr) return 0;
  if (sectors < 0) {
    QELERR_Report("E2005101303 : Illegal request size.");
    return 0;
  }
  if (!f->isWrite) {
    QELERR_Report("E2005101951 : Can not write data using read only handle.");
    return 0;
  }
  // After a failed write the output is lost: later writes are refused, and the failure
  // is not told again.
  if (f->fd < 0 || f->pending != kNone || f->writeFailed) return 0;
  PrepareTransfer(f, sectors, const_cast<void*>(buffer));  // the write job only reads it
  if (sectors == 0) {
    f->status = kComplete;
    return 0;
  }
  f->status = kTransferring;
  f->pending = kWrite;
  f->job = 0;  // submitted by the next command 500
  f->positionInSectors += sectors;
  if (f->positionInSectors > f->sizeInSectors) {
    f->sizeInSectors = f->positionInSectors;
    f->sizeInBytes = f->positionInSectors * kSector;
  }
  return sectors;
}

void Stop(void* h) {
  StopReadUnlocked(h);
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(h, "E2004113018", "E2004113019");
  if (f == nullptr || f->status != kTransferring) return;
  // A write is completed rather than cut: a hole would cost the whole output.
  if (f->pending == kRead) f->transfer.stop.store(true);
  FinishJob(f);
  f->status = kIdle;
}

int32_t GetStat(void* h) {
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(h, "E2000092912", "E2004112911");
  return f != nullptr ? f->status : kError;
}

int32_t GetSectorLength(void*) { return BYNO_SECTOR_SIZE; }

void SetSectorLength(void*, int32_t) { QELERR_Report("E2004112910 : Can not change sector size."); }

int32_t GetTransferred(void* h) {
  qel::CountedLock::Guard lock(g_lock);
  BynoFile* f = Check(h, "E2004113020", "E2004113021");
  return f != nullptr ? LowWord(f->bytesMoved) : 0;
}

int32_t FileExists(const char* name) {
  qel::CountedLock::Guard lock(g_lock);
  if (name == nullptr) {
    QELERR_Report("E2005072910 : NULL pointer is passed.");
    return 0;
  }
  return NamedFileSize(name) >= 0 ? 1 : 0;
}

// The codes of one handle command: reported for a null and for a foreign handle.
struct HandleCommand {
  int32_t command;
  const char* nullCode;
  const char* invalidCode;
};
constexpr HandleCommand kHandleCommands[] = {
    {200, "E2005101901", "E2005101902"}, {201, "E2004113022", "E2004113023"},
    {300, "E2004112901", "E2004112902"}, {301, "E2005101920", "E2004101921"},
    {302, "E2005101922", "E2004101923"}, {600, "E2005060801", "E2005060802"},
};

int32_t HandleCommandValue(const BynoFile& f, int32_t command) {
  switch (command) {
    case 200: return HighWord(f.bytesMoved);
    case 201: return LowWord(f.bytesMoved);
    case 301: return HighWord(f.sizeInBytes);
    case 600: return f.fd >= 0 ? 1 : 0;
    default: return LowWord(f.sizeInBytes);  // 300, 302
  }
}

int32_t NamedSizeCommand(const char* name, int32_t command) {
  if (name == nullptr) {
    QELERR_Report(command == 202 ? "E2005101930 : NULL pointer is passed." : "E2005101931 : NULL pointer is passed.");
    return 0;
  }
  const int64_t size = NamedFileSize(name);
  return command == 202 ? HighWord(size) : LowWord(size);
}

int32_t Command(void* data, int32_t command) {
  if (command == 500) {
    AdvanceQueued();
    return 0;
  }
  qel::CountedLock::Guard lock(g_lock);
  if (command == 202 || command == 203) return NamedSizeCommand(static_cast<const char*>(data), command);
  if (command == 501) {
    BynoFile* f = qel::PoolRecord(data, g_pool, [](const BynoFile& r) { return r.inUse; });
    if (f != nullptr && f->pending == kRead) f->transfer.stop.store(true);
    return 0;
  }
  for (const HandleCommand& c : kHandleCommands) {
    if (c.command != command) continue;
    const BynoFile* f = Check(data, c.nullCode, c.invalidCode);
    return f != nullptr ? HandleCommandValue(*f, command) : 0;
  }
  return -1;
}

NufoDevIf MakeDevIf() {
  NufoDevIf dev = {};
  dev.execServer = ExecServer;
  dev.setErrFunc = SetErrFunc;
  dev.getFileSize = GetFileSize;
  dev.open = Open;
  dev.close = Close;
  dev.seek = Seek;
  dev.tell = Tell;
  dev.reqRead = ReqRead;
  dev.reqWrite = ReqWrite;
  dev.stopTransfer = Stop;
  dev.getStat = GetStat;
  dev.getSectorLength = GetSectorLength;
  dev.setSectorLength = SetSectorLength;
  dev.getTransferred = GetTransferred;
  dev.fileExists = FileExists;
  dev.command = Command;
  return dev;
}

const NufoDevIf g_devIf = MakeDevIf();

void StartModule() {
  g_lock.Start();
  ResetPool();
  g_root.clear();
  g_gameRoot.clear();
  g_priority = kDefaultPriority;
  QELDLG_Init();
  static constexpr const char* kCreateFailed[2] = {"E2004120801 : Can not create delegate.",
                                                   "E2005090801 : Can not create delegate."};
  for (int i = 0; i < 2; ++i) {
    g_workers[i] = QELDLG_Create(g_workArea[i], sizeof g_workArea[i]);
    if (g_workers[i] == nullptr) QELERR_Report(kCreateFailed[i]);
    if (g_workers[i] != nullptr) QELDLG_SetPriority(g_workers[i], g_priority);
  }
}

void FinishModule() {
  {
    qel::CountedLock::Guard lock(g_lock);
    for (BynoFile& f : g_pool) {
      if (!f.inUse) continue;
      f.transfer.stop.store(true);
      FinishJob(&f);
      Release(&f, false);  // an output never finished by a close is not kept
    }
  }
  for (QelDlgHandle& w : g_workers) {
    if (w != nullptr) QELDLG_Destroy(w);
    w = nullptr;
  }
  QELDLG_Finish();
  g_lock.End();
}

}  // namespace

extern "C" {

void BYNO_Init(void) { g_starts.Start(StartModule); }

void BYNO_Finish(void) { g_starts.Finish(FinishModule); }

const NufoDevIf* BYNO_GetDevIf(void) { return &g_devIf; }

void BYNO_SetRootPath(const char* path) {
  qel::CountedLock::Guard lock(g_lock);
  if (path == nullptr) {
    g_root.clear();
    return;
  }
  std::string folder = FolderPath(path);
  if (!folder.empty()) g_root = std::move(folder);
}

void BYNO_SetGamePath(const char* path) {
  qel::CountedLock::Guard lock(g_lock);
  if (path == nullptr) {
    g_gameRoot.clear();
    return;
  }
  std::string folder = FolderPath(path);
  if (!folder.empty()) g_gameRoot = std::move(folder);
}

int32_t BYNO_Settle(int32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    AdvanceQueued();
    ExecServer();
    bool busy = false;
    {
      qel::CountedLock::Guard lock(g_lock);
      for (const BynoFile& f : g_pool) busy = busy || (f.inUse && f.pending != kNone);
    }
    if (!busy) return 1;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::yield();
  }
}

void BYNO_SetPriority(int32_t priority) {
  qel::CountedLock::Guard lock(g_lock);
  g_priority = priority;
  for (QelDlgHandle w : g_workers) {
    if (w != nullptr) QELDLG_SetPriority(w, priority);
  }
}

}  // extern "C"
