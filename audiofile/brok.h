// BROK: the wave stream library. Reads RIFF/WAVE and AIFF files of 1 to 32 bits per
// sample and any channel count as 16-bit samples, with one numbered message for every
// refusal, and writes WAV or AIFF files of 8 to 32 bits. Files go through GLIM.
//
// One thread per handle: the thread that opened a handle makes every call on it.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrokObject* BrokHandle;

// Values of BROK_GetFileFormat.
#define BROK_FORMAT_WAVE 1
#define BROK_FORMAT_AIFF 2

// Most markers and sampler loops kept from one file.
#define BROK_MAX_MARKERS 256

// Opens a file for reading, checks its header, walks its chunks and validates them; the
// handle is positioned at the first sample frame. Null when refused (reported; nothing is
// left open).
QEL_API BrokHandle BROK_OpenRead(const char* path);

// Creates a file for writing `frames` sample frames; it replaces a file of that name when
// BROK_Close completes it (until then that file stays as it was). AIFF when the extension's
// first three characters are "AIF" in any case, else WAV. Null when refused (reported).
QEL_API BrokHandle BROK_CreateWrite(const char* path, int32_t sampleRate, int32_t channels, int32_t bitsPerSample,
                                    int32_t frames);

// Reads the next sample frame as 16-bit values of channels 0 and 1. Mono files give the
// sample twice on the 8/16-bit path and the sample plus 0 on the general path; past the
// end of the sample data both are 0. 0, or -1 on a missing handle or output.
QEL_API int32_t BROK_ReadFrame(BrokHandle handle, int16_t* ch0, int16_t* ch1);

// Reads `count` sample frames into ch0[i] and ch1[i] (ch1 may be null: channel 1 is not
// wanted), the same values as that many BROK_ReadFrame calls give, in large steps from the
// read cache. `count`, or -1 on a missing handle or ch0.
QEL_API int32_t BROK_ReadFrames(BrokHandle handle, int16_t* ch0, int16_t* ch1, int32_t count);

// Writes one sample frame; channels beyond the second are written as 0. 0, or -1.
QEL_API int32_t BROK_WriteFrame(BrokHandle handle, int16_t ch0, int16_t ch1);

// Writes `count` sample frames, frame i from ch0[i] and ch1[i] (ch1 may be null: 0s), as
// that many BROK_WriteFrame calls would. The frames written: fewer than count only when
// the file reached its size limit or a write failed; -1 when none could be written or
// the handle or ch0 is missing.
QEL_API int32_t BROK_WriteFrames(BrokHandle handle, const int16_t* ch0, const int16_t* ch1, int32_t count);

// Finalises a written file (sizes for the frames written), closes the file, frees the
// handle. 0, or -1 when the handle is missing or the file could not be completed.
QEL_API int32_t BROK_Close(BrokHandle handle);
// Closes a handle without keeping the file it was writing: a file of that name stays as it
// was (a new one is not created). On a reading handle the same as BROK_Close. 0, or -1.
QEL_API int32_t BROK_Discard(BrokHandle handle);

// Header values, or -1 for a missing handle (reported).
QEL_API int32_t BROK_GetSampleRate(BrokHandle handle);
QEL_API int32_t BROK_GetNumChannels(BrokHandle handle);
QEL_API int32_t BROK_GetNumSamples(BrokHandle handle);  // sample frames
// Reading: the size the header check settled on; writing: the size computed at creation.
int64_t BROK_GetFileSize(BrokHandle handle);
QEL_API int32_t BROK_GetBitsPerSample(BrokHandle handle);
QEL_API int32_t BROK_GetFileFormat(BrokHandle handle);  // BROK_FORMAT_WAVE or BROK_FORMAT_AIFF

// Markers of a file read: cue points (WAVE) or MARK markers (AIFF), in file order.
QEL_API int32_t BROK_GetNumMarkers(BrokHandle handle);
// 0, or -1 when index is out of range. Positions are sample frames.
QEL_API int32_t BROK_GetMarker(BrokHandle handle, int32_t index, int32_t* id, int64_t* position);
// Sampler loops of a "smpl" chunk: start and exclusive end (the file's end + 1).
QEL_API int32_t BROK_GetNumLoops(BrokHandle handle);
QEL_API int32_t BROK_GetLoop(BrokHandle handle, int32_t index, int64_t* start, int64_t* end);
// AIFF "INST" loops: which 0 sustain, 1 release. Play mode and the begin and end marker
// identifiers; all 0 when the file has none. 0, or -1.
QEL_API int32_t BROK_GetInstLoop(BrokHandle handle, int32_t which, int32_t* playMode, int32_t* beginMarker,
                                 int32_t* endMarker);

#ifdef __cplusplus
}
#endif
