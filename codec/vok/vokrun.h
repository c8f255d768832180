// The VOK encode run (one WAV/AIFF file to one VOK file) and the decode job (a VOK,
// WAV or AIFF file to a WAV or AIFF file), with their settings: message and progress
// callbacks, keycode and stop request.
//
// Threads: a run or job works on its caller's thread. The setters apply to the calling
// thread only, and a run copies them when it starts: set them on the thread that then
// starts the run. So an encode on one thread and a decode on another (a file dropped on
// the window during an encode) never see each other's callbacks or keycode. At most one
// encode and one decode per thread at a time. VokRun_RequestStop may be called from any
// thread.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The run's callbacks run on the thread that runs the encode or decode, with no lock held.
// One line of text per message ("Can not open file (in.wav).\n").
typedef void (*VokRunMessageFunc)(void* obj, const char* text);
typedef void (*VokRunProgressFunc)(int32_t percent);
typedef void (*VokRunProgressValueFunc)(void* value, int32_t percent);

QEL_API void VokRun_SetMessageCallback(VokRunMessageFunc func, void* obj);
QEL_API void VokRun_SetProgressCallback(VokRunProgressFunc func);
QEL_API void VokRun_SetProgressValueCallback(VokRunProgressValueFunc func, void* value);
// Keycode for scrambling (encode) and unscrambling (decode); null or "" for none.
QEL_API void VokRun_SetKeycode(const char* keycode);
// Asked once an encode is complete, before its output replaces the old file: nonzero
// commits, zero abandons the output (the run then fails as a stopped one does). Lets a
// batch that encodes several files at once put the outputs in place in its own order.
typedef int32_t (*VokRunCommitGateFunc)(void* obj);
QEL_API void VokRun_SetCommitGate(VokRunCommitGateFunc func, void* obj);
// Any thread: ends every encode and decode going at the time of the call early; a run that
// starts later is not affected.
QEL_API void VokRun_RequestStop(void);

// Encodes input into output. loopStart > loopEnd: a loop over the whole file;
// loopStart == loopEnd: no loop; otherwise that loop (samples, end exclusive).
// truncate != 0 drops the samples after the loop end (not for a whole-file loop).
// Returns the output size in bytes, or -1. The output is written to a temporary file
// beside it and replaces it only when complete: a failed or stopped run leaves an
// existing output untouched and no partial file.
QEL_API int64_t VokEncodeFile(const char* inputPath, const char* outputPath, uint32_t loopStart, uint32_t loopEnd,
                              int32_t truncate);
// Calling thread: the system's reason when this thread's last encode or decode failed on
// its output side (the output could not be created or written), else "".
QEL_API const char* VokRun_GetOutputFault(void);

// Decodes input (VOK, or WAV/AIFF) into a 16-bit WAV or AIFF file (AIFF when the output
// name's extension starts with "AIF") of the samples the stream holds. Returns the output
// size in bytes, or -1; replaces the output only when complete, as above. A stream that
// ends before its header's total still gives the samples it holds, with a message, and
// returns VOKRUN_DECODE_SHORT.
#define VOKRUN_DECODE_SHORT (-2)
QEL_API int64_t VokDecodeFile(const char* inputPath, const char* outputPath);

#ifdef __cplusplus
}
#endif
