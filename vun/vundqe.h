// VUNDQE: the multiplexer that interleaves up to 32 VOK streams, one per track, into one
// VUN stream (layout in vun/vunfmt.h). Each track's stream arrives in its own DQ buffer
// (filled by a VOK encoder); the VUN stream goes into one output DQ buffer.
//
// Work is done in small steps: every VUNDQE_ExecServer call writes the header chunk, or
// one phrase's header packets, or one interleave block, or one phrase's end records and
// end chunk, and only when the step's input is complete and the output has room for the
// whole step; otherwise it consumes and writes nothing and is tried again at the next
// call. A step stages each track's bytes by reference in a unified DQ buffer, so data
// are copied once, from the inputs into the output.
//
// Threads: one thread makes every call (the maker's timer); the library has no lock of
// its own. Handles come from a pool of four.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"
#include "vun/vunfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VUNDQE_MAX_HANDLES 4

enum {
  VUNDQE_STAT_CREATED = 0,
  VUNDQE_STAT_STARTED = 1,   // header chunk not yet written
  VUNDQE_STAT_PHRASES = 2,   // writing phrases
  VUNDQE_STAT_FINISHED = 3   // last phrase done, or stopped
};

typedef struct VunMuxHandle VunMuxHandle;
// Runs on the thread of the multiplexer's step or call, with no lock of it held.
typedef void (*VunErrFunc)(void* obj, const char* text);

// Counted start and end (they also start and end the unified DQ buffers). The first start
// clears the pool and installs the default callback, which passes every message to the
// process-wide error reporting.
QEL_API void VUNDQE_Init(void);
QEL_API void VUNDQE_Finish(void);
// Receives every message of the library as (obj, text). Null restores the default.
QEL_API void VUNDQE_SetErrCallback(VunErrFunc func, void* obj);

// numInputs (1..32) input buffers, one per track slot, and the output buffer. Sets the
// default layout (one stereo track at 48000 Hz, one empty phrase, one song). Null when all
// four handles are in use or the arguments are unusable.
QEL_API VunMuxHandle* VUNDQE_Create(int32_t numInputs, const DqHandle* inputs, DqHandle output);
QEL_API void VUNDQE_Destroy(VunMuxHandle* h);

// Setters: each stores its value and recomputes the layout. Values outside the tables
// (a track beyond the inputs, more than 360 phrases, more than 4 songs) are ignored.
QEL_API void VUNDQE_SetTrackRate(VunMuxHandle* h, int32_t track, uint32_t rate);
QEL_API void VUNDQE_SetTrackChannels(VunMuxHandle* h, int32_t track, int32_t channels);
QEL_API void VUNDQE_SetNumTracks(VunMuxHandle* h, int32_t numTracks);
QEL_API void VUNDQE_SetNumPhrases(VunMuxHandle* h, int32_t numPhrases);
QEL_API void VUNDQE_SetPhrase(VunMuxHandle* h, int32_t phrase, uint32_t samples, uint32_t rate);
QEL_API void VUNDQE_SetNumSongs(VunMuxHandle* h, int32_t numSongs);

// Clears the progress and adds up the phrases' samples; state 1.
QEL_API void VUNDQE_Start(VunMuxHandle* h);
// A handle writing phrases finishes (state 3) at its next step.
QEL_API void VUNDQE_Stop(VunMuxHandle* h);
// State (VUNDQE_STAT_*); 0 for no handle.
QEL_API int32_t VUNDQE_GetStat(const VunMuxHandle* h);
// One step of every handle in use.
QEL_API void VUNDQE_ExecServer(void);

// The layout the header chunk shows (null for no handle).
QEL_API const VunLayout* VUNDQE_GetLayout(const VunMuxHandle* h);
// Bytes written to the output since the start.
QEL_API uint32_t VUNDQE_GetBytesWritten(const VunMuxHandle* h);
// Samples per channel written since the start (block-padded) and of all phrases together.
QEL_API uint32_t VUNDQE_GetSamplesWritten(const VunMuxHandle* h);
QEL_API uint32_t VUNDQE_GetTotalSamples(const VunMuxHandle* h);

#ifdef __cplusplus
}
#endif
