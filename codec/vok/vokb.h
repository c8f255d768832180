// VOKB: recognises a sound stream by its first bytes and reads its header (VOK, VEM, WAV,
// SPSD, AIFF, AU), and holds the ADPCM decoding state of one stream. One VokbHandle
// belongs to each decoding handle (VOKDQD); it can also be used alone to inspect a header.
//
// Threads: a VokbHandle is used by one thread at a time (the decode server).
#pragma once

#include <stdint.h>

#include "codec/vok/wup.h"
#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VOKB_KIND_VOK = 0,
  VOKB_KIND_WAV = 1,
  VOKB_KIND_SPSD = 2,
  VOKB_KIND_AIFF = 3,
  VOKB_KIND_AU = 4,
  VOKB_KIND_VEM = 10,
  VOKB_KIND_MPEG = 11,  // needs a registered decoder; none in this system
  VOKB_KIND_ADTS = 12   // likewise
};

// How the sample data of a PCM kind is stored (internal to the decoder).
enum {
  VOKB_PCM_NONE = 0,
  VOKB_PCM_S16LE = 1,
  VOKB_PCM_S16BE = 2,
  VOKB_PCM_U8 = 3,
  VOKB_PCM_S8 = 4,
  VOKB_PCM_MULAW = 5
};

#define VOKB_MAX_CHANNELS 8
#define VOKB_DEFAULT_PAN (-128)

typedef struct VokbHandle {
  int32_t kind;
  int32_t headerLength;  // bytes before the first sample (what VOKB_DecodeHeader returned)
  int32_t encodingType;
  int32_t bitsPerSample;  // of the source: 4 for 4-bit WAV, 8 for 8-bit sources, else 16 (4 for VOK)
  int32_t blockSize;      // bytes per frame (VOK), per sample frame (PCM)
  int32_t channels;
  uint32_t sampleRate;
  uint32_t totalSamples;
  int32_t samplesPerBlock;
  int32_t version;
  int32_t flags;
  int32_t cutoff;
  int16_t c1;
  int16_t c2;
  int16_t h1[VOKB_MAX_CHANNELS];
  int16_t h2[VOKB_MAX_CHANNELS];
  // Scrambling: the running state and the key that advances it; keycode: the triple given
  // to the handle (all 0: none).
  uint16_t keyState;
  uint16_t keyMul;
  uint16_t keyInc;
  VokKey keycode;
  // Loop information (taken only when the header's loop count is exactly 1).
  uint32_t loopInsertSamples;
  int32_t loopCount;
  int32_t loopType;
  uint32_t loopStartSample;
  uint32_t loopStartByte;
  uint32_t loopEndSample;
  uint32_t loopEndByte;
  // AINF block (size 0 when absent).
  int32_t ainfSize;
  uint8_t ainfId[16];
  int16_t outVolume;
  int16_t pan[2];
  uint8_t spsdHeader[64];
  // PCM sample layout.
  int32_t pcmFormat;
  // Saved decoding state at the loop start.
  int16_t savedH1[VOKB_MAX_CHANNELS];
  int16_t savedH2[VOKB_MAX_CHANNELS];
  uint16_t savedKeyState;
  uint16_t savedKeyMul;
  uint16_t savedKeyInc;
  // Set when a VEM decoder is attached; without one a VEM header is refused.
  int32_t vemAttached;
} VokbHandle;

// Clears h to the defaults (no stream; 500 Hz cutoff at 44100 Hz; volume 0, pans -128),
// keeping the keycode triple and the VEM attachment.
QEL_API void VOKB_Reset(VokbHandle* h);

// Reads the header at bytes[0..length). Returns the header length in bytes (the first
// sample byte), 0 when more bytes are needed, or a negative value for an unknown stream.
QEL_API int32_t VOKB_DecodeHeader(VokbHandle* h, const uint8_t* bytes, int32_t length);
// The VOK/VEM branch: -1 below 16 bytes, -2 without the 0x80 0x00 signature, -3 for a
// VEM stream without a VEM decoder or an unusable geometry; 0 when the rest of the header
// is not at hand yet.
QEL_API int32_t VOKB_DecodeHeaderVok(VokbHandle* h, const uint8_t* bytes, int32_t length);

// Sample rates a stream may have to be played.
#define VOKB_MIN_RATE 100
#define VOKB_MAX_RATE 200000

// Why a header read by VOKB_DecodeHeader cannot be played.
enum {
  VOKB_HEADER_OK = 0,
  VOKB_HEADER_TYPE = 1,      // a VOK encoding type other than 2..4
  VOKB_HEADER_RATE = 2,      // sample rate outside VOKB_MIN_RATE..VOKB_MAX_RATE
  VOKB_HEADER_CHANNELS = 3,  // no channel, more than maxChannels, or a VEM stream that is not mono
  VOKB_HEADER_TOTAL = 4,     // no sample at all
  VOKB_HEADER_LOOP = 5,      // loop points that contradict each other, the header or the stream's size
  VOKB_HEADER_SHORT = 6,     // a VEM header too short for the VEM decoder to read
  VOKB_HEADER_CUT = 7        // PCM samples that run past the stream's size
};

// Checks the facts of a header just read; the decoder, the decode job and the info tool
// all ask here, so each refuses what the others refuse. streamBytes: the whole stream's
// size when known, else -1 (a loop end past it is then not seen).
QEL_API int32_t VOKB_CheckHeader(const VokbHandle* h, int32_t maxChannels, int64_t streamBytes);

// The process-wide default key triple, used for streams flagged 8..15 when the handle
// has no keycode. Starts as 0, 0, 0. Set before decoding starts.
QEL_API void VOKB_SetDefaultKey(VokKey key);
QEL_API VokKey VOKB_GetDefaultKey(void);

// The standard G.711 mu-law expansion of one code to 16-bit linear.
QEL_API int16_t VOKB_MulawToLinear(uint8_t code);

#ifdef __cplusplus
}
#endif
