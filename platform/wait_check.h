// A debug check that no thread sleeps, joins a thread or waits for an event while it holds
// the engine lock: such a wait stalls every other engine thread for as long as it lasts.
// The engine lock's guard counts this thread's holds here; the sleep, join and event-wait
// helpers of platform/ look at the count.
//
// The check is compiled into debug builds and builds with QEL_WAIT_CHECK (the test builds).
// What a hit does is chosen at run time: "abort" (the default: a message with the call
// stack on standard error, then abort), "report" (the same message, once per call site,
// and the wait goes on) or "off", from the environment variable QEL_WAIT_CHECK or, in a
// test, PlatWaitCheckSetModeForTest (platform/wait_check_testing.h). Other builds compile
// the helpers to nothing but the count.
#pragma once

namespace qel {

enum class PlatWaitCheckMode { kOff, kReport, kAbort };

// The engine lock's guard, on the thread that takes or leaves it.
void PlatEngineLockEntered();
void PlatEngineLockLeft();
// Holds of the engine lock by the calling thread.
int PlatEngineLockDepth();

// The sleep, join and event-wait helpers, before they wait. `what` names the wait.
void PlatWaitCheck(const char* what);

// Any thread. True when the check is compiled in.
bool PlatWaitCheckBuilt();
// Any thread. The mode in force.
PlatWaitCheckMode PlatWaitCheckGetMode();

}  // namespace qel
