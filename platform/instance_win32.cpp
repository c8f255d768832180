#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/instance.h"

namespace qel {

// Windows keeps the lock in the system's name space, not in a folder; the folder is the
// user's temporary one, for anything else that wants a place of the session's own.
std::string PlatRuntimeFolder() { return PlatTempFolder(); }

// Every Windows session has a desktop; Qt's offscreen and minimal platforms draw for nobody.
bool PlatDisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform == nullptr ||
         (std::strncmp(platform, "offscreen", 9) != 0 && std::strncmp(platform, "minimal", 7) != 0);
}

PlatInstanceLock::Result PlatInstanceLock::Acquire(const char* name) {
  Release();
  path_ = name;
  std::wstring wide;
  for (const char* c = name; *c != '\0'; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  // Not inherited: a program started from the window must not keep the mutex after we end.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  if (mutex == nullptr) {
    // A mutex of that name made by another user's process in this session.
    return ::GetLastError() == ERROR_ACCESS_DENIED ? Result::kHeldElsewhere : Result::kUnavailable;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return Result::kHeldElsewhere;
  }
  mutex_ = mutex;
  return Result::kAcquired;
}

void PlatInstanceLock::Release() {
  if (mutex_ == nullptr) return;
  ::CloseHandle(static_cast<HANDLE>(mutex_));
  mutex_ = nullptr;
}

}  // namespace qel
