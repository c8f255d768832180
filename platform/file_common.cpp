/*
 * Reads a regular file into a string in pieces of up to 64 KiB, stopping at the limit or the end.
 */
#include "platform/file.h"

#include <algorithm>
#include <string>

namespace qel {

bool PlatFileReadWhole(const char* path, std::string* bytes, int64_t maxBytes, PlatOpenError* error) {
  bytes->clear();
  const int fd = PlatFileOpenRead(path, error);
  if (fd < 0) return false;
  char piece[65536];
  int64_t total = 0;
  bool ok = true;
  while (total < maxBytes) {
    const int64_t n = PlatFileReadAt(fd, piece, std::min<int64_t>(sizeof piece, maxBytes - total), total);
    // Pieces read before the failure stay in bytes although the result is false.
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->append(piece, static_cast<size_t>(n));
    total += n;
  }
  PlatFileClose(fd);
  if (!ok && error != nullptr) *error = PlatOpenError::kCannotOpen;
  return ok;
}

}  // namespace qel
