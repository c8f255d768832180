// Handles that point into a fixed pool of records. A handle is checked in this order:
// null, then "a record of this pool" (inside the table, on a record boundary), then the
// record's in-use flag. A foreign pointer is never read; it counts as not in use.
//
// The names of record fields and what "handle" means: CONTRIBUTING.md, House rules.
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

// For modules whose operations run under their caller's lock.
struct NoLock {};

// The entry of an operation on a pooled handle, one idiom for every pool: the module's
// lock (Guard) is held from before the record is looked up to the operation's end; a
// null handle and one that is no record in use are reported in the module's own words
// and give no record. The entry reads as the record pointer (null for a bad handle).
template <typename T, typename Guard>
class PoolEntry {
 public:
  // lookup(h, &fault): the module's PoolRecord over its table; report(fault): its texts.
  template <typename Lookup, typename Report>
  PoolEntry(const void* h, Lookup lookup, Report report) : record_(Enter(h, lookup, report)) {}
  PoolEntry(const PoolEntry&) = delete;
  PoolEntry& operator=(const PoolEntry&) = delete;

  operator T*() const { return record_; }
  T* operator->() const { return record_; }

 private:
  template <typename Lookup, typename Report>
  static T* Enter(const void* h, Lookup lookup, Report report) {
    HandleFault fault = HandleFault::kNone;
    T* record = lookup(h, &fault);
    if (fault != HandleFault::kNone) report(fault);
    return record;
  }

  Guard guard_;  // first: taken before the lookup
  T* record_;
};

}  // namespace qel
