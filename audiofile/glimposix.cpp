// The default GLIM file table: POSIX files with read-ahead and write-behind in 1 MB
// pieces on a worker of their own. Two 1 MB buffers per file let the worker fill (or
// drain) one while the caller works on the other; every operation that touches the
// worker's buffer waits for the pending job first, so reads and writes keep their order.
// The worker is started only when there is something to overlap: a file read that fits in
// one piece is read on the caller's thread with one buffer of its own size, and a write
// the caller waits for anyway (the last piece, before a seek or a size) is done there too.
// Most wave files are far shorter than a piece, and starting a thread cost more than
// reading them. The first read of a file loads only its head: a caller that looks at the
// header and closes again (a probe) reads no more, and the rest of the piece follows the
// first read beyond it.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audiofile/glim.h"
#include "audiofile/glimposix.h"
#include "platform/file.h"
#include "platform/outfile.h"
#include "runtime/qeldlg.h"
#include "runtime/qelerr.h"

namespace {

constexpr const char* kMsgNoDelegate = "E2006110103 : Can not create delegate.";
constexpr const char* kMsgReadNoMemory = "E2006110106 : Can not allocate memory.";
constexpr const char* kMsgWriteNoMemory = "E2006110108 : Can not allocate memory.";
constexpr const char* kMsgCannotOpen = "E2006110109 : Can not open file.";
constexpr const char* kMsgCannotCreate = "E2006110109 : Can not create file.";
constexpr const char* kMsgReadError = "E2006110111 : Reading error occurred.";
constexpr const char* kMsgWriteError = "E2006110311 : Writing error occurred.";

constexpr int64_t kBlockBytes = 1 << 20;
constexpr int64_t kHeadBytes = 8 << 10;

enum class Mode { kRead, kWrite };

struct Piece {
  int64_t start = 0;   // file position of byte 0
  int64_t length = 0;  // bytes that hold file data (reading) or wait to be written
  bool loaded = false;
  bool head = false;  // only the file's first kHeadBytes were asked for
  unsigned char* bytes = nullptr;
};

struct PosixFile {
  int fd = -1;
  qel::PlatOutFile* out = nullptr;  // writing: the temporary file that replaces the target on close
  Mode mode = Mode::kRead;
  int64_t position = 0;
  int64_t readSize = 0;  // file size at open (reading)
  std::atomic<bool> failed{false};  // a job failed; later writes are refused
  Piece pieces[2];
  int64_t pieceBytes = kBlockBytes;  // room in each piece (less for a short file read)
  int current = 0;  // the piece the caller works on

