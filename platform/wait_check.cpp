/*
 * Keeps a per-thread count of engine lock holds and treats a wait that begins with that count
 * above zero as a hit. The lock's guard moves the count; PlatWaitCheck reads it, settles the mode,
 * counts the hit and takes the call stack, then prints, and in the abort mode ends the program.
 * The mode and the hit count are shared by all threads, the depth is not.
 */
#include "platform/wait_check.h"
#include "platform/wait_check_testing.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/check_stack.h"

#if !defined(NDEBUG) && !defined(QEL_WAIT_CHECK)
#define QEL_WAIT_CHECK 1
#endif

namespace qel {

namespace {

thread_local int t_engineDepth = 0;

constexpr int kUnset = -1;
std::atomic<int> g_mode{kUnset};
std::atomic<int> g_hits{0};

// Matching is exact, so an unknown text such as "Report" gives the abort mode rather than
// switching the check off.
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
checks::SiteSet g_sites;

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

void PlatWaitCheckSetModeForTest(PlatWaitCheckMode mode) { g_mode.store(static_cast<int>(mode)); }

PlatWaitCheckMode PlatWaitCheckGetMode() {
  int mode = g_mode.load();
  if (mode == kUnset) {
    // Only an unset mode is replaced: if another thread stored one meanwhile, the exchange fails
    // and the second load returns that one.
    int expected = kUnset;
    g_mode.compare_exchange_strong(expected, static_cast<int>(ModeFromEnvironment()));
    mode = g_mode.load();
  }
  return static_cast<PlatWaitCheckMode>(mode);
}

int PlatWaitCheckHitsForTest() { return g_hits.load(); }

#if defined(QEL_WAIT_CHECK)
void PlatWaitCheck(const char* what) {
  if (t_engineDepth <= 0) return;
  const PlatWaitCheckMode mode = PlatWaitCheckGetMode();
  if (mode == PlatWaitCheckMode::kOff) return;
  // Counted ahead of the call-site filter, so a repeat that prints nothing still adds one.
  g_hits.fetch_add(1);
  checks::Stack stack;
  checks::TakeStack(&stack);
  if (mode == PlatWaitCheckMode::kReport && !g_sites.FirstTime(checks::StackKey(stack))) return;
  std::fprintf(stderr, "wait check: %s while this thread holds the engine lock (%d deep)\n", what, t_engineDepth);
  checks::PrintStack(stack);
  std::fflush(stderr);
  if (mode == PlatWaitCheckMode::kAbort) std::abort();
}
#else
void PlatWaitCheck(const char*) {}
#endif

}  // namespace qel
