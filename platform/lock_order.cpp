#include "platform/lock_order.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/check_stack.h"

#if !defined(NDEBUG) && !defined(QEL_LOCK_CHECK)
#define QEL_LOCK_CHECK 1
#endif

namespace qel {
namespace {

constexpr int kUnset = -1;
std::atomic<int> g_mode{kUnset};
std::atomic<int> g_hits{0};

PlatLockOrderMode ModeFromEnvironment() {
  const char* text = std::getenv("QEL_LOCK_CHECK");
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, "abort") == 0) return PlatLockOrderMode::kAbort;
  if (std::strcmp(text, "report") == 0) return PlatLockOrderMode::kReport;
  if (std::strcmp(text, "off") == 0 || std::strcmp(text, "0") == 0) return PlatLockOrderMode::kOff;
  return PlatLockOrderMode::kAbort;
}

#if defined(QEL_LOCK_CHECK)

// The locks this thread holds, in the order taken. Deeper nesting than this is not
// checked (no path of the engine comes near it).
constexpr int kHeldMax = 32;
struct Held {
  const void* lock;
  int rank;
  int count;
};
struct HeldSet {
  Held items[kHeldMax];
  int size = 0;
  int overflow = 0;  // holds past kHeldMax, neither checked nor recorded
};
thread_local HeldSet t_held;

// Call sites reported already in the report mode, by their call stack.
checks::SiteSet g_sites;

void Breach(const void* lock, int rank, const Held& held) {
  const PlatLockOrderMode mode = PlatLockOrderGetMode();
  if (mode == PlatLockOrderMode::kOff) return;
  g_hits.fetch_add(1);
  checks::Stack stack;
  checks::TakeStack(&stack);
  if (mode == PlatLockOrderMode::kReport && !g_sites.FirstTime(checks::StackKey(stack))) return;
  // Addresses as 0x and lower-case hex on every system (%p's form is the C library's).
  const auto at = reinterpret_cast<uintptr_t>(lock);
  const auto heldAt = reinterpret_cast<uintptr_t>(held.lock);
  if (held.rank == kPlatLockUnranked) {
    std::fprintf(stderr,
                 "lock check: lock 0x%" PRIxPTR
                 " of rank %d taken while this thread holds the unranked lock 0x%" PRIxPTR "\n",
                 at, rank, heldAt);
  } else {
    std::fprintf(stderr,
                 "lock check: lock 0x%" PRIxPTR " of rank %d taken while this thread holds lock 0x%" PRIxPTR
                 " of rank %d\n",
                 at, rank, heldAt, held.rank);
  }
  checks::PrintStack(stack);
  std::fflush(stderr);
  if (mode == PlatLockOrderMode::kAbort) std::abort();
}

#endif

}  // namespace

bool PlatLockOrderBuilt() {
#if defined(QEL_LOCK_CHECK)
  return true;
#else
  return false;
#endif
}

void PlatLockOrderSetMode(PlatLockOrderMode mode) { g_mode.store(static_cast<int>(mode)); }

PlatLockOrderMode PlatLockOrderGetMode() {
  int mode = g_mode.load();
  if (mode == kUnset) {
    int expected = kUnset;
    g_mode.compare_exchange_strong(expected, static_cast<int>(ModeFromEnvironment()));
    mode = g_mode.load();
  }
  return static_cast<PlatLockOrderMode>(mode);
}

int PlatLockOrderHits() { return g_hits.load(); }

#if defined(QEL_LOCK_CHECK)

void PlatLockOrderEnter(const void* lock, int rank, bool reentrant) {
  HeldSet& set = t_held;
  for (int i = set.size - 1; i >= 0; --i) {
    if (set.items[i].lock == lock) {
      if (reentrant) {
        ++set.items[i].count;
        return;
      }
      break;  // a plain mutex taken twice: a breach against itself below
    }
  }
  if (rank != kPlatLockUnranked) {
    for (int i = 0; i < set.size; ++i) {
      const Held& held = set.items[i];
      if (held.rank == kPlatLockUnranked || held.rank >= rank) {
        Breach(lock, rank, held);
        break;
      }
    }
  }
  if (set.size == kHeldMax) {
    ++set.overflow;
    return;
  }
  set.items[set.size++] = Held{lock, rank, 1};
}

void PlatLockOrderLeft(const void* lock) {
  HeldSet& set = t_held;
  for (int i = set.size - 1; i >= 0; --i) {
    if (set.items[i].lock != lock) continue;
    if (--set.items[i].count > 0) return;
    // Locks may be left in any order: close the gap.
    for (int j = i + 1; j < set.size; ++j) set.items[j - 1] = set.items[j];
    --set.size;
    return;
  }
  if (set.overflow > 0) --set.overflow;
}

#else

void PlatLockOrderEnter(const void*, int, bool) {}
void PlatLockOrderLeft(const void*) {}

#endif

}  // namespace qel
