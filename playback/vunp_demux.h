// The interleaved player's demultiplexer: reads one VUN stream (or a plain VOK stream)
// from an input joint and sorts its packets into one joint per track. 4 of them in a
// table, used by the interleaved player (playback/vunp.h); tests and the fuzz target
// drive them directly.
//
// Every count, size, offset and track number the stream shows is checked before use: a
// stream that lies ends in state 4 with its message and never reads or writes outside a
// joint or the phrase table. Each phrase must be laid out as written: its tracks'
// headers, whole interleave blocks in track order, the end records, its end chunk; a
// header total must be what the packets hold, and the tracks stay within a block of one
// another, so a damaged file is refused where it shows instead of leaving a track
// waiting for data that never comes. Missing data only waits, while more is coming.
//
// Threads: every function runs under the engine lock (the interleaved player holds it;
// tests run on one thread). Messages go through the engine's error entry.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/dq.h"
#include "vun/vunfmt.h"

extern "C" {

#define VUNPDMX_NUM 4
#define VUNPDMX_MAX_TRACKS VUN_MAX_TRACKS
// Phrase records inside a demultiplexer when no caller table is given.
#define VUNPDMX_BUILTIN_PHRASES 4
// The longest packet (head included) the input may carry: what the input ring's extra
// room keeps contiguous across its end. The interleaved player's main joint has it.
#define VUNPDMX_MAX_PACKET_BYTES 8192
// Bytes of the header look: the VUN header chunk, or the start of a plain VOK stream.
#define VUNPDMX_HEADER_BYTES VUN_HEADER_BYTES

enum {
  VUNPDMX_STAT_IDLE = 0,
  VUNPDMX_STAT_HEADER = 1,   // expecting the header
  VUNPDMX_STAT_PACKETS = 2,  // header read; passing packets once header mode is off
  VUNPDMX_STAT_END = 3,
  VUNPDMX_STAT_ERROR = 4,
};

typedef struct vunp_dmx vunp_dmx;

// What the header showed.
typedef struct VunpDmxTrack {
  int32_t channels;
  uint32_t rate;
} VunpDmxTrack;

typedef struct VunpDmxHeader {
  uint8_t value1;
  uint8_t value2;
  uint16_t blockRate;
  uint32_t align;
  int32_t numTracks;
  VunpDmxTrack tracks[VUNPDMX_MAX_TRACKS];
  int32_t numSongs;
  VunSong songs[VUN_MAX_SONGS];
  int32_t numPhrases;  // records in the phrase table
  int32_t plain;       // 1: the stream was one VOK stream (one track, one phrase)
} VunpDmxHeader;

QEL_API void vunpdmx_Init(void);
QEL_API void vunpdmx_Finish(void);

// A demultiplexer over `input` and `trackCapacity` track joints (1 .. 32), taking tracks
// of at most `channelCapacity` channels. Idle; the built-in phrase table. Null when the
// table is full or an argument is unusable.
QEL_API vunp_dmx* vunpdmx_Create(DqHandle input, int32_t trackCapacity, int32_t channelCapacity,
                                 const DqHandle* trackJoints);
QEL_API void vunpdmx_Destroy(vunp_dmx* d);

// The phrase table: `capacity` records at `table` (caller memory, kept until the next
// call or the destroy); a null table or a capacity below 1 selects the built-in table.
QEL_API void vunpdmx_SetPhraseTable(vunp_dmx* d, VunPhrase* table, int32_t capacity);
QEL_API int32_t vunpdmx_GetPhraseCapacity(const vunp_dmx* d);

// Header mode on, counters and the header cleared, state 1.
QEL_API void vunpdmx_Start(vunp_dmx* d);
// The stream brings the phrases from `first` on, in table order. Before header mode goes
// off.
QEL_API void vunpdmx_SetFirstPhrase(vunp_dmx* d, int32_t first);
// State 0.
QEL_API void vunpdmx_Stop(vunp_dmx* d);
QEL_API void vunpdmx_SetHeaderMode(vunp_dmx* d, int32_t on);
// 1: an end chunk does not end the stream while more data follows it.
QEL_API void vunpdmx_SetContinue(vunp_dmx* d, int32_t on);
QEL_API int32_t vunpdmx_GetContinue(const vunp_dmx* d);
// 1 while the input's producer still has data to deliver. An end chunk with nothing
// behind it waits then instead of ending the stream, and a header shorter than the look
// is read as it is once nothing more comes.
QEL_API void vunpdmx_SetMoreComing(vunp_dmx* d, int32_t on);
// Length of the stream in bytes (0: unknown). Phrases that reach beyond it are refused.
QEL_API void vunpdmx_SetStreamBytes(vunp_dmx* d, int64_t bytes);

QEL_API int32_t vunpdmx_GetStat(const vunp_dmx* d);
// The parsed header (valid from state 2 on); null for a bad handle.
QEL_API const VunpDmxHeader* vunpdmx_GetHeader(const vunp_dmx* d);
// The phrase table (numPhrases records valid from state 2 on).
QEL_API const VunPhrase* vunpdmx_GetPhrases(const vunp_dmx* d);
// Samples of the n-th phrase the stream brought since the start (0 for the first): the
// length of its longest track stream, -1 while its headers are not all read.
QEL_API int64_t vunpdmx_GetPhraseLength(const vunp_dmx* d, int64_t n);
// Track data bytes passed to the track joints since the start.
QEL_API int64_t vunpdmx_GetBytesConsumed(const vunp_dmx* d);

// One call of one demultiplexer (the work of its state).
QEL_API void vunpdmx_Exec(vunp_dmx* d);
// 8 passes over every demultiplexer in use.
QEL_API void vunpdmx_ExecServer(void);

}  // extern "C"
