/*
 * Serves registered blocks of memory as read-only files through a table of device functions.
 * Registering a block gives it an identifier and a name made of that identifier and the size;
 * opening the name parses it, finds the block and fills a free record of a fixed pool, whose
 * address is the handle. A read checks the handle, marks the request, copies outside the lock and
 * then books the result, so a caller can poll the status or ask for the bytes moved. The block
 * table, the pool and the error callback are shared and guarded by one lock pair.
 */
#include "runtime/qota.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/hob.h"
#include "runtime/qelpool.h"

namespace {

constexpr int32_t kDefaultSectorLength = 2048;

// GetStat hands these numbers to the caller unchanged, so the values matter as well as the names.
enum Status : uint8_t { kIdle = 0, kComplete = 1, kTransferring = 2, kError = 3 };

struct Block {
  uint64_t id = 0;  // 0: a free entry
  const uint8_t* base = nullptr;
  uint64_t sizeInBytes = 0;
};

// One open file. A cleared record is a free one, because inUse is then 0.
struct QotaFile {
  uint8_t inUse = 0;
  uint8_t status = kIdle;
  int32_t sectorLength = kDefaultSectorLength;
  int64_t sizeInBytes = 0;
  int64_t sizeInSectors = 0;
  // Stays between 0 and sizeInSectors; the upper end means end of file.
  int64_t positionInSectors = 0;
  // Counts whole sectors, including the zeros that pad the last one.
  int64_t bytesMoved = 0;
  int64_t lastRequestSectors = 0;
  char name[QOTA_NAME_SIZE] = {};
  int64_t requestOffset = 0;
  int64_t requestBytes = 0;
  // The identifier is kept instead of a pointer to the entry, so each read finds out whether the
  // block is still registered, even if its entry now holds another block.
  uint64_t blockId = 0;
};

QotaFile g_pool[QOTA_HANDLE_MAX];
Block g_blocks[QOTA_BLOCK_MAX];
uint64_t g_nextId = 1;  // identifiers are never reused
NufoErrFunc g_errFunc = nullptr;
void* g_errObj = nullptr;

// The server manager's global lock (whatever its hooks make it), and inside it the
// device's own, which keeps the tables whole when no hooks are installed.
std::mutex g_mutex;
// The inner mutex is not recursive, so a function that holds a TableLock must not call one that
// takes its own, such as NamedSize or BeginRead.
class TableLock {
 public:
  TableLock() {
    hob_lock();
    g_mutex.lock();
  }
  ~TableLock() {
    // Released in the reverse order of taking, so the inner lock is never held without the outer
    // one.
    g_mutex.unlock();
    hob_unlock();
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// Runs with the tables locked, so the error function must not call a device operation that takes
// the lock.
void Report(const char* text, void* handle) {
  if (g_errFunc != nullptr) g_errFunc(g_errObj, text, handle);
}

// A foreign pointer counts as no handle: the device knows only "null" messages.
QotaFile* Check(void* h, const char* message) {
  QotaFile* f = qel::PoolRecord(h, g_pool, [](const QotaFile& r) { return r.inUse != 0; });
  if (f == nullptr) Report(message, nullptr);
  return f;
}

// The silent form of Check, for Close and Command, which answer 0 for a bad handle without a
// report.
QotaFile* Find(void* h) { return qel::PoolRecord(h, g_pool, [](const QotaFile& r) { return r.inUse != 0; }); }

const Block* BlockById(uint64_t id) {
  for (const Block& b : g_blocks) {
    // A name with no leading hexadecimal digit parses to identifier 0; the first test keeps it
    // from matching a free entry.
    if (b.id != 0 && b.id == id) return &b;
  }
  return nullptr;
}

// Rounds up, so a partly filled last sector counts: 5000 bytes in sectors of 2048 give 7047 / 2048
// = 3.
int64_t SectorsOf(int64_t bytes, int32_t sectorLength) { return (bytes + sectorLength - 1) / sectorLength; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The block a name opens and the size it reads; null (reported when `report`) when the
// name is too long or names no registered block, or more than the block holds.
const Block* Lookup(const char* name, uint64_t* sizeInBytes, bool report) {
  uint64_t id = 0;
  if (QOTA_ParseName(name, &id, sizeInBytes) == 0) {
    if (report) {
      char text[300];
      std::snprintf(text, sizeof text, "E01100308:length of '%s' is over %d bytes.(qota_get_adr_size)", name,
                    QOTA_NAME_SIZE);
      Report(text, nullptr);
    }
    return nullptr;
  }
  // The returned entry is only stable under the table lock, which the caller must already hold.
  const Block* b = BlockById(id);
  if (b != nullptr && *sizeInBytes <= b->sizeInBytes) return b;
  if (report) {
    char text[80];
    std::snprintf(text, sizeof text, "E01100304:'%s' is not a registered memory block.(qoTaOpen)", name);
    Report(text, nullptr);
  }
  return nullptr;
}

// Takes the lock itself and gives -1 for a null name or one that would not open, without a report.
int64_t NamedSize(const char* name) {
  uint64_t size = 0;
  TableLock lock;
  return name != nullptr && Lookup(name, &size, false) != nullptr ? static_cast<int64_t>(size) : -1;
}

// ---- device operations ----

void ExecServer() {}  // reads complete inside the request

void SetErrFunc(NufoErrFunc func, void* obj) {
  TableLock lock;
  g_errFunc = func;
  g_errObj = obj;
}

int32_t GetFileSize(const char* name) { return static_cast<int32_t>(NamedSize(name)); }

void* Open(const char* name, void*, int32_t mode) {
  TableLock lock;
  if (name == nullptr) {
    Report("E01100301:fname is null.(qoTaOpen)", nullptr);
    return nullptr;
  }
  // Mode 0, reading, is the only one accepted.
  if (mode != 0) {
    Report("E01100302:rw is illigal.(qoTaOpen)", nullptr);
    return nullptr;
  }
  uint64_t size = 0;
  const Block* b = Lookup(name, &size, true);
  if (b == nullptr) return nullptr;
  QotaFile* f = std::find_if(std::begin(g_pool), std::end(g_pool), [](const QotaFile& r) { return r.inUse == 0; });
  if (f == std::end(g_pool)) {
    Report("E01100303:not enough handle resource.(qoTaOpen)", nullptr);
    return nullptr;
  }
  *f = QotaFile{};
  f->inUse = 1;
  std::snprintf(f->name, sizeof f->name, "%s", name);
  f->sizeInBytes = static_cast<int64_t>(size);
  f->sizeInSectors = SectorsOf(f->sizeInBytes, f->sectorLength);
  f->blockId = b->id;
  return f;
}

int32_t Close(void* h) {
  TableLock lock;
  QotaFile* f = Find(h);
  if (f == nullptr) return 0;
  *f = QotaFile{};
  return 1;
}

// Origin 0 counts from the start, 1 from the position, 2 from the end; another origin goes to
// sector 0. In a file of 3 sectors, offset -1 from the end gives 2, and +5 from the end is held at
// 3.
int32_t Seek(void* h, int32_t offset, int32_t origin) {
  TableLock lock;
  QotaFile* f = Check(h, "E01100305:handl is null.");
  if (f == nullptr) return 0;
  int64_t base = 0;
  if (origin == 1) base = f->positionInSectors;
  if (origin == 2) base = f->sizeInSectors;
  const int64_t wanted = origin >= 0 && origin <= 2 ? base + offset : 0;
  f->positionInSectors = std::clamp<int64_t>(wanted, 0, f->sizeInSectors);
  return static_cast<int32_t>(f->positionInSectors);
}

int32_t Tell(void* h) {
  TableLock lock;
  QotaFile* f = Check(h, "E01100306:handl is null.");
  return f != nullptr ? static_cast<int32_t>(f->positionInSectors) : 0;
}

// Marks the request under the lock; the source and the bytes to copy, or null when the
// request moves nothing (then it is complete already).
const uint8_t* BeginRead(QotaFile* f, int32_t sectors, int64_t* copyBytes) {
  TableLock lock;
  const Block* b = BlockById(f->blockId);
  if (b == nullptr) {  // unregistered since the open: its memory may be gone
    f->status = kError;
    return nullptr;
  }
  // A request past the end is cut to the sectors left. With 5000 bytes, sectors of 2048 and
  // position 2, asking for 4 gives n = 1, offset 4096 and 2048 request bytes, of which 904 are
  // copied and 1144 become zeros.
  const int64_t n = std::min<int64_t>(sectors, f->sizeInSectors - f->positionInSectors);
  f->bytesMoved = 0;
  f->lastRequestSectors = n;
  f->requestBytes = n * f->sectorLength;
  f->requestOffset = f->positionInSectors * f->sectorLength;
  f->status = kTransferring;
  // At the end of the file nothing is left, which counts as a completed request and not as an
  // error.
  if (f->requestBytes <= 0) {
    f->status = kComplete;
    return nullptr;
  }
  *copyBytes = std::clamp<int64_t>(f->sizeInBytes - f->requestOffset, 0, f->requestBytes);
  return b->base + (*copyBytes > 0 ? f->requestOffset : 0);
}

int32_t ReqRead(void* h, int32_t sectors, void* buffer) {
  QotaFile* f = nullptr;
  {
    // This scope ends before BeginRead, which takes the same lock again.
    TableLock lock;
    f = Check(h, "E01100307:handl is null.");
    if (f == nullptr) return 0;
    if (sectors < 0) {
      Report("E01100308:nsct < 0.(qoTaReqRd)", f);
      return 0;
    }
    if (buffer == nullptr) {
      Report("E01100309:buf is null.(qoTaReqRd)", f);
      return 0;
    }
    if (sectors == 0) {
      f->status = kComplete;
      return 0;
    }
    // A handle whose copy is still running takes no second request; the running one is left as it
    // is.
    if (f->status == kTransferring) return 0;
  }
  int64_t copyBytes = 0;
  const uint8_t* source = BeginRead(f, sectors, &copyBytes);
  if (source == nullptr) return 0;
  // The copy runs outside the lock; the rest of the last sector is zeros.
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, source, static_cast<size_t>(copyBytes));
  std::memset(out + copyBytes, 0, static_cast<size_t>(f->requestBytes - copyBytes));
  TableLock lock;
  f->bytesMoved = f->requestBytes;
  // The position moves only after the copy, so Tell gives the old one while the transfer runs.
  f->positionInSectors += f->lastRequestSectors;
  f->status = kComplete;
  return static_cast<int32_t>(f->lastRequestSectors);
}

void Stop(void* h) {
  TableLock lock;
  QotaFile* f = Check(h, "E0092912:handl is null.");
  if (f != nullptr) f->status = kIdle;
}

int32_t GetStat(void* h) {
  TableLock lock;
  QotaFile* f = Check(h, "E0092912:handl is null.");
  return f != nullptr ? f->status : 0;
}

int32_t GetSectorLength(void* h) {
  TableLock lock;
  QotaFile* f = Check(h, "E0040301:handl is null.");
  return f != nullptr ? f->sectorLength : 0;
}

// Sizes and the position are kept in the new sectors; the position through bytes.
void SetSectorLength(void* h, int32_t bytes) {
  TableLock lock;
  QotaFile* f = Check(h, "E0040302:handl is null.");
  if (f == nullptr || bytes <= 0) return;
  f->sizeInSectors = SectorsOf(f->sizeInBytes, bytes);
  // Must come before sectorLength is overwritten, since it needs the old length. Position 2 at
  // 2048 is byte 4096, so at 512 it becomes 8; a byte inside a new sector rounds down to that
  // sector's start.
  f->positionInSectors = f->positionInSectors * f->sectorLength / bytes;
  f->bytesMoved = static_cast<int64_t>(bytes) * f->lastRequestSectors;
  f->sectorLength = bytes;
}

int32_t GetTransferred(void* h) {
  TableLock lock;
  QotaFile* f = Check(h, "E0092912:handl is null.");
  return f != nullptr ? static_cast<int32_t>(f->bytesMoved) : 0;
}

// Unknown commands (100 among them: the device's name is not kept in paths) answer -1
// even without a handle; known ones answer 0 without one.
int32_t Command(void* data, int32_t command) {
  switch (command) {
    case 200: case 202: case 204: case 299: case 301: return 0;
    // Here data is a name, not a handle. This is answered before the lock below because NamedSize
    // takes it.
    case 203: case 205: return data != nullptr ? static_cast<int32_t>(NamedSize(static_cast<const char*>(data))) : 0;
    case 201: case 300: case 302: case 600: break;
    default: return -1;
  }
  TableLock lock;
  const QotaFile* f = Find(data);
  if (f == nullptr) return 0;
  switch (command) {
    case 201: return static_cast<int32_t>(f->bytesMoved);
    case 600: return 1;
    default: return static_cast<int32_t>(f->sizeInBytes);  // 300, 302
  }
}

NufoDevIf MakeDevIf() {
  // Starts zeroed, so an operation not set below is null.
  NufoDevIf dev = {};
  dev.execServer = ExecServer;
  dev.setErrFunc = SetErrFunc;
  dev.getFileSize = GetFileSize;
  dev.open = Open;
  dev.close = Close;
  dev.seek = Seek;
  dev.tell = Tell;
  dev.reqRead = ReqRead;
  dev.stopTransfer = Stop;
  dev.getStat = GetStat;
  dev.getSectorLength = GetSectorLength;
  dev.setSectorLength = SetSectorLength;
  dev.getTransferred = GetTransferred;
  dev.command = Command;
  return dev;
}

const NufoDevIf g_devIf = MakeDevIf();

}  // namespace

extern "C" {

const NufoDevIf* QOTA_GetDevIf(void) { return &g_devIf; }

// Reads "1F.800" as identifier 31 and size 2048. With nothing after the identifier the size is 0.
// Whether the block exists is left to Lookup.
int32_t QOTA_ParseName(const char* name, uint64_t* id, uint64_t* sizeInBytes) {
  if (name == nullptr || std::strlen(name) > QOTA_NAME_MAX) return 0;
  uint64_t value = 0;
  const char* p = name;
  for (; HexDigit(*p) >= 0; ++p) {
    // Saturates: an overlong identifier must not wrap onto a registered one.
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<uint64_t>(HexDigit(*p));
  }
  if (*p != '\0') ++p;  // the separator, whatever it is
  *id = value;
  *sizeInBytes = std::strtoull(p, nullptr, 16);
  return 1;
}

int32_t QOTA_RegisterBlock(const void* address, uint32_t sizeInBytes, char* name) {
  if (address == nullptr || sizeInBytes == 0 || name == nullptr) return 0;
  TableLock lock;
  const auto* base = static_cast<const uint8_t*>(address);
  Block* entry = nullptr;
  // The search goes on after a free entry is found, because a later entry may already hold this
  // address.
  for (Block& b : g_blocks) {
    if (b.id != 0 && b.base == base) return 0;  // one name per block
    if (b.id == 0 && entry == nullptr) entry = &b;
  }
  if (entry == nullptr || g_nextId > 0xFFFFFFFFu) return 0;  // the name must fit 17 characters
  *entry = Block{g_nextId++, base, sizeInBytes};
  // Writes what QOTA_ParseName reads back: identifier 1 with 4096 bytes becomes "1.1000".
  std::snprintf(name, QOTA_NAME_SIZE, "%llX.%X", static_cast<unsigned long long>(entry->id),
                static_cast<unsigned>(sizeInBytes));
  return 1;
}

int32_t QOTA_UnregisterBlock(const void* address) {
  TableLock lock;
  for (Block& b : g_blocks) {
    // Free entries have a null base, so without the identifier test a null address would match one
    // and report success.
    if (b.id != 0 && b.base == address) {
      b = Block{};
      return 1;
    }
  }
  return 0;
}

}  // extern "C"
