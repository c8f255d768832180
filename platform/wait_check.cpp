#include "platform/wait_check.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <execinfo.h>
#include <unistd.h>
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_SANITIZER_STACKS 1
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(NDEBUG) && !defined(QEL_WAIT_CHECK)
#define QEL_WAIT_CHECK 1
#endif

namespace qel {

namespace {

thread_local int t_engineDepth = 0;

constexpr int kUnset = -1;
std::atomic<int> g_mode{kUnset};
std::atomic<int> g_hits{0};

PlatWaitCheckMode ModeFromEnvironment() {
  const char* text = std::getenv("QEL_WAIT_CHECK");
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, "abort") == 0) return PlatWaitCheckMode::kAbort;
  if (std::strcmp(text, "report") == 0) return PlatWaitCheckMode::kReport;
  if (std::strcmp(text, "off") == 0 || std::strcmp(text, "0") == 0) return PlatWaitCheckMode::kOff;
  return PlatWaitCheckMode::kAbort;
}

#if defined(QEL_WAIT_CHECK)

// Places reported already in the report mode, each by its call stack (one message per
// place, not one per turn of a polling loop).
constexpr int kSitesMax = 64;
constexpr int kFramesMax = 32;
std::mutex g_sitesLock;
uint64_t g_sites[kSitesMax];
int g_siteCount = 0;

bool FirstTimeAt(uint64_t site) {
  std::lock_guard<std::mutex> hold(g_sitesLock);
  for (int i = 0; i < g_siteCount; ++i) {
    if (g_sites[i] == site) return false;
  }
  if (g_siteCount < kSitesMax) g_sites[g_siteCount++] = site;
  return true;
}

struct Stack {
  void* frames[kFramesMax];
  int count = 0;
};

void TakeStack(Stack* stack) {
#if defined(__GLIBC__)
  stack->count = backtrace(stack->frames, kFramesMax);
#else
  stack->count = 0;
#endif
}

uint64_t StackKey(const Stack& stack) {
  uint64_t key = 1469598103934665603ull;
  for (int i = 0; i < stack.count; ++i) {
    key = (key ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stack.frames[i]))) * 1099511628211ull;
  }
  return key;
}

// The sanitizers' runtime names the functions and lines; glibc gives addresses to resolve.
void PrintStack(const Stack& stack) {
#if defined(QEL_SANITIZER_STACKS)
  (void)stack;
  __sanitizer_print_stack_trace();
#elif defined(__GLIBC__)
  backtrace_symbols_fd(stack.frames, stack.count, STDERR_FILENO);
#else
  (void)stack;
#endif
}

#endif

}  // namespace

void PlatEngineLockEntered() { ++t_engineDepth; }
void PlatEngineLockLeft() { --t_engineDepth; }
int PlatEngineLockDepth() { return t_engineDepth; }

bool PlatWaitCheckBuilt() {
#if defined(QEL_WAIT_CHECK)
  return true;
#else
  return false;
#endif
}

void PlatWaitCheckSetMode(PlatWaitCheckMode mode) { g_mode.store(static_cast<int>(mode)); }

PlatWaitCheckMode PlatWaitCheckGetMode() {
  int mode = g_mode.load();
  if (mode == kUnset) {
    int expected = kUnset;
    g_mode.compare_exchange_strong(expected, static_cast<int>(ModeFromEnvironment()));
    mode = g_mode.load();
  }
  return static_cast<PlatWaitCheckMode>(mode);
}

int PlatWaitCheckHits() { return g_hits.load(); }

#if defined(QEL_WAIT_CHECK)
void PlatWaitCheck(const char* what) {
  if (t_engineDepth <= 0) return;
  const PlatWaitCheckMode mode = PlatWaitCheckGetMode();
  if (mode == PlatWaitCheckMode::kOff) return;
  g_hits.fetch_add(1);
  Stack stack;
  TakeStack(&stack);
  if (mode == PlatWaitCheckMode::kReport && !FirstTimeAt(StackKey(stack))) return;
  std::fprintf(stderr, "wait check: %s while this thread holds the engine lock (%d deep)\n", what, t_engineDepth);
  PrintStack(stack);
  std::fflush(stderr);
  if (mode == PlatWaitCheckMode::kAbort) std::abort();
}
#else
void PlatWaitCheck(const char*) {}
#endif

}  // namespace qel
