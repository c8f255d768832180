// VOKENC: the 4-bit ADPCM encoder that turns 16-bit PCM into a VOK stream.
//
// The encoder reads native-order 16-bit samples from one DQ buffer per channel and
// writes the stream (header, 18-byte frames, end record) into one output DQ buffer,
// advancing a little at every VOKENC_ExecServer call. Shortage of input or output room
// only postpones work. Handles come from a fixed pool of 32; channel states from a pool
// of 64 and reconstruction states from a pool of 64 (one per channel state, so 32 stereo
// encoders can run at once, as the interleave maker needs). Nothing is allocated.
//
// Threads: one thread drives all encoders (the run's loop); the encoder takes no locks
// of its own during the server step. The DQ buffers lock internally.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VOKENC_MAX_HANDLES 32
#define VOKENC_MAX_CHANNEL_STATES 64
#define VOKENC_MAX_RECON_STATES 64
#define VOKENC_MAX_INPUTS 8
#define VOKENC_SAMPLES_PER_BLOCK 32
#define VOKENC_FRAME_BYTES 18
#define VOKENC_AINF_ID_BYTES 16

enum {
  VOKENC_STAT_STOP = 0,     // created, not started
  VOKENC_STAT_START = 1,    // waiting for the first sample of every channel
  VOKENC_STAT_ENCODE = 2,   // header written, frames being written
  VOKENC_STAT_END = 3,      // end record written
  VOKENC_STAT_ERROR = 4     // never set by the encoder; callers treat it as final
};

typedef struct VokEncHandle VokEncHandle;

// Result of VOKENC_CalcLoopLayout.
typedef struct VokLoopLayout {
  uint32_t headerOffset;   // header size minus 4
  uint32_t insertSamples;  // silence prepended to every channel
  uint32_t loopStartByte;  // a multiple of 2048 from the stream's first byte
  uint32_t loopEndByte;    // just past the block holding the last looped sample
} VokLoopLayout;

// Receives the encoder's own reconstruction of each block (what a decoder will output),
// channel by channel: 32 samples per call, including the padding of a short last block.
// Runs on the thread of the encoder's step, with no lock of the encoder held.
typedef void (*VokEncReconFunc)(void* obj, int32_t channel, const int16_t* samples, int32_t count);

// Any thread, before and after the encoders run. Counted; the first start and the last
// end clear the pools.
QEL_API void VOKENC_Init(void);
QEL_API void VOKENC_Finish(void);

// Encoder thread. numInputs is 0..8; returns null when the handle pool or the channel
// pools are exhausted (what was taken is given back).
QEL_API VokEncHandle* VOKENC_Create(int32_t numInputs, const DqHandle* inputs, DqHandle output);
// Encoder thread.
QEL_API void VOKENC_Destroy(VokEncHandle* h);

// Setters (encoder thread, before VOKENC_Start). Each stores one field; the header values
// are not checked.
QEL_API void VOKENC_SetSampleRate(VokEncHandle* h, uint32_t rate);
QEL_API void VOKENC_SetHeaderOffset(VokEncHandle* h, uint32_t headerOffset);
// Stores the count; above 2 channels adds 4 bytes of history per extra channel to the
// header offset already set.
QEL_API void VOKENC_SetNumChannels(VokEncHandle* h, int32_t channels);
QEL_API void VOKENC_SetBitsPerSample(VokEncHandle* h, int32_t bits);
// Sets both the header's total and the number of samples per channel to encode.
QEL_API void VOKENC_SetTotalSamples(VokEncHandle* h, uint32_t totalSamples);
QEL_API void VOKENC_SetNumLoops(VokEncHandle* h, int32_t loops);
QEL_API void VOKENC_SetLoopInsertSamples(VokEncHandle* h, uint32_t insertSamples);
QEL_API void VOKENC_SetLoopStartSample(VokEncHandle* h, uint32_t sample);
QEL_API void VOKENC_SetLoopStartByte(VokEncHandle* h, uint32_t byteOffset);
QEL_API void VOKENC_SetLoopEndSample(VokEncHandle* h, uint32_t sample);
QEL_API void VOKENC_SetLoopEndByte(VokEncHandle* h, uint32_t byteOffset);
// Derives the scramble key from the keycode's bytes. A null or empty keycode clears it.
QEL_API void VOKENC_SetKeyString(VokEncHandle* h, const char* keycode);
// Requests the AINF block: 16-byte identifier (null: zeros), output volume, pan of
// channels 0 and 1. The caller sizes the header offset for it (VOKENC_CalcHeaderOffset
// with 36 extra bytes without a loop, 32 with one).
QEL_API void VOKENC_SetAinf(VokEncHandle* h, int32_t request, const uint8_t* id, int16_t volume, int16_t pan0,
                            int16_t pan1);
// Requests the CINF block with a comment of length bytes. The comment is not copied and
// must stay valid until the header is written.
QEL_API void VOKENC_SetCinf(VokEncHandle* h, int32_t request, const uint8_t* comment, uint32_t length);
// Optional tap on the reconstruction (tests, level meters). Null turns it off.
QEL_API void VOKENC_SetReconCallback(VokEncHandle* h, VokEncReconFunc func, void* obj);

// Encoder thread. Prepends the loop insert silence to every input, clears the progress
// and sets state 1.
QEL_API void VOKENC_Start(VokEncHandle* h);

// Encoder thread. One step for every handle in use.
QEL_API void VOKENC_ExecServer(void);
// One step of one handle, on the thread that owns it. Lets several runs on their own
// threads share the pool; a process that does this never calls VOKENC_ExecServer.
QEL_API void VOKENC_ExecHandle(VokEncHandle* h);

// Encoder thread. State (VOKENC_STAT_*); a bad handle reads as VOKENC_STAT_ERROR so
// that polling loops end.
QEL_API int32_t VOKENC_GetStatus(const VokEncHandle* h);
// Samples per channel consumed so far (grows by 32 per block; may pass the total by up to
// 31 on the last block).
QEL_API uint32_t VOKENC_GetEncodedSamples(const VokEncHandle* h);

// align * ((extraBytes + reserve + align + K) / align) - reserve, K = 57 with a loop and
// 33 without.
QEL_API int32_t VOKENC_CalcHeaderOffset(int32_t hasLoop, int32_t extraBytes, int32_t reserve, int32_t align);
// Header offset, insert count and loop bytes so the loop start lands on a 2048-byte
// boundary. loopEnd is exclusive.
QEL_API void VOKENC_CalcLoopLayout(int32_t channels, uint32_t loopStart, uint32_t loopEnd, VokLoopLayout* out);
// Predictor coefficients for a cutoff and a sample rate (both in Hz).
QEL_API void VOKENC_CalcCoefficients(int32_t cutoff, int32_t rate, int16_t* c1, int16_t* c2);

#ifdef __cplusplus
}
#endif
