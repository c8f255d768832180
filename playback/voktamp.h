// voktamp: the peak-level meter of a playback handle (and of each track of the
// interleaved player). The decoder's output callback copies every decoded piece into a
// per-channel sample ring; while the meter runs, each whole window of 0.1 s becomes a
// 16-byte level record {peak, position of its first sample, rate, window length} in a
// per-channel record ring. A query returns the peak of the first record not yet played.
//
// 32 meters in a table. The rings live in the caller's work area, per channel at
// work + ch * VOKTAMP_CH_WORK_SIZE: the sample ring, then at +VOKTAMP_RECORD_OFFSET the
// record ring. The DQ ring library (DQRBF_Init) must be started.
//
// Threads: every function runs under the engine lock (the caller holds it; the decoder
// calls voktamp_Output inside the engine tick). The meter takes no lock of its own.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

extern "C" {

typedef struct voktamp_obj voktamp_obj;

#define VOKTAMP_OBJ_NUM 32
#define VOKTAMP_MAX_CHANNELS 8
// Work area per channel, and its layout.
#define VOKTAMP_SAMPLE_RING 44128
#define VOKTAMP_SAMPLE_EXTRA 1792
#define VOKTAMP_RECORD_OFFSET 45920
#define VOKTAMP_RECORD_RING 352800
#define VOKTAMP_CH_WORK_SIZE (VOKTAMP_RECORD_OFFSET + VOKTAMP_RECORD_RING)
#define VOKTAMP_RECORD_BYTES 16
// Until voktamp_SetRate: 44100 Hz, windows of 4410 samples.
#define VOKTAMP_DEFAULT_RATE 44100

// Samples played so far by the renderer the meter follows (its played frame count). Runs
// on the thread of the meter's caller, under the engine lock.
typedef int64_t (*VoktampPlayedFunc)(void* ctx);

// channels * VOKTAMP_CH_WORK_SIZE.
QEL_API int32_t voktamp_WorkSize(int32_t channels);

// A meter for `channels` (0 .. VOKTAMP_MAX_CHANNELS) over `work` (at least
// voktamp_WorkSize(channels) bytes, kept by the caller until voktamp_Destroy). Stopped,
// rate 44100, no played-count source. Null when the arguments are wrong, the table is
// full or no DQ ring is free; nothing is reported (the caller has its own messages).
QEL_API voktamp_obj* voktamp_Create(void* work, int32_t size, int32_t channels);
// Destroys the rings and frees the table record. Null is ignored.
QEL_API void voktamp_Destroy(voktamp_obj* meter);

// Empties both rings of every channel, positions back to 0, and runs the meter: for a new
// stream, whose first decoded sample is position 0 of the renderer's played count.
QEL_API void voktamp_Reset(voktamp_obj* meter);
// Stops analysing and empties the rings (no stale peak after a stop).
QEL_API void voktamp_Stop(voktamp_obj* meter);
// The stream's sampling rate (rates below 1 are ignored); the window becomes rate / 10
// samples (at least 1). Windows already recorded keep their own rate and length.
QEL_API void voktamp_SetRate(voktamp_obj* meter, int32_t rate);
// Starts measuring a stream already playing: its next decoded sample is heard at the
// played position `next`.
QEL_API void voktamp_StartAt(voktamp_obj* meter, int64_t next);
// Where voktamp_Output reads the played count to drop records already played; without
// it (null func) no record is dropped there.
QEL_API void voktamp_SetPlayedFunc(voktamp_obj* meter, VoktampPlayedFunc func, void* ctx);

// The decoder's output callback (the shape of VokDqdOutFunc; obj is the voktamp_obj*):
// copies the samples into the channel's sample ring and, while running, turns every whole
// window of every channel into a record (between the copies, so a piece larger than the
// ring still gets through), then drops records whose position is below the played count.
// Samples that find no room (stopped meter, or record ring full) are dropped. A channel
// outside the meter's range, an odd last byte and a foreign obj are ignored.
QEL_API void voktamp_Output(void* obj, int32_t channel, const int16_t* samples, int32_t byteCount);

// Peak (0 .. 32768) of the channel's first record whose position is at or after
// playedSamples; records before it are dropped, that record stays. 0 without a record,
// for a null meter or a channel out of range.
QEL_API int32_t voktamp_GetPeak(voktamp_obj* meter, int32_t channel, int64_t playedSamples);

}  // extern "C"
