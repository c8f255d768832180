// The engine's shared core: the one engine lock that every public engine, interleaved
// player, archive reader and stream reader operation holds, and the engine's error entry.
//
// Lock order: the engine lock comes after a server type's lock and before the file device,
// renderer and DQ locks. Servers are never registered or removed while it is held.
#pragma once

#include <stdint.h>

#include "platform/printf_format.h"
#include "platform/qel_export.h"
#include "platform/wait_check.h"
#include "runtime/qelerr.h"
#include "runtime/qellock.h"
#include "runtime/qelpool.h"

extern "C" {

// Any thread. Registers the application's engine error callback and the same pair with
// the process-wide error reporting: an application that registered one function for
// both receives every engine message twice.
QEL_API void VOKT_SetErrFunc(QelErrFunc func, void* obj);

// The engine's file-system server (server type 4): the device table, a pass over the
// stream readers, the archive reader, a second pass, the device table again and command
// 500 to every device, under the engine lock; a call that finds one inside is skipped.
// Defined beside the stream reader.
QEL_API int32_t vokt_exec_fssvr(void* obj);

}  // extern "C"

namespace qel {

// Any thread. Counted start and end of the engine lock (VOKT_Init / VOKT_Finish and the
// interleaved player start it; the readers' tests may start it alone).
QEL_API void VoktCoreStart();
QEL_API void VoktCoreEnd();

// The engine lock, re-entrant. Outside a start/end pair a guard reports the engine's
// "before initialization" messages and lets the operation run unlocked.
QEL_API CountedLock& VoktEngineLock();

// How many engine guards the calling thread is inside.
QEL_API int& VoktHeldDepth();

// True while the calling thread holds the engine lock: nothing may then sleep or wait
// for another thread.
inline bool VoktLockHeld() { return VoktHeldDepth() > 0; }

// Scoped hold of the engine lock. The platform counts the holds too, so its sleep and
// wait helpers can tell when they are called under it (platform/wait_check.h).
class VoktGuard {
 public:
  VoktGuard() : guard_(VoktEngineLock()) {
    ++VoktHeldDepth();
    PlatEngineLockEntered();
  }
  ~VoktGuard() {
    PlatEngineLockLeft();
    --VoktHeldDepth();
  }
  VoktGuard(const VoktGuard&) = delete;
  VoktGuard& operator=(const VoktGuard&) = delete;

 private:
  CountedLock::Guard guard_;
};

// Any thread. One engine message: copied (at most 255 characters) and handed to the
// application's engine callback, then reported once more through QELERR.
QEL_API void VoktError(const char* text);
// A message of two parts (a fixed text and a file name or numbers), joined first.
QEL_API void VoktError2(const char* text, const char* tail);
// printf-style, cut at 255 characters.
QEL_API void VoktErrorFmt(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// The entry of an engine operation on a handle (PoolEntry): the engine lock (NoLock in
// the parts that run under their caller's), the record of a live handle, and the
// operation's own text for a null handle and for one that is no record in use (one text
// for both where the operation has one; a null text reports nothing).
template <typename T, typename Guard = VoktGuard>
class EngineEntry : public PoolEntry<T, Guard> {
 public:
  template <typename Lookup>
  EngineEntry(const void* h, Lookup lookup, const char* nullText, const char* invalidText)
      : PoolEntry<T, Guard>(h, lookup, [nullText, invalidText](HandleFault fault) {
          const char* text = fault == HandleFault::kNull ? nullText : invalidText;
          if (text != nullptr) VoktError(text);
        }) {}
  template <typename Lookup>
  EngineEntry(const void* h, Lookup lookup, const char* text = nullptr) : EngineEntry(h, lookup, text, text) {}
};

}  // namespace qel
