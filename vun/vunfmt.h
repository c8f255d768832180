// VUN interleaved files: the layout shared by the multiplexer that writes them and the
// readers. A VUN file is a 6144-byte header chunk ("VUNF") followed by phrases that each
// start on an alignment boundary. A phrase holds one complete VOK stream per track, cut
// into packets ("VUNP"): the tracks' headers, then interleave blocks of about a twentieth
// of a second, then the tracks' end records, then an end chunk ("VUNE") of zeros up to
// the next boundary. Every integer in the file is big-endian.
//
// Pure computations over caller memory; any thread.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VUN_HEADER_BYTES 6144
#define VUN_TAG_OFFSET 6138
#define VUN_DEFAULT_ALIGN 2048
#define VUN_DEFAULT_BLOCK_RATE 20.0
#define VUN_MAX_TRACKS 32
#define VUN_MAX_PHRASES 360
#define VUN_MAX_SONGS 4
#define VUN_PACKET_HEAD_BYTES 16
#define VUN_END_CHUNK_HEAD_BYTES 16
#define VUN_VOK_HEADER_BYTES 40  // a VOK header without loop
#define VUN_VOK_FOOTER_BYTES 18  // a VOK end record without loop
#define VUN_FRAME_BYTES 18
#define VUN_SAMPLES_PER_FRAME 32
#define VUN_BLOCK_HEADER 0xFFFFFFFFu  // block number of a packet carrying a VOK header
#define VUN_BLOCK_FOOTER 0xFFFFFFFEu  // block number of a packet carrying a VOK end record

typedef struct VunTrack {
  uint8_t channels;       // 1 or 2
  uint32_t rate;          // Hz
  uint32_t blockBytes;    // bytes of a whole interleave block of this track
  uint32_t blockSamples;  // samples per channel in a whole block, a multiple of 32
} VunTrack;

typedef struct VunPhrase {
  uint32_t offset;   // first byte in the file
  uint32_t size;     // bytes, end chunk included; a multiple of the alignment
  uint32_t samples;  // per channel
  uint32_t rate;     // Hz
} VunPhrase;

typedef struct VunSong {
  uint16_t beginPhrase;
  uint16_t endPhrase;
  uint16_t loopStart;
  uint16_t loopEnd;
} VunSong;

// Everything the header chunk shows.
typedef struct VunLayout {
  uint8_t headerValue1;
  uint8_t headerValue2;
  uint32_t align;
  double blockRate;
  uint8_t numTracks;
  VunTrack tracks[VUN_MAX_TRACKS];
  uint32_t numPhrases;
  VunPhrase phrases[VUN_MAX_PHRASES];
  uint32_t numSongs;
  VunSong songs[VUN_MAX_SONGS];
} VunLayout;

// The multiplexer's defaults: one stereo track at 48000 Hz, one empty phrase, one song
// (0, 1, 0, 1); the derived fields computed.
QEL_API void VUN_DefaultLayout(VunLayout* layout);

// Samples per channel of a whole interleave block: rate / block rate, cut to a whole
// number and rounded up to a multiple of 32.
QEL_API uint32_t VUN_BlockSamples(uint32_t rate, double blockRate);
// Bytes of a whole block of one track: one 18-byte frame per channel per 32 samples.
QEL_API uint32_t VUN_BlockBytes(uint32_t blockSamples, uint32_t channels);

// Where the end chunk after content ending at position `end` stops: the next multiple of
// align that leaves room for the end chunk's 16-byte head. Content that ends exactly on
// a boundary gets an end chunk of one whole align, so the layout and the multiplexer
// always agree on where the next phrase starts.
QEL_API uint32_t VUN_PadEnd(uint32_t end, uint32_t align);
// Bytes of a phrase of `samples` samples per channel before its end chunk: header
// packets, interleave blocks and end-record packets of every track.
QEL_API uint32_t VUN_PhraseContentBytes(const VunLayout* layout, uint32_t samples);

// Recomputes the tracks' block sizes and the phrases' offsets and sizes from the rest.
// Counts beyond the tables are cut to the table sizes.
QEL_API void VUN_ComputeLayout(VunLayout* layout);

// Writes the 6144-byte header chunk of the layout into out.
QEL_API void VUN_FormatHeader(const VunLayout* layout, uint8_t* out);

// Reads a header chunk back into layout (block sizes recomputed). Returns 0, or -1 when
// the bytes are not a well-formed header chunk of this format (wrong magic, chunk size or
// tag, counts beyond the tables or the tables running into the tag).
QEL_API int32_t VUN_ParseHeader(const uint8_t* bytes, int32_t length, VunLayout* layout);

#ifdef __cplusplus
}
#endif
