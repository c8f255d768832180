/*
 * Collects appended bytes in a fixed table of output slots and writes them to temporary files.
 * BeginChecked claims a slot and resets it before CreateTemp; appends then go through an 8192-byte
 * buffer that Flush writes at appendPos, and FinishFile empties it, calls the system's last step
 * and syncs. The first failure sticks to the slot: later appends write nothing and report the same
 * errno. Only the slot's state is atomic, so one output must not be used from two threads at once.
 */
#include "platform/outfile_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/outfile_testing.h"

namespace qel {

namespace outfile {

// Zeroed at start, and 0 is kFree, so every slot can be claimed without setup.
PlatOutFile g_outputs[kPlatOutFileMax];

namespace {

std::once_flag g_cleanupOnce;
std::atomic<uint64_t (*)()> g_nameSource{nullptr};

}  // namespace

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t RandomWord() {
  // Loaded once, so clearing the source meanwhile cannot leave a null pointer to call.
  if (uint64_t (*source)() = g_nameSource.load()) return source();
  return SystemRandomWord();
}

size_t StemLength(const char* name) {
  size_t len = strnlen(name, kStemBytes + 1);
  if (len <= kStemBytes) return len;
  // With a two-byte character at bytes 31 and 32, name[32] is a continuation byte, so the cut
  // moves back to 31 and drops the whole character.
  len = kStemBytes;
  while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  return len;
}

bool FormatTempName(const char* target, char* out, size_t capacity) {
  const size_t folder = FolderLength(target);
  const char* name = target + folder;
  const size_t stem = StemLength(name);
  const int n = std::snprintf(out, capacity, "%.*s.%.*s.%016llx.tmp", static_cast<int>(folder), target,
                              static_cast<int>(stem), name, static_cast<unsigned long long>(RandomWord()));
  // snprintf returns the length it needed, so n at or above capacity means the name was cut.
  return n > 0 && static_cast<size_t>(n) < capacity;
}

PlatOutFile* ClaimSlot() {
  for (PlatOutFile& out : g_outputs) {
    // A failed exchange overwrites this with the slot's state, so it is set afresh for each slot.
    int expected = kFree;
    if (out.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) return &out;
  }
  return nullptr;
}

void Release(PlatOutFile* out) {
  out->fd = -1;
  // Must come last: from here another thread may claim the slot.
  out->state.store(kFree, std::memory_order_release);
}

void NoteFailure(PlatOutFile* out) {
  if (!out->failed || out->error == 0) out->error = errno != 0 ? errno : EIO;
  out->failed = true;
}

bool Flush(PlatOutFile* out) {
  if (out->buffered > 0) {
    if (PlatFileWriteAt(out->fd, out->buffer, out->buffered, out->appendPos) != out->buffered) NoteFailure(out);
    // Moves on even after a failed write, so a later Flush does not write these bytes again; the
    // failure itself stays.
    out->appendPos += out->buffered;
    out->buffered = 0;
  }
  return !out->failed;
}

void FinishFile(PlatOutFile* out, void (*ready)(PlatOutFile*)) {
  const bool ok = Flush(out);
  if (ok) ready(out);
  if (ok && !out->synced && !SyncFile(out)) NoteFailure(out);  // a full disk may show only here
}

PlatOutFile* Refuse(int error) {
  errno = error;
  return nullptr;
}

PlatOutFile* BeginChecked(const char* target, unsigned flags) {
  std::call_once(g_cleanupOnce, &InstallCleanup);
  PlatOutFile* out = ClaimSlot();
  if (out == nullptr) return Refuse(EMFILE);
  out->flags = flags;
  out->failed = false;
  out->synced = false;
  out->error = 0;
  out->appendPos = 0;
  out->buffered = 0;
  // Cuts a longer name silently, so the caller must already have refused one of kNameMax bytes or
  // more.
  std::snprintf(out->target, sizeof out->target, "%s", target);
  out->fd = CreateTemp(out);
  if (out->fd < 0) {
    const int error = errno;
    Release(out);
    return Refuse(error != 0 ? error : EIO);
  }
  return out;
}

}  // namespace outfile

using namespace outfile;

PlatOutRefusal PlatOutFileCheck(const char* target, const std::vector<std::string>& inputs) {
  if (target == nullptr) return PlatOutRefusal::kNone;
  if (!Replaceable(target)) return PlatOutRefusal::kNotRegular;
  for (const std::string& input : inputs) {
    if (PlatSameFile(target, input.c_str())) return PlatOutRefusal::kIsInput;
  }
  return PlatOutRefusal::kNone;
}

std::string PlatOutRefusalText(const std::string& target, PlatOutRefusal why) {
  switch (why) {
    case PlatOutRefusal::kNotRegular: return target + " is not a regular file";
    case PlatOutRefusal::kIsInput: return target + " is one of the input files";
    case PlatOutRefusal::kNone: break;
  }
  return {};
}

int PlatOutFileFd(const PlatOutFile* out) { return out->fd; }

const char* PlatOutFileTempPath(const PlatOutFile* out) { return out->temp; }

bool PlatOutFileAppend(PlatOutFile* out, const void* data, int64_t bytes) {
  const auto* at = static_cast<const unsigned char*>(data);
  if (bytes > 0) out->synced = false;
  while (bytes > 0 && !out->failed) {
    // Needs an empty buffer, or the bytes would land out of order. With 8000 buffered, an append
    // of 10000 first copies 192, flushes, then writes the other 9808 directly.
    if (out->buffered == 0 && bytes >= kBufferBytes) {
      // Large pieces go straight to the file.
      if (PlatFileWriteAt(out->fd, at, bytes, out->appendPos) != bytes) NoteFailure(out);
      out->appendPos += bytes;
      break;
    }
    const int64_t n = std::min(bytes, kBufferBytes - out->buffered);
    std::memcpy(out->buffer + out->buffered, at, static_cast<size_t>(n));
    out->buffered += n;
    at += n;
    bytes -= n;
    if (out->buffered == kBufferBytes) Flush(out);
  }
  if (out->failed) errno = out->error;
  return !out->failed;
}

void PlatOutFileSetFailed(PlatOutFile* out) {
  if (!out->failed) out->error = EIO;
  out->failed = true;
}

int PlatOutFileError(const PlatOutFile* out) { return out->failed ? out->error : 0; }

bool PlatOutFileSync(PlatOutFile* out) {
  if (out == nullptr) {
    errno = EBADF;
    return false;
  }
  if (Flush(out) && !SyncFile(out)) NoteFailure(out);  // a full disk may show only here
  // Lets FinishFile skip its own sync if nothing is appended in between.
  out->synced = !out->failed;
  if (out->failed) errno = out->error;
  return !out->failed;
}

void PlatOutFileSetNameSourceForTest(uint64_t (*source)()) { g_nameSource.store(source); }

int PlatOutFileLiveCountForTest() {
  int n = 0;
  // Counts kBusy slots too, so an output still being begun is included.
  for (const PlatOutFile& out : g_outputs) n += out.state.load(std::memory_order_acquire) != kFree ? 1 : 0;
  return n;
}

}  // namespace qel
