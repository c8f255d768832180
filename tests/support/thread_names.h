// The live threads of this process that carry a name, as the system reports them (Linux:
// /proc/self/task; Windows: a thread snapshot and each thread's description), with the
// priority in force on the platform thread's scale.
#pragma once

#include <string>
#include <vector>

#include "support/test_system.h"

#if QEL_TEST_POSIX
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the snapshot header builds on its types.
#include <tlhelp32.h>
#endif

namespace qeltest {

struct ThreadInfo {
  int tid;
  int nice;   // Linux: the nice value; Windows: minus the thread priority (1: below normal)
  bool idle;  // in the idle class (Linux SCHED_IDLE, Windows THREAD_PRIORITY_IDLE)
};

inline std::vector<ThreadInfo> ThreadsNamed(const std::string& name) {
  std::vector<ThreadInfo> found;
#if QEL_TEST_POSIX
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    const int tid = std::stoi(entry.path().filename().string());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    found.push_back({tid, nice, sched_getscheduler(tid) == SCHED_IDLE});
  }
#else
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return found;
  const std::wstring wanted(name.begin(), name.end());  // the names are ASCII
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    PWSTR description = nullptr;
    if (SUCCEEDED(get(thread, &description)) && description != nullptr) {
      if (wanted == description) {
        const int priority = ::GetThreadPriority(thread);
        found.push_back({static_cast<int>(entry.th32ThreadID), -priority, priority == THREAD_PRIORITY_IDLE});
      }
      ::LocalFree(description);
    }
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
#endif
  return found;
}

}  // namespace qeltest
