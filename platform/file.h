// The stand-in for Win32 files: POSIX descriptors with positioned reads and writes.
#pragma once

#include <cstdint>

namespace qel {

// Each returns a descriptor, or -1.
int PlatFileOpenRead(const char* path);
// Creates or truncates (always replacing), permissions from the umask.
int PlatFileCreate(const char* path);
// 0, or -1.
int PlatFileClose(int fd);
// Reads up to `bytes` at `offset`, retrying short reads; the count read (less only at the
// end of the file), or -1 on an error.
int64_t PlatFileReadAt(int fd, void* buffer, int64_t bytes, int64_t offset);
// Writes all `bytes` at `offset`; the count written, or -1 on an error.
int64_t PlatFileWriteAt(int fd, const void* buffer, int64_t bytes, int64_t offset);
// Size in bytes, or -1.
int64_t PlatFileSize(int fd);

}  // namespace qel
