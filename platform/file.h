// Files by descriptor with positioned reads and writes: POSIX descriptors, or on Windows C
// runtime descriptors over handles opened through the wide-character calls (UTF-8 names,
// long names, inputs shared for reading, writing and deleting).
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// Why an input did not open.
enum class PlatOpenError { kNone, kCannotOpen, kNotRegular };

// Opens an input for reading: only a regular file. The open never blocks (a FIFO without a
// writer, a device); anything but a regular file (a FIFO, a device, a folder) is closed
// again and refused with kNotRegular. A descriptor, or -1 with the reason in `error`.
int PlatFileOpenRead(const char* path, PlatOpenError* error = nullptr);
// Reads a whole input (a regular file, as PlatFileOpenRead) of at most maxBytes bytes
// (more is cut off). False when it does not open or a read fails.
bool PlatFileReadWhole(const char* path, std::string* bytes, int64_t maxBytes, PlatOpenError* error = nullptr);
// Outputs are written through platform/outfile.h, never opened here.
// 0, or -1.
int PlatFileClose(int fd);
// Reads up to `bytes` at `offset`, retrying short reads; the count read (less only at the
// end of the file), or -1 on an error.
int64_t PlatFileReadAt(int fd, void* buffer, int64_t bytes, int64_t offset);
// Writes all `bytes` at `offset`; the count written, or -1 on an error.
int64_t PlatFileWriteAt(int fd, const void* buffer, int64_t bytes, int64_t offset);
// Size in bytes, or -1.
int64_t PlatFileSize(int fd);

// What the programs need to know of a file: its kind, size and last change.
struct PlatFileInfo {
  bool isRegular = false;
  bool isDirectory = false;
  int64_t sizeInBytes = 0;
  int64_t modifiedSeconds = 0;  // since 1970-01-01 UTC
};
// Facts of the file at `path` (links followed); false when it cannot be examined.
bool PlatFileStat(const char* path, PlatFileInfo* info);
// Facts of an open descriptor; false on an error.
bool PlatFileStatOpen(int fd, PlatFileInfo* info);
// Opens `path` for reading without waiting (a directory or a FIFO too), examines it and
// closes it again: tells a file that can really be opened from one that merely exists.
// False when either step fails.
bool PlatFileProbe(const char* path, PlatFileInfo* info);
// True when both paths name one existing file (the same file reached by other names or
// links); false when either does not exist.
bool PlatSameFile(const char* a, const char* b);
// True when `path` still names the file open at `fd`, unchanged in size and time of last
// change (not replaced, cut or grown since): what is known of the descriptor holds for
// the name.
bool PlatFileStillNames(int fd, const char* path);
// 0, or -1.
int PlatFileRemove(const char* path);
// True when this process may create files in the directory `path`.
bool PlatPathWritable(const char* path);

// Single transfers for callers that count partial progress themselves; an interrupted call
// is retried. One read at the descriptor's position: the count read, 0 at the end, -1 on
// an error.
int64_t PlatFileReadSome(int fd, void* buffer, int64_t bytes);
// Writes all `bytes` at the descriptor's position (a pipe, standard output); the count
// written, or -1 on an error.
int64_t PlatFileWriteAll(int fd, const void* buffer, int64_t bytes);
// The system's temporary folder ($TMPDIR when absolute, else /tmp; on Windows the user's
// temporary folder with '/' separators), with a trailing separator.
std::string PlatTempFolder();
// One write at `offset`: the count written (may be short), or -1 on an error.
int64_t PlatFileWriteSomeAt(int fd, const void* buffer, int64_t bytes, int64_t offset);
// Moves the descriptor's position to `offset`; the new position, or -1.
int64_t PlatFileSeek(int fd, int64_t offset);
// One in-kernel copy of up to `bytes` from the input's position to `outFd` at `outOffset`,
// sparing the trip through user memory: the count copied, 0 at the end of the input, -1
// when the system cannot copy between these files (the caller then copies by reading and
// writing).
int64_t PlatFileCopyRange(int inFd, int outFd, int64_t bytes, int64_t outOffset);
// Starts writing `bytes` at `offset` of an output to its disk without waiting, so the
// final sync of a large file finds little left to write. Only a hint: where the system
// has no such call nothing happens, and durability still comes from the sync.
void PlatFileStartWriteBack(int fd, int64_t offset, int64_t bytes);

}  // namespace qel
