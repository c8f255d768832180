// Threads on Windows. The object's contract is the one thread.h gives the POSIX version:
// a suspension is the thread's own wait for a Resume (an auto-reset event, so a resume
// that comes early is kept and several count as one), never SuspendThread, which could
// stop a thread while it holds a lock.
#include "platform/thread.h"

#include <windows.h>

#include <process.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/thread_common.h"
#include "platform/wait_check.h"

namespace qel {

// Shared by the object and its thread, so a thread that was let go (Detach) or outlives
// its object never touches freed memory.
struct PlatThreadState : thread_internal::ThreadStateBase {
  HANDLE handle = nullptr;
  HANDLE resumed = nullptr;  // auto-reset: set by Resume, taken by a suspension

  PlatThreadState() = default;
  PlatThreadState(const PlatThreadState&) = delete;
  PlatThreadState& operator=(const PlatThreadState&) = delete;
  ~PlatThreadState() {
    if (handle != nullptr) CloseHandle(handle);
    if (resumed != nullptr) CloseHandle(resumed);
  }
};

namespace {

thread_local PlatThreadState* t_self = nullptr;

// The smallest stack the system gives a thread: one allocation unit.
constexpr size_t kMinStackBytes = 64 * 1024;

unsigned __stdcall Entry(void* raw) {
  // The start argument carries one reference to the state for the thread's life.
  auto* carried = static_cast<std::shared_ptr<PlatThreadState>*>(raw);
  const std::shared_ptr<PlatThreadState> state = std::move(*carried);
  delete carried;
  t_self = state.get();
  if (state->startSuspended) WaitForSingleObject(state->resumed, INFINITE);
  state->func(state->arg);
  t_self = nullptr;
  return 0;
}

// Thread names came with Windows 10 (1607); older systems go without.
void NameThread(HANDLE thread, const char* name) {
  if (name[0] == '\0') return;
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  wchar_t wide[16] = {};
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 16) == 0) return;
  set(thread, wide);
}

// The system's levels, which take only these values in an ordinary priority class.
int SystemLevel(int priority) {
  if (priority <= kPlatPriorityIdle) return THREAD_PRIORITY_IDLE;
  if (priority >= kPlatPriorityTimeCritical) return THREAD_PRIORITY_TIME_CRITICAL;
  return std::clamp(priority, kPlatPriorityLowest, kPlatPriorityHighest);
}

static_assert(kPlatPriorityIdle == THREAD_PRIORITY_IDLE && kPlatPriorityLowest == THREAD_PRIORITY_LOWEST &&
                  kPlatPriorityNormal == THREAD_PRIORITY_NORMAL &&
                  kPlatPriorityAboveNormal == THREAD_PRIORITY_ABOVE_NORMAL &&
                  kPlatPriorityHighest == THREAD_PRIORITY_HIGHEST &&
                  kPlatPriorityTimeCritical == THREAD_PRIORITY_TIME_CRITICAL,
              "the priorities are the system's own");

}  // namespace

bool PlatThread::Start(Func func, void* arg, const PlatThreadOptions& options) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (state_ != nullptr || func == nullptr) return false;
  auto state = std::make_shared<PlatThreadState>();
  if (!thread_internal::Prepare(state.get(), func, arg, options)) return false;
  state->resumed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (state->resumed == nullptr) return false;

  const size_t stack = options.stackBytes == 0 ? 0 : std::max(options.stackBytes, kMinStackBytes);
  if (stack > UINT_MAX) return false;
  // The state is in place before the thread runs: its function may already reach it.
  state_ = state;
  auto* carried = new std::shared_ptr<PlatThreadState>(state);
  // Made held by the system, so it has its name before it runs.
  const uintptr_t made = _beginthreadex(nullptr, static_cast<unsigned>(stack), &Entry, carried,
                                        CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (made == 0) {
    delete carried;
    state_.reset();
    return false;
  }
  state->handle = reinterpret_cast<HANDLE>(made);
  NameThread(state->handle, state->name);
  ResumeThread(state->handle);
  priority_.store(kPlatPriorityNormal);
  return true;
}

void thread_internal::WaitEnded(PlatThreadState* state) { WaitForSingleObject(state->handle, INFINITE); }

bool thread_internal::WaitEndedFor(PlatThreadState* state, int32_t milliseconds) {
  return WaitForSingleObject(state->handle, static_cast<DWORD>(std::max(milliseconds, 0))) == WAIT_OBJECT_0;
}

void PlatThread::Detach() {
  // The state (and with it the handle) goes when the thread lets go of it too.
  std::lock_guard<std::mutex> guard(mutex_);
  state_.reset();
}

void PlatThread::Resume() {
  std::shared_ptr<PlatThreadState> state = Current();
  if (state != nullptr) SetEvent(state->resumed);
}

void PlatThread::SuspendSelf() {
  PlatWaitCheck("a suspension");
  if (t_self != nullptr) WaitForSingleObject(t_self->resumed, INFINITE);
}

thread_internal::ThreadStateBase* thread_internal::Base(PlatThreadState* state) { return state; }

bool thread_internal::ApplyPriority(PlatThreadState* state, int priority) {
  return SetThreadPriority(state->handle, SystemLevel(priority)) != 0;
}

int PlatProcessorCount() {
  // The processors this process may run on (an affinity set by the caller), else all.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return __builtin_popcountll(static_cast<unsigned long long>(process));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace qel
