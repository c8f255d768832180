// The output writer's parts every system shares (outfile_common.cpp): the slot table, the
// buffer, failure bookkeeping and the temporary name. Each system's file (outfile.cpp,
// outfile_win32.cpp) supplies the hooks below and its own begin checks, commit and abandon.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/outfile.h"

#if defined(_WIN32)
#include <wchar.h>
#else
#include <climits>
#include <sys/types.h>
#endif

namespace qel {

namespace outfile {

enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2 };

// Bytes of the target's name kept in the temporary name: enough to tell whose it is, short
// enough that a 255-byte name still gives a temporary name within the same limit.
constexpr size_t kStemBytes = 32;
constexpr int kNameTries = 64;
constexpr int64_t kBufferBytes = 8192;
#if defined(_WIN32)
// Long names (the "\\?\" form) reach far beyond MAX_PATH.
constexpr size_t kNameMax = 4096;
#else
constexpr size_t kNameMax = PATH_MAX;
#endif

}  // namespace outfile

// One output. The stop handler (a signal handler, a console handler) reads only `state`
// and the system's own temporary-name fields; those are complete before `state` becomes
// kLive and stay so until it is kFree again.
struct PlatOutFile {
  std::atomic<int> state;
#if !defined(_WIN32)
  pid_t ownerPid;
#endif
  int fd;
  unsigned flags;
  bool failed;
  bool synced;  // on the disk as far as appended (PlatOutFileSync, no append since)
  int error;    // errno of the first failure
  int64_t appendPos;
  int64_t buffered;
  char temp[outfile::kNameMax];
  char target[outfile::kNameMax];
#if defined(_WIN32)
  wchar_t tempWide[outfile::kNameMax];
#endif
  unsigned char buffer[outfile::kBufferBytes];
};

namespace outfile {

extern PlatOutFile g_outputs[kPlatOutFileMax];

// Shared (outfile_common.cpp).
uint64_t Mix(uint64_t x);
// The test's name source if one is set, else the system's.
uint64_t RandomWord();
// At most kStemBytes of the name, never ending inside a UTF-8 sequence.
size_t StemLength(const char* name);
// "<folder>.<stem>.<16 hex digits>.tmp" into `out` (`capacity` bytes); false if it does
// not fit.
bool FormatTempName(const char* target, char* out, size_t capacity);
PlatOutFile* ClaimSlot();
void Release(PlatOutFile* out);
// Marks the output failed with errno's reason, the first one kept.
void NoteFailure(PlatOutFile* out);
bool Flush(PlatOutFile* out);
// The commit's first part: the buffer out, the system's last touch (`ready`, skipped once
// failed), and a sync unless one came after the last append.
void FinishFile(PlatOutFile* out, void (*ready)(PlatOutFile*));
PlatOutFile* Refuse(int error);
// The rest of a begin once the target passed the system's checks: cleanup installed, a
// slot claimed, the temporary file created.
PlatOutFile* BeginChecked(const char* target, unsigned flags);

// The system's (outfile.cpp, outfile_win32.cpp).
uint64_t SystemRandomWord();
// Length of the folder part of `path`, 0 for a bare name.
size_t FolderLength(const char* path);
// A name is written over only when nothing is there, or a regular file, or a link to one.
bool Replaceable(const char* target);
// Once per process: the temporary files go when the program ends or is stopped.
void InstallCleanup();
// Creates the temporary file beside out->target; its descriptor, or -1 with errno set.
int CreateTemp(PlatOutFile* out);
// The appended bytes to the disk; false with errno set.
bool SyncFile(PlatOutFile* out);

}  // namespace outfile

}  // namespace qel
