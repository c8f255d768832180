// The re-entrant lock on Windows: a critical section, which is re-entrant already.
#include "platform/lock.h"

#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/lock_order.h"

namespace qel {
namespace {

static_assert(sizeof(PlatLockObject::section) == sizeof(CRITICAL_SECTION), "the lock's room fits a critical section");
static_assert(alignof(PlatLockObject) >= alignof(CRITICAL_SECTION),
              "the lock's room is aligned for a critical section");

// Spins before a contended enter sleeps: the engine's holds are short copies.
constexpr DWORD kSpinCount = 4000;

void* AlignedObjectAddress(void* at) {
  auto addr = reinterpret_cast<uintptr_t>(at);
  addr = (addr + kPlatMutexAlign - 1) & ~(uintptr_t{kPlatMutexAlign} - 1);
  return reinterpret_cast<void*>(addr);
}

PlatLockObject* ObjectAt(void* at) { return std::launder(static_cast<PlatLockObject*>(AlignedObjectAddress(at))); }

CRITICAL_SECTION* SectionOf(PlatLockObject* object) { return reinterpret_cast<CRITICAL_SECTION*>(object->section); }

}  // namespace

bool PlatLockInit(void* at, int rank) {
  auto* object = new (AlignedObjectAddress(at)) PlatLockObject();
  object->rank = rank;
  // Fails only on systems before Vista, out of memory.
  return InitializeCriticalSectionAndSpinCount(SectionOf(object), kSpinCount) != 0;
}

bool PlatLockDestroy(void* at) {
  PlatLockObject* object = ObjectAt(at);
  DeleteCriticalSection(SectionOf(object));
  object->~PlatLockObject();
  return true;
}

bool PlatLockEnter(void* at) {
  PlatLockObject* object = ObjectAt(at);
  PlatLockOrderEnter(object, object->rank, true);
  EnterCriticalSection(SectionOf(object));
  return true;
}

bool PlatLockLeave(void* at) {
  PlatLockObject* object = ObjectAt(at);
  LeaveCriticalSection(SectionOf(object));
  PlatLockOrderLeft(object);
  return true;
}

}  // namespace qel
