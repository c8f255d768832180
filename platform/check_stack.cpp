/*
 * Captures the caller's stack, folds its addresses into one key and remembers the keys met, so a
 * breach can be printed on its first occurrence.
 */
#include "platform/check_stack.h"

#if defined(__GLIBC__)
#include <execinfo.h>
#include <unistd.h>
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_SANITIZER_STACKS 1
#include <sanitizer/common_interface_defs.h>
#endif

namespace qel::checks {

void TakeStack(Stack* stack) {
#if defined(__GLIBC__)
  stack->count = backtrace(stack->frames, kFramesMax);
#else
  stack->count = 0;
#endif
}

uint64_t StackKey(const Stack& stack) {
  // FNV-1a steps over whole addresses, so frame order counts; an empty stack keeps this starting
  // value.
  uint64_t key = 1469598103934665603ull;
  for (int i = 0; i < stack.count; ++i) {
    key = (key ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stack.frames[i]))) * 1099511628211ull;
  }
  return key;
}

void PrintStack(const Stack& stack) {
#if defined(QEL_SANITIZER_STACKS)
  (void)stack;
  // Prints the current stack, not the captured one, so call it at the breach itself.
  __sanitizer_print_stack_trace();
#elif defined(__GLIBC__)
  backtrace_symbols_fd(stack.frames, stack.count, STDERR_FILENO);
#else
  (void)stack;
#endif
}

bool SiteSet::FirstTime(uint64_t site) {
  while (busy_.test_and_set(std::memory_order_acquire)) {
  }
  bool first = true;
  for (int i = 0; i < count_ && first; ++i) first = sites_[i] != site;
  // With 64 sites kept, a new one is not stored and counts as first every time.
  if (first && count_ < kSitesMax) sites_[count_++] = site;
  busy_.clear(std::memory_order_release);
  return first;
}

}  // namespace qel::checks
