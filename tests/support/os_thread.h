// What the system says about a thread, for the platform thread's tests: its id, the
// stack it was given and the priority in force, asked of the system itself rather than of
// the object under test.
#pragma once

#include <cstddef>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qeltest {

// The calling thread's id as the system knows it (never 0).
inline int OsThreadId() {
#if defined(_WIN32)
  return static_cast<int>(GetCurrentThreadId());
#else
  return static_cast<int>(syscall(SYS_gettid));
#endif
}

// Bytes of stack the calling thread was given (0 when the system cannot say).
inline size_t OsStackBytes() {
#if defined(_WIN32)
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<size_t>(high - low);
#else
  pthread_attr_t attr;
  size_t bytes = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
  }
  return bytes;
#endif
}

// The calling thread's name as debuggers and process lists show it ("" when it has none
// or the system keeps no names).
inline std::string OsThreadName() {
#if defined(_WIN32)
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto get = kernel == nullptr ? nullptr
                                     : reinterpret_cast<GetDescription>(
                                           reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
  PWSTR wide = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &wide)) || wide == nullptr) return "";
  char narrow[64] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
  LocalFree(wide);
  return narrow;
#else
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
  return name;
#endif
}

// A thread's priority on the platform thread's scale: in the idle class (Linux
// SCHED_IDLE, Windows THREAD_PRIORITY_IDLE), or else its level (Linux: the nice value
// negated; Windows: the thread priority, which the scale is).
struct OsPriority {
  bool idle = false;
  int level = 0;
};

// False when the system cannot say (the thread has gone).
inline bool OsThreadPriority(int id, OsPriority* out) {
#if defined(_WIN32)
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (thread == nullptr) return false;
  const int level = GetThreadPriority(thread);
  CloseHandle(thread);
  if (level == THREAD_PRIORITY_ERROR_RETURN) return false;
  out->idle = level == THREAD_PRIORITY_IDLE;
  out->level = level;
  return true;
#else
  const int policy = sched_getscheduler(id);
  if (policy < 0) return false;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  if (nice == -1 && errno != 0) return false;
  out->idle = policy == SCHED_IDLE;
  out->level = -nice;
  return true;
#endif
}

// The level a non-idle priority of the scale takes on this system: Linux keeps -2 .. 2
// (nice values), Windows takes the scale as it is.
inline int OsLevelFor(int priority) {
#if defined(_WIN32)
  return priority;
#else
  return priority < -2 ? -2 : priority > 2 ? 2 : priority;
#endif
}

}  // namespace qeltest
