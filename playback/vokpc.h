// The engine's framework: the three setup calls an application makes before the engine can
// play (framework, file system, sound device), the server threads, and the execution call
// the application makes from its own loop.
//
// Server types and who runs them:
//   2  the vsync thread, once per tick (then it wakes the idle thread)
//   4  the file-system thread, once per tick
//   5  the application, through VOKM_ExecServer
//   6  the idle thread, again at once while a pass reports work (nonzero), else at the
//      next tick
// The tick is QELTICK's 60 Hz heartbeat.
//
// Framework types:
//   0, 2  the three threads (vsync above normal, file system above normal, idle in the
//         idle class); VOKM_ExecServer runs type 5.
//   1     no threads, deterministic: the tick is manual and each VOKM_ExecServer call is
//         exactly one tick: the tick advances by one, types 0 to 7 run in this order, and
//         then the sound device handed to VOKPC_SetupSound, if it is a capture device,
//         mixes one tick (1/60 s) of output. A program (or test) thus renders faster than
//         real time and gets the same output every run.
// When the threads cannot be created the framework reports it and falls back to type 1's
// execution (every type from VOKM_ExecServer, on a real-time tick), so the application
// still plays. A priority the system refuses is reported once per setup; the thread keeps
// running at the priority it has.
//
// Every setup counts once: a second call is reported and ignored, until VOKPC_Shutdown,
// which undoes all three and lets the next setup start afresh (a test may set up several
// times in one process).
//
// Threads: the setup calls and VOKPC_Shutdown belong to the application's thread and must
// not run at the same time as each other; none may be called while holding the engine
// lock (they register servers and wait for threads). VOKM_ExecServer: the application's
// thread, no lock held.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

namespace qel {
struct PlatSoundDevice;
}

extern "C" {

// Priorities on the Win32 scale (platform/thread.h), in this order.
typedef struct VokpcThreadSettings {
  int32_t vsyncPriority;       // default 2 (highest)
  int32_t fileSystemPriority;  // default 1 (above normal)
  int32_t idlePriority;        // default -15 (idle)
} VokpcThreadSettings;

// File setup. Either text may be null.
typedef struct VokpcFileSystemSettings {
  const char* rootPath;  // the folder relative names are found in
  const char* gamePath;  // the folder "game:" names stand for (null: the root)
} VokpcFileSystemSettings;

// 1 on success, 0 on failure. type 0 or 2: starts the threads with the settings (null:
// default priorities); 0 also when they could not be created (the fallback above is then
// in force). type 1: no threads, manual tick. A second call of any type, or a type other
// than 0, 1, 2, is reported and returns 0; the first call counts even when its type is
// refused.
QEL_API int32_t VOKPC_SetupFramework(int32_t type, const VokpcThreadSettings* settings);

// Requests the thread start with the priorities in members 3, 4 and 6 (counting from 1)
// of the application's settings record, for the vsync, file-system and idle thread; null:
// default priorities. Only the first request of a setup starts anything (later ones,
// VOKPC_SetupFramework's included, only count).
QEL_API void VOKPC_SetupThread(const int32_t* applicationSettings);

// Registers the memory-file device "MFS" and the file device "XBOX360" with the device
// table, makes "XBOX360" the default device, routes the table's messages to the engine's
// error entry, starts the table and sets the file device's root and game folders.
QEL_API void VOKPC_SetupFileSystem(const VokpcFileSystemSettings* settings);

// Hands the application's sound device to the output adaptor (which keeps a reference)
// and sets the renderer's speaker mode from the device's speaker configuration: mono
// speakers fold down to mono, stereo, headphones, quad and unknown ones to stereo; 5.1,
// 7.1 and surround leave the mode as it was. Null: no device. A pointer that is not a
// live sound device is reported and not kept.
QEL_API void VOKPC_SetupSound(qel::PlatSoundDevice* device);

// Runs the servers the execution mode gives the application (see above); returns 0.
QEL_API int32_t VOKM_ExecServer(void);

// Stops the threads (vsync, file system, idle; each given 30 waits of 1000 ms, then
// reported and abandoned), finishes the server manager and the tick it started, ends the
// file setup (the devices stay registered for the process), lets go of the sound device
// and clears the three "set" flags. Without a setup it does nothing. Call it before the
// engine's own finish, without the engine lock.
QEL_API void VOKPC_Shutdown(void);

}  // extern "C"
