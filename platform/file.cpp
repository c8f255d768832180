/*
 * Reads, writes and examines files through POSIX descriptors. Opens and transfers cut off by a
 * signal (EINTR) are made again, in loops that either push on until the bytes are through or hand
 * a single, possibly short, transfer back to the caller. The positioned calls leave the
 * descriptor's own position alone, while PlatFileReadSome, PlatFileWriteAll, PlatFileSeek and the
 * input side of PlatFileCopyRange work on it. Facts come from stat or fstat, and two names are one
 * file when device and inode agree.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace qel {

int PlatFileOpenRead(const char* path, PlatOpenError* error) {
  PlatOpenError dummy;
  PlatOpenError& why = error != nullptr ? *error : dummy;
  why = PlatOpenError::kNone;
  int fd;
  do {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the kind check below
    // gets its turn.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = PlatOpenError::kCannotOpen;
    return -1;
  }
  struct stat st {};
  // Examined through the descriptor, so the answer is about the very file that was opened even if
  // the path is renamed meanwhile.
  const bool examined = ::fstat(fd, &st) == 0;
  if (!examined || !S_ISREG(st.st_mode)) {
    why = examined ? PlatOpenError::kNotRegular : PlatOpenError::kCannotOpen;
    ::close(fd);
    return -1;
  }
  // Reads of a regular file block as usual from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    why = PlatOpenError::kCannotOpen;
    ::close(fd);
    return -1;
  }
#if defined(POSIX_FADV_SEQUENTIAL)
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

int PlatFileClose(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int64_t PlatFileReadAt(int fd, void* buffer, int64_t bytes, int64_t offset) {
  auto* at = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  // Asked for 100 bytes with 70 left, the first pread gives 70 and the second 0, which ends the
  // loop with 70. An error gives -1 even after earlier pieces arrived.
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
  // A short write goes on where it stopped: 40 of 100 bytes written makes the next call send 60 at
  // offset + 40.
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

namespace {

void FillInfo(const struct stat& st, PlatFileInfo* info) {
  info->isRegular = S_ISREG(st.st_mode);
  info->isDirectory = S_ISDIR(st.st_mode);
  info->sizeInBytes = static_cast<int64_t>(st.st_size);
  info->modifiedSeconds = static_cast<int64_t>(st.st_mtime);
}

}  // namespace

bool PlatFileStat(const char* path, PlatFileInfo* info) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool PlatSameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PlatFileStillNames(int fd, const char* path) {
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0 || ::stat(path, &named) != 0) return false;
  // A file put in its place has another inode; an edit in place is looked for in the size and in
  // the change time, down to nanoseconds.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino && open.st_size == named.st_size &&
         open.st_mtim.tv_sec == named.st_mtim.tv_sec && open.st_mtim.tv_nsec == named.st_mtim.tv_nsec;
}

bool PlatFileStatOpen(int fd, PlatFileInfo* info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool PlatFileProbe(const char* path, PlatFileInfo* info) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not hold us up
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool known = PlatFileStatOpen(fd, info);
  ::close(fd);
  return known;
}

int PlatFileRemove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

bool PlatPathWritable(const char* path) { return ::access(path, W_OK) == 0; }

int64_t PlatFileReadSome(int fd, void* buffer, int64_t bytes) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, static_cast<size_t>(bytes));
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t PlatFileWriteAll(int fd, const void* buffer, int64_t bytes) {
  const auto* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(fd, p + done, static_cast<size_t>(bytes - done));
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is a failure here; going round on it could repeat forever.
    if (n <= 0) return -1;
    done += n;
  }
  return done;
}

std::string PlatTempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR gives /tmp, so folder has at least one character for
  // back(); /var/tmp comes out as /var/tmp/.
  std::string folder = base != nullptr && base[0] == '/' ? base : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

int64_t PlatFileWriteSomeAt(int fd, const void* buffer, int64_t bytes, int64_t offset) {
  ssize_t n;
  do {
    n = ::pwrite(fd, buffer, static_cast<size_t>(bytes), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t PlatFileSeek(int fd, int64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET); }

void PlatFileStartWriteBack(int fd, int64_t offset, int64_t bytes) {
#if defined(__linux__)
  // SYNC_FILE_RANGE_WRITE alone queues the dirty pages and returns; a failure only means
  // the final sync does all the work.
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(bytes), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)bytes;
#endif
}

int64_t PlatFileCopyRange(int inFd, int outFd, int64_t bytes, int64_t outOffset) {
#if defined(__linux__)
  ssize_t n;
  do {
    // Made afresh for each try, because the call moves it; the null input offset makes the input's
    // own position advance instead.
    loff_t outPos = static_cast<loff_t>(outOffset);
    n = ::copy_file_range(inFd, nullptr, outFd, &outPos, static_cast<size_t>(bytes), 0);
  } while (n < 0 && errno == EINTR);
  return n;
#else
  (void)inFd;
  (void)outFd;
  (void)bytes;
  (void)outOffset;
  return -1;
#endif
}

}  // namespace qel