  // The one background job: which piece, and whether it reads or writes. The worker is
  // null until the first job that can run beside the caller.
  QelDlgHandle worker = nullptr;
  bool noWorker = false;  // it could not be started: every job runs on the caller's thread
  int32_t jobNumber = 0;
  int jobPiece = 0;
  alignas(8) unsigned char workerArea[QELDLG_WORK_SIZE_MAX];
};

// The piece buffers follow the record in the same allocation.
constexpr size_t kRecordBytes = (sizeof(PosixFile) + 63) / 64 * 64;

// The bytes of the file a whole piece at p.start holds: no further than the size at open,
// where Read stops, and a short file's only piece has no room beyond it.
int64_t FullLength(const PosixFile* f, const Piece& p) {
  int64_t want = f->readSize - p.start;
  if (want > f->pieceBytes) want = f->pieceBytes;
  return want < 0 ? 0 : want;
}

// Reads the piece's bytes from `from` up to `upTo` (offsets in the piece), after the
// `from` bytes it holds already.
void FillPiece(PosixFile* f, Piece& p, int64_t from, int64_t upTo) {
  int64_t n = upTo > from ? qel::PlatFileReadAt(f->fd, p.bytes + from, upTo - from, p.start + from) : 0;
  if (n < 0) {
    QELERR_Report(kMsgReadError);
    f->failed = true;
    n = 0;
  }
  // Only the bytes read count (Read never copies past p.length): the rest of the piece is
  // left untouched, so a short file does not fault in a whole megabyte of fresh pages.
  p.length = from + n;
  p.loaded = true;
}

int32_t ReadJob(void* arg) {
  auto* f = static_cast<PosixFile*>(arg);
  Piece& p = f->pieces[f->jobPiece];
  p.head = false;
  FillPiece(f, p, 0, FullLength(f, p));
  return 0;
}

int32_t WriteJob(void* arg) {
  auto* f = static_cast<PosixFile*>(arg);
  Piece& p = f->pieces[f->jobPiece];
  if (p.length > 0 && qel::PlatFileWriteAt(f->fd, p.bytes, p.length, p.start) != p.length) {
    QELERR_Report(kMsgWriteError);
    f->failed = true;
  }
  p.length = 0;
  return 0;
}

void WaitForJob(PosixFile* f) {
  if (f->jobNumber != 0) {
    QELDLG_Complete(f->worker, f->jobNumber);
    f->jobNumber = 0;
  }
}

// The worker, started on first use; false (reported) when it cannot be, and the job is
// then done on the caller's thread.
bool HaveWorker(PosixFile* f) {
  if (f->worker != nullptr) return true;
  if (f->noWorker) return false;
  QELDLG_Init();
  f->worker = QELDLG_Create(f->workerArea, static_cast<int32_t>(sizeof f->workerArea));
  if (f->worker != nullptr) return true;
  QELERR_Report(kMsgNoDelegate);
  QELDLG_Finish();
  f->noWorker = true;
  return false;
}

// Caller of the file: starts a job on `piece`; waits first for the one pending.
void StartJob(PosixFile* f, int piece, QelDlgJobFunc job) {
  WaitForJob(f);
  f->jobPiece = piece;
  int32_t number = HaveWorker(f) ? QELDLG_Submit(f->worker, job, f) : -1;
  if (number < 0) {
    job(f);  // the slot is never busy here; run it here rather than lose it
    number = 0;
  }
  f->jobNumber = number;
}

// Caller of the file: runs a job on `piece` here, after the pending one.
void RunJobHere(PosixFile* f, int piece, QelDlgJobFunc job) {
  WaitForJob(f);
  f->jobPiece = piece;
  job(f);
}

// `size` is the file's size when reading (-1 when writing): a file that fits in one piece
// gets one piece of its own size.
PosixFile* NewFile(int fd, Mode mode, int64_t size) {
  const bool onePiece = size >= 0 && size <= kBlockBytes;
  const int64_t pieceBytes = onePiece ? size : kBlockBytes;
  const int pieces = onePiece ? 1 : 2;
  void* area = std::malloc(kRecordBytes + static_cast<size_t>(pieces * pieceBytes));
  if (area == nullptr) {
    QELERR_Report(mode == Mode::kRead ? kMsgReadNoMemory : kMsgWriteNoMemory);
    return nullptr;
  }
  // The piece buffers are left as they come: each piece is read before its bytes are used
  // (its length says how many), and clearing them cost more than encoding a short file.
  auto* f = new (area) PosixFile;
  std::memset(f->workerArea, 0, sizeof f->workerArea);
  f->fd = fd;
  f->mode = mode;
  f->readSize = size >= 0 ? size : 0;
  f->pieceBytes = pieceBytes;
  unsigned char* data = static_cast<unsigned char*>(area) + kRecordBytes;
  f->pieces[0].bytes = data;
  f->pieces[1].bytes = pieces == 2 ? data + kBlockBytes : nullptr;
  return f;
}

void FreeFile(PosixFile* f) {
  WaitForJob(f);
  if (f->worker != nullptr) {
    QELDLG_Destroy(f->worker);
    QELDLG_Finish();
  }
  f->~PosixFile();
  std::free(f);
}

void* OpenRead(const char* path) {
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  int fd = qel::PlatFileOpenRead(path, &why);
  if (fd < 0) {
    if (why == qel::PlatOpenError::kNotRegular) {
      // A FIFO or a device is refused at once rather than read (or waited on) for ever.
      char text[1100];
      std::snprintf(text, sizeof text, "%.1024s is not a regular file.", path);
      QELERR_Report(text);
    } else {
      QELERR_Report(kMsgCannotOpen);
    }
    return nullptr;
  }
  int64_t size = qel::PlatFileSize(fd);
  if (size < 0) size = 0;
  PosixFile* f = NewFile(fd, Mode::kRead, size);
  if (f == nullptr) {
    qel::PlatFileClose(fd);
    return nullptr;
  }
  // The first piece is read by the first read, on the caller's thread: the caller waits for
  // it at once anyway, and the read-ahead starts from there.
  return f;
}

// The data goes to a temporary file beside `path`; closing puts it in place only when every
// write succeeded, so a failed or discarded file never replaces an existing one.
void* CreateWrite(const char* path) {
  qel::PlatOutFile* out = qel::PlatOutFileBegin(path);
  if (out == nullptr) {
    QELERR_Report(kMsgCannotCreate);
    return nullptr;
  }
  PosixFile* f = NewFile(qel::PlatOutFileFd(out), Mode::kWrite, -1);
  if (f == nullptr) {
    qel::PlatOutFileAbandon(out);
    return nullptr;
  }
  f->out = out;
  return f;
}

// Reading: the block after the current piece on its way, unless it is loaded or the
// current piece holds only the head (a probe may stop there).
void ReadAhead(PosixFile* f) {
  const Piece& cur = f->pieces[f->current];
  const int ahead = 1 - f->current;
  const int64_t nextStart = cur.start + kBlockBytes;
  Piece& next = f->pieces[ahead];
  if (cur.head || nextStart >= f->readSize || (next.loaded && next.start == nextStart)) return;
  next.start = nextStart;
  next.loaded = false;
  StartJob(f, ahead, &ReadJob);
}

// Reading: the piece holding the 1 MB block at `blockStart`, loaded, with the read-ahead
// of the following block under way. The piece the worker is filling is not looked at
// until its job is done.
Piece& PieceForBlock(PosixFile* f, int64_t blockStart) {
  const bool currentBusy = f->jobNumber != 0 && f->jobPiece == f->current;
  Piece& cur = f->pieces[f->current];
  if (!currentBusy && cur.loaded && cur.start == blockStart) return cur;

  WaitForJob(f);
  const int other = 1 - f->current;
  if (!(cur.loaded && cur.start == blockStart)) {
    if (f->pieces[other].loaded && f->pieces[other].start == blockStart) {
      f->current = other;
    } else if (blockStart == 0 && !f->pieces[other].loaded && !cur.loaded && FullLength(f, cur) > kHeadBytes) {
      // The file's first read, at its start: the head for now.
      cur.start = 0;
      cur.head = true;
      FillPiece(f, cur, 0, kHeadBytes);
    } else {
      // A jump: load the block here and now (the worker, if any, is idle after the wait).
      cur.start = blockStart;
      cur.loaded = false;
      RunJobHere(f, f->current, &ReadJob);
    }
  }
  ReadAhead(f);
  return f->pieces[f->current];
}

int32_t Read(void* file, void* buffer, int32_t bytes) {
  auto* f = static_cast<PosixFile*>(file);
  if (f->mode != Mode::kRead) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  while (done < bytes && f->position < f->readSize) {
    const int64_t blockStart = f->position / kBlockBytes * kBlockBytes;
    Piece& p = PieceForBlock(f, blockStart);
    const int64_t offset = f->position - blockStart;
    if (offset >= p.length && p.head) {
      // Past the head: the rest of the piece now, then the read-ahead.
      WaitForJob(f);
      p.head = false;
      if (p.length == kHeadBytes) FillPiece(f, p, p.length, FullLength(f, p));
      ReadAhead(f);
      continue;
    }
    if (offset >= p.length) break;  // the file shrank, or the read failed
    int64_t n = p.length - offset;
    if (n > bytes - done) n = bytes - done;
    std::memcpy(out + done, p.bytes + offset, static_cast<size_t>(n));
    done += static_cast<int32_t>(n);
    f->position += n;
  }
  if (done == 0 && f->failed) return -1;
  return done;
}

// Writing: hands the current piece to the worker and continues in the other one.
void WriteBehind(PosixFile* f) {
  StartJob(f, f->current, &WriteJob);
  f->current = 1 - f->current;
  f->pieces[f->current].length = 0;
}

// The caller waits for this write, so it runs here rather than on the worker.
void FlushAndWait(PosixFile* f) {
  if (f->pieces[f->current].length > 0) {
    RunJobHere(f, f->current, &WriteJob);
  } else {
    WaitForJob(f);
  }
}

int32_t Write(void* file, const void* buffer, int32_t bytes) {
  auto* f = static_cast<PosixFile*>(file);
  if (f->mode != Mode::kWrite || f->failed) return -1;
  const auto* in = static_cast<const unsigned char*>(buffer);
  int32_t done = 0;
  while (done < bytes) {
    Piece* p = &f->pieces[f->current];
    if (p->length == 0) p->start = f->position;
    int64_t n = kBlockBytes - p->length;
    if (n > bytes - done) n = bytes - done;
    std::memcpy(p->bytes + p->length, in + done, static_cast<size_t>(n));
    p->length += n;
    done += static_cast<int32_t>(n);
    f->position += n;
    if (p->length == kBlockBytes) WriteBehind(f);
  }
  return done;
}

int64_t Size(void* file) {
  auto* f = static_cast<PosixFile*>(file);
  if (f->mode == Mode::kRead) return f->readSize;
  FlushAndWait(f);
  int64_t size = qel::PlatFileSize(f->fd);
  if (size < 0) GLIM_ReportError(GLIM_ERR_FILE_QUERY);
  return size;
}

int64_t Seek(void* file, int64_t offset, int32_t origin) {
  auto* f = static_cast<PosixFile*>(file);
  int64_t base = 0;
  if (origin == GLIM_SEEK_CUR) {
    base = f->position;
  } else if (origin == GLIM_SEEK_END) {
    base = Size(f);
    if (base < 0) return -1;
  } else if (origin != GLIM_SEEK_SET) {
    GLIM_ReportError(GLIM_ERR_FILE_QUERY);
    return -1;
  }
  const int64_t target = base + offset;
  if (target < 0) {
    GLIM_ReportError(GLIM_ERR_FILE_QUERY);
    return -1;
  }
  // A write run must stay contiguous: what is pending goes out before the jump. Reading
  // loads the block of the new position when it is next read.
  if (f->mode == Mode::kWrite && target != f->position) FlushAndWait(f);
  f->position = target;
  return target;
}

int64_t Tell(void* file) { return static_cast<PosixFile*>(file)->position; }

int32_t Finish(PosixFile* f, bool keep) {
  if (f->mode == Mode::kWrite && keep) FlushAndWait(f);
  WaitForJob(f);  // a read-ahead or write-behind may still be using the descriptor
  const bool failed = f->failed;
  bool closed = true;
  if (f->out == nullptr) {
    closed = qel::PlatFileClose(f->fd) == 0;
  } else if (keep && !failed) {
    closed = qel::PlatOutFileCommit(f->out);
  } else {
    qel::PlatOutFileAbandon(f->out);
  }
  FreeFile(f);
  return (failed || !closed) ? -1 : 0;
}

int32_t Close(void* file) { return Finish(static_cast<PosixFile*>(file), true); }

constexpr GlimFileOps kPosixOps = {&OpenRead, &CreateWrite, &Close, &Read,
                                   &Write,    &Seek,        &Tell,  &Size};

}  // namespace

extern "C" const GlimFileOps* GLIM_GetDefaultFileOps(void) { return &kPosixOps; }

int32_t GlimPosixDiscard(void* file) { return Finish(static_cast<PosixFile*>(file), false); }
