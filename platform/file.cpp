#include "platform/file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {

int PlatFileOpenRead(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    struct stat st;
    // A directory opens for reading but is not a file.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return -1;
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  }
  return fd;
}

int PlatFileCreate(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int PlatFileClose(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int64_t PlatFileReadAt(int fd, void* buffer, int64_t bytes, int64_t offset) {
  auto* at = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd, at + done, static_cast<size_t>(bytes - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t PlatFileWriteAt(int fd, const void* buffer, int64_t bytes, int64_t offset) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pwrite(fd, at + done, static_cast<size_t>(bytes - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += n;
  }
  return done;
}

int64_t PlatFileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace qel
