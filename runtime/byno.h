// BYNO: the device of real files, registered in the device table as "XBOX360" and made the
// default there. It works in whole sectors of 2048 bytes and never blocks its caller:
// opens, reads and writes go to a worker thread and finish later, while the caller polls
// the handle's status. The device's execute server (slot 0) completes reads; command 500
// advances opens, creates and writes.
//
// Names on POSIX: an absolute name is used as it is; a relative name is resolved against
// the root (or the current folder while no root is set); "game:" (any case) followed by a
// name is resolved against the game folder (or the root while none is set). Colons mean
// nothing else here: "take:2.vok" is a relative name.
//
// Only regular files are opened for reading: a FIFO or a device would hold the one file
// worker for ever. Only the last partial sector of a file is completed with zeros: a read
// that ends short of the size the file had when its handle was made (the file was cut
// meanwhile) fails with status 3. A read stopped by the stop operation or command 501 ends idle
// (status 0) and tells the bytes that really arrived.
//
// A write handle writes to a temporary file beside the target, which replaces the target
// only when the handle is closed with every write done. A failed write is reported once;
// the handle then accepts no more writes and its output is dropped at the close.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/nufo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BYNO_SECTOR_SIZE 2048
#define BYNO_HANDLE_MAX 80
// Longest resolved path, terminator included.
#define BYNO_PATH_MAX 1024

// Any thread. Counted start and end. The first start creates the library lock and the two
// workers; the last end closes every open handle (a write handle's output is abandoned).
QEL_API void BYNO_Init(void);
QEL_API void BYNO_Finish(void);

// Any thread. The operation table for nuFoAddDev.
QEL_API const NufoDevIf* BYNO_GetDevIf(void);

// Any thread. Null clears the root. A relative path is made absolute against the current
// folder; a trailing separator is added. Affects names resolved afterwards.
QEL_API void BYNO_SetRootPath(const char* path);
// Any thread. The folder "game:" names stand for; null: the root.
QEL_API void BYNO_SetGamePath(const char* path);
// Any thread. Win32 priority scale, applied to both workers best effort.
QEL_API void BYNO_SetPriority(int32_t priority);
// A thread that holds no engine or device lock. Advances the queued work and waits until
// no open or transfer is on its way, at most `timeoutMs`: a caller that makes its own
// time (a render faster than real time) lets every request finish before its next tick,
// so no read is ever late. 1 when settled, 0 on the timeout.
QEL_API int32_t BYNO_Settle(int32_t timeoutMs);

#ifdef __cplusplus
}
#endif
