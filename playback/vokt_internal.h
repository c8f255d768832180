// The playback handle record and the helpers its modules share (handle table and state
// machine in vokt.cpp; loops, seamless play, levels and the VEM connection in
// vokt_loop.cpp). Everything here runs under the engine lock.
#pragma once

#include <stdint.h>

#include "codec/vem/vemdqd.h"
#include "codec/vok/vokdqd.h"
#include "playback/nub.h"
#include "playback/vokstmf.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "playback/voktamp.h"
#include "runtime/dq.h"
#include "sound/vokout.h"

struct vokt_obj {
  uint8_t used;
  int8_t state;
  uint8_t source;
  uint8_t max_channels;
  VokDecHandle* decoder;
  vokstmf_obj* reader;
  vokout_obj* renderer;
  DqHandle in_joint;
  DqHandle cur_joint;
  DqHandle out_joint[2];
  DqHandle mem_joint;  // the memory joint of a VYR entry while one plays
  uint8_t* in_buf;
  int32_t in_buf_size;
  int32_t in_buf_extra;
  uint8_t* out_buf;
  int32_t tick_rate;
  int32_t max_sectors;
  int32_t refill_sectors;
  int32_t volume;
  int32_t pan[2];
  int32_t start_samples;
  int32_t loop_count;
  int32_t loop_tail;
  // Bytes the reader had already read past the loop end's sector when the loop was set
  // up (a short looped stream): dropped once, at the first loop end, with the tail.
  int32_t loop_overshoot;
  uint8_t loop_switch;
  voktamp_obj* meter;  // null until vokt_SetAmpWork
  uint8_t seamless;
  // A seamless pass ended before the next pass's bytes were in the joint (a file shorter
  // than the sequencer's reopening takes): the tick retries the continuation.
  uint8_t seamless_wait;
  uint8_t open_pending;
  // A seamless start waits for the reader to bring home a read of the previous source.
  uint8_t seamless_pending;
  // The next seamless pass has another rate or channel count: the renderer plays the
  // previous one out, then starts over for it.
  uint8_t pass_switch;
  int32_t loop_end_sector;
  nub_obj* sequencer;
  char* name_buf;
  const char* open_name;
  void* open_dir;
  int32_t open_first;
  int32_t open_count;
  // Loop passes the reader has already put into the input joint (it moved back to the
  // loop start) and the decoder has not reached yet. A file's loop is taken only for
  // these: when the loop is switched off, the passes queued play, then the stream plays
  // on past its loop end.
  int32_t loop_queued;
  // The loop switched off with passes queued: they are dropped and the stream is read
  // again from where the decoder is (cut), then the bytes before that point in its
  // sector are dropped before the decoder goes on (hold).
  uint8_t loop_cut;
  uint8_t loop_hold;
  int32_t loop_skip;
  // A part-way start (vokt_StartFnameAt): the frame asked for, taken once the header is
  // read, and the stream's frame heard first (0 unless the stream started part-way). The
  // reader's move there uses the hold above: the bytes before the frame in its sector go.
  uint32_t start_frame;
  uint32_t first_frame;
  VemDqdHandle vem;
  // The stall watch: consecutive ticks starved with the played count standing, and the
  // renderer's starve count and played count at the last tick.
  int32_t stall_ticks;
  int64_t stall_starved;
  int64_t stall_frames;
};

namespace qel::vokt {

constexpr int32_t kSector = 2048;
constexpr int32_t kNoEndSector = 0x7FFFFFFF;

// Decoder callbacks installed by the state machine.
void LoopStartCallback(void* obj, VokDecHandle* dec);
void TrapEntry(void* obj, VokDecHandle* dec);
void EndOfStreamCallback(void* obj, VokDecHandle* dec);
// The tick's retry of a seamless continuation that waits for the next pass's bytes.
void RetrySeamless(vokt_obj& h);
// The stream reader's end-sector callback.
void LoopCallback(void* arg, vokstmf_obj* reader);

// The record of a handle in use, or null (null, foreign or free handles), with the reason.
vokt_obj* Lookup(const void* handle, HandleFault* fault = nullptr);
// The entry of a public handle operation: the engine lock, the record, `text` reported
// for a bad handle (none when null).
struct Entry : EngineEntry<vokt_obj> {
  explicit Entry(const vokt_obj* h, const char* text = nullptr) : EngineEntry(h, Lookup, text) {}
};

// Arms the loop for the stream whose header was just read (loop information present).
void SetUpLoop(vokt_obj& h);
// Where an ended VEM stream's end record is, looked for in what the decoder left in the
// joint (the rest of its last frame, then the record): found; not in the first
// kVemEndWindow bytes (frames beyond the header's total: the stream played to its
// total); or not there yet in fewer bytes.
enum class VemEnd { kFound, kBeyond, kNotYet };
constexpr int32_t kVemEndWindow = 4096;
VemEnd FindVemEnd(DqHandle joint);
// Cancels the decoder's trap.
void CancelTrap(vokt_obj& h);
// The seamless flag and the decoder's continuous flag together; ends any wait.
void SetSeamless(vokt_obj& h, bool on);

void DetachVem(vokt_obj& h);

// The decoder's per-tick limit: the start-up amount scaled by the pitch ratio.
void ApplyDecodeLimit(vokt_obj& h);
// The steps of a loop switched off with passes queued, run by the tick.
void CutQueuedPasses(vokt_obj& h);
// Moves a stream started part-way to its start frame, once its header is read and before
// anything of it is decoded. False while a read is on its way: the tick tries again.
bool SeekStartFrame(vokt_obj& h);

// Renderer settings from the stored requests and the header's defaults.
void ApplyVolume(vokt_obj& h);
void ApplyPan(vokt_obj& h, int32_t ch);

}  // namespace qel::vokt
