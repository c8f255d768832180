/*
 * Builds a recursive mutex inside caller storage; every call recomputes its address from `at`, so
 * the storage must stay put from init to destroy.
 */
#include "platform/lock.h"

#include <cstdint>
#include <new>
#include <system_error>

namespace qel {
namespace {

void* AlignedMutexAddress(void* at) {
  auto addr = reinterpret_cast<uintptr_t>(at);
  // Rounds up to a multiple of the alignment: with 8, 0x1004 becomes 0x1008 and 0x1008 stays.
  addr = (addr + kPlatMutexAlign - 1) & ~(uintptr_t{kPlatMutexAlign} - 1);
  return reinterpret_cast<void*>(addr);
}

std::recursive_mutex* MutexAt(void* at) {
  return std::launder(static_cast<std::recursive_mutex*>(AlignedMutexAddress(at)));
}

}  // namespace

bool PlatLockInit(void* at) {
  try {
    new (AlignedMutexAddress(at)) std::recursive_mutex();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool PlatLockDestroy(void* at) {
  MutexAt(at)->~recursive_mutex();
  return true;
}

bool PlatLockEnter(void* at) {
  try {
    MutexAt(at)->lock();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool PlatLockLeave(void* at) {
  // The calling thread must hold the lock; unlock reports no error.
  MutexAt(at)->unlock();
  return true;
}

}  // namespace qel
