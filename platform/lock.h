// A recursive lock that lives in storage the caller provides (the stand-in for a
// critical section object). The storage needs only 4-byte alignment; the lock itself
// sits at the first suitably aligned address inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qel {

// The lock and its place in the lock order (platform/lock_order.h).
struct PlatLockObject {
#if defined(_WIN32)
  // A CRITICAL_SECTION (lock_win32.cpp checks the size), opaque here to keep windows.h out.
  alignas(void*) unsigned char section[sizeof(void*) * 4 + 8];
#else
  std::recursive_mutex mutex;
#endif
  int32_t rank = 0;
};

inline constexpr size_t kPlatMutexAlign = alignof(PlatLockObject);
// Bytes of storage one lock occupies: the object plus the worst-case slack between a
// 4-byte and the object's own alignment, rounded up to a multiple of 4.
inline constexpr size_t kPlatLockSize = (sizeof(PlatLockObject) + kPlatMutexAlign - 4 + 3) / 4 * 4;

// Each returns false when the system call failed. `at` must be 4-byte aligned and hold
// kPlatLockSize bytes. `rank` orders the lock against the others (0: unranked).
bool PlatLockInit(void* at, int rank = 0);
bool PlatLockDestroy(void* at);
bool PlatLockEnter(void* at);
bool PlatLockLeave(void* at);

}  // namespace qel
