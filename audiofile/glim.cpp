/*
 * Forwards file calls to a replaceable table of operations, falling back to the default table when
 * none is set. Opening picks the current table and pairs it with the file that table returns;
 * later calls on the pair go to that same table. Each call first checks the pair, and problems
 * found here go to the registered error callback. The table and the callback are process-wide
 * atomics, while a pair itself has no locking.
 */
#include "audiofile/glim.h"

#include "audiofile/glimposix.h"

#include <atomic>
#include <new>

// Owned by the caller from a successful open until GLIM_Close or GLIM_Discard deletes it.
struct GlimFile {
  const GlimFileOps* ops;
  void* file;
};

namespace {

const char kModule[] = "GLIM";

std::atomic<const GlimFileOps*> g_ops{nullptr};
std::atomic<GlimErrFunc> g_errFunc{nullptr};
std::atomic<void*> g_errValue{nullptr};

const GlimFileOps* CurrentOps() {
  const GlimFileOps* ops = g_ops.load();
  return ops != nullptr ? ops : GLIM_GetDefaultFileOps();
}

bool Usable(GlimFile* file) {
  if (file == nullptr) {
    GLIM_ReportError(GLIM_ERR_ARGUMENT);
    return false;
  }
  if (file->ops == nullptr || file->file == nullptr) {
    GLIM_ReportError(GLIM_ERR_NO_TABLE);
    return false;
  }
  return true;
}

GlimFile* OpenWith(const char* path, bool forWriting) {
  if (path == nullptr) {
    GLIM_ReportError(GLIM_ERR_ARGUMENT);
    return nullptr;
  }
  const GlimFileOps* ops = CurrentOps();
  // Just the entry needed for this open is checked, so a read-only table can leave createWrite
  // null.
  if (ops == nullptr || (forWriting ? ops->createWrite : ops->openRead) == nullptr) {
    GLIM_ReportError(GLIM_ERR_NO_TABLE);
    return nullptr;
  }
  // Allocated before the file is opened, so running out of memory neither creates a file nor
  // leaves one open.
  auto* pair = new (std::nothrow) GlimFile{ops, nullptr};
  if (pair == nullptr) {
    GLIM_ReportError(GLIM_ERR_NO_MEMORY);
    return nullptr;
  }
  pair->file = forWriting ? ops->createWrite(path) : ops->openRead(path);
  if (pair->file == nullptr) {
    GLIM_ReportError(GLIM_ERR_OPEN);
    delete pair;
    return nullptr;
  }
  return pair;
}

}  // namespace

extern "C" {

void GLIM_SetFileOps(const GlimFileOps* ops) { g_ops.store(ops); }
const GlimFileOps* GLIM_GetFileOps(void) { return CurrentOps(); }

void GLIM_SetErrCallback(GlimErrFunc func, void* value) {
  // Stored before the function, because GLIM_ReportError loads them in the opposite order: whoever
  // sees the new function also sees its value.
  g_errValue.store(value);
  g_errFunc.store(func);
}

void GLIM_ReportError(int32_t code) {
  // Tested and called through one local copy, so clearing the callback in between cannot lead to a
  // null call.
  GlimErrFunc func = g_errFunc.load();
  if (func != nullptr) func(kModule, code, g_errValue.load());
}

GlimFile* GLIM_OpenRead(const char* path) { return OpenWith(path, false); }
GlimFile* GLIM_CreateWrite(const char* path) { return OpenWith(path, true); }

int32_t GLIM_Close(GlimFile* file) {
  if (!Usable(file)) return -1;
  // The pair is deleted even if the table reports failure, so the pointer must not be used again
  // after -1 from here.
  int32_t result = file->ops->close(file->file);
  delete file;
  return result;
}

int32_t GLIM_Discard(GlimFile* file) {
  if (!Usable(file)) return -1;
  // GlimPosixDiscard casts to the default table's own file type, so files of another table must go
  // through their own close.
  const int32_t result =
      file->ops == GLIM_GetDefaultFileOps() ? GlimPosixDiscard(file->file) : file->ops->close(file->file);
  delete file;
  return result;
}

int32_t GLIM_Read(GlimFile* file, void* buffer, int32_t bytes) {
  if (!Usable(file)) return -1;
  if (buffer == nullptr || bytes < 0) {
    GLIM_ReportError(GLIM_ERR_ARGUMENT);
    return -1;
  }
  return file->ops->read(file->file, buffer, bytes);
}

int32_t GLIM_Write(GlimFile* file, const void* buffer, int32_t bytes) {
  if (!Usable(file)) return -1;
  if (buffer == nullptr || bytes < 0) {
    GLIM_ReportError(GLIM_ERR_ARGUMENT);
    return -1;
  }
  return file->ops->write(file->file, buffer, bytes);
}

int64_t GLIM_Seek(GlimFile* file, int64_t offset, int32_t origin) {
  if (!Usable(file)) return -1;
  return file->ops->seek(file->file, offset, origin);
}

int64_t GLIM_Tell(GlimFile* file) {
  if (!Usable(file)) return -1;
  return file->ops->tell(file->file);
}

int64_t GLIM_Size(GlimFile* file) {
  if (!Usable(file)) return -1;
  return file->ops->size(file->file);
}

}  // extern "C"
