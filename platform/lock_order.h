// A debug check of the lock order. The module locks that nest carry a rank, outermost
// first; a thread may take a ranked lock only while every ranked lock it holds has a lower
// rank. Taking a lock the thread holds already is fine when the lock is re-entrant.
// Locks without a rank are leaves: a thread that holds one takes no ranked lock.
//
// The locks count their holds here (platform/lock.cpp for the re-entrant locks, and
// PlatOrderedMutex below), per thread. The check is compiled into debug builds and builds
// with QEL_LOCK_CHECK (the test builds); elsewhere the calls do nothing. What a breach does
// is chosen at run time: "abort" (the default: a message naming both locks and the call
// stack on standard error, then abort), "report" (the same message once per call site, and
// the lock is taken all the same) or "off", from the environment variable QEL_LOCK_CHECK or
// PlatLockOrderSetMode.
#pragma once

#include <mutex>

// A class holding a std::mutex has a constexpr constructor (its global objects are ready
// before any initialiser runs) only where the thread library's mutex initialiser is a
// constant: glibc's is, MinGW's winpthreads' (a pointer cast) is not, and there such
// globals are initialised at start-up, before main, as the module locks need.
#if defined(_WIN32)
#define QEL_MUTEX_CONSTEXPR
#else
#define QEL_MUTEX_CONSTEXPR constexpr
#endif

namespace qel {

// The lock order, outermost first. Each rank names who creates the lock.
enum PlatLockRank : int {
  kPlatLockUnranked = 0,
  kPlatLockServerType = 1,   // runtime/hob: one per server type, held for a whole pass
  kPlatLockEngine = 2,       // playback/vokt_core: the engine lock
  kPlatLockFileDevice = 3,   // runtime/byno: the file device
  kPlatLockRenderer = 4,     // sound/zebro
  kPlatLockDq = 5,           // runtime/dq: shared by every DQ buffer
  kPlatLockSoundDevice = 6,  // platform/sound: a device buffer, held for a copy
  kPlatLockWorker = 7,       // runtime/qeldlg: the worker module's bookkeeping
};

enum class PlatLockOrderMode { kOff, kReport, kAbort };

// The calling thread, before it waits for `lock` (rank 0: unranked). `reentrant`: taking
// it again while held is allowed.
void PlatLockOrderEnter(const void* lock, int rank, bool reentrant);
// The calling thread, after it released one hold of `lock`.
void PlatLockOrderLeft(const void* lock);

// Any thread. True when the check is compiled in.
bool PlatLockOrderBuilt();
// Any thread. Sets the mode (for tests); the environment's choice until then.
void PlatLockOrderSetMode(PlatLockOrderMode mode);
PlatLockOrderMode PlatLockOrderGetMode();
// Breaches seen since the start, in every mode but off (for tests).
int PlatLockOrderHits();

// A plain (not re-entrant) mutex with a rank, for the ranked locks that are not lock
// objects in a work area. Meets the standard's Lockable, so std::lock_guard takes it.
class PlatOrderedMutex {
 public:
  QEL_MUTEX_CONSTEXPR explicit PlatOrderedMutex(PlatLockRank rank) : rank_(rank) {}
  PlatOrderedMutex(const PlatOrderedMutex&) = delete;
  PlatOrderedMutex& operator=(const PlatOrderedMutex&) = delete;

  void lock() {
    PlatLockOrderEnter(this, rank_, false);
    mutex_.lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    PlatLockOrderEnter(this, rank_, false);
    return true;
  }
  void unlock() {
    mutex_.unlock();
    PlatLockOrderLeft(this);
  }

 private:
  std::mutex mutex_;
  PlatLockRank rank_;
};

}  // namespace qel
