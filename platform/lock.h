// A recursive lock that lives in storage the caller provides (the stand-in for a
// critical section object). The storage needs only 4-byte alignment; the mutex itself
// sits at the first suitably aligned address inside it.
#pragma once

#include <cstddef>
#include <mutex>

namespace qel {

inline constexpr size_t kPlatMutexAlign = alignof(std::recursive_mutex);
// Bytes of storage one lock occupies: the mutex plus the worst-case slack between a
// 4-byte and the mutex's own alignment, rounded up to a multiple of 4.
inline constexpr size_t kPlatLockSize =
    (sizeof(std::recursive_mutex) + kPlatMutexAlign - 4 + 3) / 4 * 4;

// Each returns false when the system call failed. `at` must be 4-byte aligned and hold
// kPlatLockSize bytes.
bool PlatLockInit(void* at);
bool PlatLockDestroy(void* at);
bool PlatLockEnter(void* at);
bool PlatLockLeave(void* at);

}  // namespace qel
