// VOKT, the playback engine: up to 32 playback handles, each turning one source (a file by
// name, an entry of a KOB archive, an entry of a VYR container in memory, or an endless
// seamless repetition of one file) into sound through a chain of DQ joints:
//   reader / sequencer / memory joint -> input joint -> decoder -> output joints -> renderer.
// A start only records the request; the engine's servers do the rest, and the application
// polls the handle's state.
//
// Threads: every function here takes the engine lock (playback/vokt_core.h) for its whole
// run, so application calls, the tick server (type 2) and the file-system server (type 4)
// never change a handle at the same time. Callbacks of the decoder and of the stream reader
// run inside those servers, under the same lock.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/qelerr.h"

extern "C" {

enum {
  VOKT_STAT_STOP = 0,
  VOKT_STAT_DECINFO = 1,
  VOKT_STAT_FILL = 2,
  VOKT_STAT_PLAYING = 3,
  VOKT_STAT_DRAIN = 4,
  VOKT_STAT_END = 5,
  VOKT_STAT_ERROR = 6,
};

enum { VOKT_SRC_FNAME = 0, VOKT_SRC_KOB = 1, VOKT_SRC_MEM = 2, VOKT_SRC_SEAMLESS = 4 };

#define VOKT_OBJ_NUM 32
// Per output channel: 8192 ring samples plus 96 samples of extra area.
#define VOKT_OUT_BUF_BYTES 16576
// Input extra area (36) and the file name buffer (256).
#define VOKT_WORK_OVERHEAD 292
// The level meter's work per channel (vokt_AmpWorkSize).
#define VOKT_AMP_WORK_PER_CH 398720
// The work the player hands a two-channel handle: an input buffer of 264 sectors
// (540672 bytes) wherever the work starts.
#define VOKT_PLAYER_WORK_SIZE 575376
#define VOKT_VEM_WORK_MIN 8192

typedef struct vokt_obj vokt_obj;

// ---- engine ----

// Any thread (not from inside an engine server). Counted. The first call starts the
// engine lock and the libraries, registers the engine's servers (tick: type 2 id 1;
// file system: type 4; main: type 5) and installs the engine tick for the readers' waits.
QEL_API void VOKT_Init(void);
// Any thread (not from inside an engine server). The last call destroys every handle,
// finishes the libraries, unregisters the servers and deletes the lock.
QEL_API void VOKT_Finish(void);

QEL_API void vokt_SetTickRate(int32_t ticksPerSecond);
// One engine tick: decoders, handle state machines, renderers. A tick that finds another
// one running (or a destroy in progress) returns at once.
QEL_API void vokt_ExecServer(void);
QEL_API void vokt_DestroyAll(void);

// The engine's servers, as registered with the server manager.
QEL_API int32_t vokt_exec_tsvr(void* obj);
QEL_API int32_t vokt_exec_main_thrd(void* obj);

// ---- handles ----

// work must stay valid until the handle is destroyed; its start is raised to 64 bytes.
// From there: maxChannels output buffers of VOKT_OUT_BUF_BYTES, the input buffer (what is
// left but VOKT_WORK_OVERHEAD, cut down to whole sectors of 2048 bytes), its extra area
// and the file name buffer.
QEL_API vokt_obj* vokt_Create(int32_t maxChannels, void* work, int32_t workSize);
// Bytes of work that give an input buffer of inBufBytes (a multiple of 2048) wherever the
// work starts.
QEL_API int32_t vokt_GetWorkSize(int32_t maxChannels, int32_t inBufBytes);
// Waits for a running tick on another thread; refused (with a message) from inside a tick.
QEL_API void vokt_Destroy(vokt_obj* handle);
QEL_API void vokt_Stop(vokt_obj* handle);

QEL_API void vokt_StartFname(vokt_obj* handle, const char* fname);
QEL_API void vokt_StartFnameRange(vokt_obj* handle, const char* fname, int32_t firstSector, int32_t sectors);
// As vokt_StartFname, heard from sample frame `frame` on. A PCM stream (WAV, AIFF, AU,
// SPSD) starts exactly there, its frames read from there on (a frame at or past its end
// leaves nothing to hear); a VOK or VEM stream starts at its beginning, as its decoding
// state part-way is had only by decoding up to it. The time (vokt_GetTime) counts from
// the frame started at. A negative frame is refused.
QEL_API void vokt_StartFnameAt(vokt_obj* handle, const char* fname, int32_t frame);
QEL_API void vokt_StartKob(vokt_obj* handle, int32_t partitionId, int32_t fileId);
// container: a whole VYR container in memory, kept valid while the entry plays. Without
// its size the stream is presented up to 1 GiB: use vokt_StartMemIdxSize where the size
// is known, so nothing past the block is ever read.
QEL_API void vokt_StartMemIdx(vokt_obj* handle, const void* container, int32_t index);
// As vokt_StartMemIdx for a container of `size` bytes: the entry table and the entry's
// offset are checked against the size, and the stream is presented up to the block's end.
QEL_API void vokt_StartMemIdxSize(vokt_obj* handle, const void* container, int32_t size, int32_t index);
// Seamless: the file again and again without a gap. A pass that ends before the sequencer
// has brought the next one waits for it. The sequencer brings at most one file per tick:
// a file shorter than a tick's sound cannot keep up, and is heard with silent gaps.
QEL_API void vokt_StartFnameLp(vokt_obj* handle, const char* fname);
QEL_API void vokt_StartFnameRangeLp(vokt_obj* handle, const char* fname, int32_t firstSector, int32_t sectors);

QEL_API int32_t vokt_GetStat(vokt_obj* handle);
// Frames heard of the stream (counted from the frame a part-way start began at) and its
// rate; at the end, the stream's total.
QEL_API void vokt_GetTime(vokt_obj* handle, int32_t* count, int32_t* scale);
QEL_API int32_t vokt_GetTimeCsec(vokt_obj* handle);
QEL_API int32_t vokt_GetNumSmpl(vokt_obj* handle);
QEL_API int32_t vokt_GetSfreq(vokt_obj* handle);
QEL_API int32_t vokt_GetNumChan(vokt_obj* handle);
// Loop passes completed since the stream started.
QEL_API int32_t vokt_GetLoopCount(vokt_obj* handle);
// Ticks in which the handle's renderer, playing and not paused, played silence because
// nothing decoded was there in time (a stream that could not keep up), over the handle's
// life; -1 for a bad handle. A handle starved for 120 ticks in a row with its played count
// standing fails ("E9081005 vokt_ExecHndl: playback stalled FILE").
QEL_API int64_t vokt_GetStarveTicks(vokt_obj* handle);
// The loop of the stream the handle plays, as its decoder read it (past any padding
// before the header): 1 with the first looped sample and the sample after the last, 0
// when the stream does not loop or its header is not read yet, -1 for a bad handle.
QEL_API int32_t vokt_GetLoopPoints(vokt_obj* handle, uint32_t* loopStart, uint32_t* loopEnd);

QEL_API void vokt_SetOutVol(vokt_obj* handle, int32_t vol);
QEL_API void vokt_SetOutPan(vokt_obj* handle, int32_t ch, int32_t pan);
QEL_API void vokt_Pause(vokt_obj* handle, int32_t sw);
QEL_API void vokt_SetTranspose(vokt_obj* handle, int32_t semitones, int32_t cents);
QEL_API void vokt_GetTranspose(vokt_obj* handle, int32_t* semitones, int32_t* cents);
QEL_API void vokt_SetKeyString(vokt_obj* handle, const char* key);
QEL_API void vokt_SetLpFlg(vokt_obj* handle, int32_t flg);

QEL_API int32_t vokt_AmpWorkSize(int32_t channels);
QEL_API void vokt_SetAmpWork(vokt_obj* handle, void* work, int32_t size);
QEL_API int32_t vokt_GetAmplitude(vokt_obj* handle, int32_t ch);

QEL_API void vokt_ConnectVem(vokt_obj* handle, void* work, int32_t size);
QEL_API void vokt_DisconnectVem(vokt_obj* handle);

QEL_API void vokt_ExecHndl(vokt_obj* handle);

}  // extern "C"
