// Handles that point into a fixed pool of records. A handle is checked in this order:
// null, then "a record of this pool" (inside the table, on a record boundary), then the
// record's in-use flag. A foreign pointer is never read; it counts as not in use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

enum class HandleFault { kNone, kNull, kInvalid };

// The record `h` points at, when it is a record of `pool` and `inUse(record)` holds;
// else null, with the reason in *fault (when given) so each module reports in its own
// words.
template <typename T, std::size_t N, typename InUse>
T* PoolRecord(const void* h, T (&pool)[N], InUse inUse, HandleFault* fault = nullptr) {
  HandleFault result = HandleFault::kNull;
  T* record = nullptr;
  if (h != nullptr) {
    const auto addr = reinterpret_cast<std::uintptr_t>(h);
    const auto first = reinterpret_cast<std::uintptr_t>(&pool[0]);
    const auto end = reinterpret_cast<std::uintptr_t>(&pool[0] + N);
    result = HandleFault::kInvalid;
    if (addr >= first && addr < end && (addr - first) % sizeof(T) == 0) {
      T* candidate = &pool[(addr - first) / sizeof(T)];
      if (inUse(*candidate)) {
        record = candidate;
        result = HandleFault::kNone;
      }
    }
  }
  if (fault != nullptr) *fault = result;
  return record;
}

}  // namespace qel
