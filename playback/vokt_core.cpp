/*
 * Delivers the engine's error messages and owns its counted lock. The three error entries all end
 * in Deliver, which copies the text, calls the callback stored by VOKT_SetErrFunc and then reports
 * to QELERR. The hold depth is only stored here; guards raise and lower it.
 */
#include "playback/vokt_core.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qel {
namespace {

constexpr CountedLockTexts kLockTexts = {
    "E2006022401", "E2006022402",
    " : The function has been executed before initialization (or after finalization).",
    "E2006101800 : Failed to create critical section."};
CountedLock g_lock{kLockTexts, kPlatLockEngine};

// The application's callback. A leaf lock, held only to copy the pair.
std::mutex g_targetLock;
QelErrFunc g_func = nullptr;
void* g_obj = nullptr;

constexpr size_t kMessageMax = 255;

void Deliver(const char* text) {
  // The engine's 256-byte message buffer; one per reporting thread, so two threads never
  // write into the same text.
  char buffer[kMessageMax + 1];
  std::strncpy(buffer, text, kMessageMax);
  // strncpy adds no terminator when the text fills the count: a 300-character message keeps its
  // first 255 and ends here.
  buffer[kMessageMax] = '\0';
  QelErrFunc func;
  void* obj;
  {
    // Copying both together keeps a function from meeting another registration's object; releasing
    // before the call lets a callback register anew without finding this mutex held.
    std::lock_guard<std::mutex> hold(g_targetLock);
    func = g_func;
    obj = g_obj;
  }
  if (func != nullptr) func(obj, buffer);
  QELERR_Report(buffer);
}

}  // namespace

int& VoktHeldDepth() {
  // Each thread gets its own counter, so it needs no lock.
  thread_local int depth = 0;
  return depth;
}

void VoktCoreStart() { g_lock.Start(); }
void VoktCoreEnd() { g_lock.End(); }
CountedLock& VoktEngineLock() { return g_lock; }

void VoktError(const char* text) { Deliver(text != nullptr ? text : ""); }

void VoktError2(const char* text, const char* tail) {
  char joined[kMessageMax + 1];
  std::snprintf(joined, sizeof joined, "%s%s", text != nullptr ? text : "",
                tail != nullptr ? tail : "");
  Deliver(joined);
}

void VoktErrorFmt(const char* format, ...) {
  char text[kMessageMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Deliver(text);
}

}  // namespace qel

extern "C" void VOKT_SetErrFunc(QelErrFunc func, void* obj) {
  {
    std::lock_guard<std::mutex> hold(qel::g_targetLock);
    qel::g_func = func;
    qel::g_obj = obj;
  }
  QELERR_SetCallback(func, obj);
}
