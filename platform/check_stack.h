// Call stacks for the program's own checks (the lock order, waits under the engine lock):
// taken where a breach happens, keyed so each place is told once, and printed.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel::checks {

constexpr int kFramesMax = 32;

struct Stack {
  void* frames[kFramesMax];
  int count = 0;
};

void TakeStack(Stack* stack);
uint64_t StackKey(const Stack& stack);
// With the sanitizers' runtime the functions and lines are named; glibc gives addresses.
void PrintStack(const Stack& stack);

// The places told already, by their stack key (at most 64 are kept). A spin flag guards
// the list: a lock of the platform here would count itself in the lock check.
class SiteSet {
 public:
  bool FirstTime(uint64_t site);

 private:
  static constexpr int kSitesMax = 64;
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  uint64_t sites_[kSitesMax] = {};
  int count_ = 0;
};

}  // namespace qel::checks
