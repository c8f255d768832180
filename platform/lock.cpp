/*
 * Keeps a ranked recursive mutex in raw caller storage and recomputes its address on each call, so
 * the storage must not move between init and destroy.
 */
#include "platform/lock.h"

#include <cstdint>
#include <new>
#include <system_error>

#include "platform/lock_order.h"

namespace qel {
namespace {

void* AlignedObjectAddress(void* at) {
  auto addr = reinterpret_cast<uintptr_t>(at);
  // With an alignment of 8, 0x1004 becomes 0x1008 and 0x1008 stays.
  addr = (addr + kPlatMutexAlign - 1) & ~(uintptr_t{kPlatMutexAlign} - 1);
  return reinterpret_cast<void*>(addr);
}

PlatLockObject* ObjectAt(void* at) { return std::launder(static_cast<PlatLockObject*>(AlignedObjectAddress(at))); }

}  // namespace

bool PlatLockInit(void* at, int rank) {
  try {
    auto* object = new (AlignedObjectAddress(at)) PlatLockObject();
    object->rank = rank;
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool PlatLockDestroy(void* at) {
  ObjectAt(at)->~PlatLockObject();
  return true;
}

bool PlatLockEnter(void* at) {
  PlatLockObject* object = ObjectAt(at);
  // Comes before the wait, so a wrong order is noticed even where lock() would deadlock.
  PlatLockOrderEnter(object, object->rank, true);
  try {
    object->mutex.lock();
    return true;
  } catch (const std::system_error&) {
    // lock() threw, so the hold recorded above is taken back.
    PlatLockOrderLeft(object);
    return false;
  }
}

bool PlatLockLeave(void* at) {
  PlatLockObject* object = ObjectAt(at);
  object->mutex.unlock();
  // Needs only the address: another thread may hold the lock by now.
  PlatLockOrderLeft(object);
  return true;
}

}  // namespace qel
