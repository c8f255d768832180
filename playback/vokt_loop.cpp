// Loops, seamless continuation, output settings and the VEM connection of a playback
// handle. The callbacks run inside the engine tick or the file-system server, under the
// engine lock.
#include <algorithm>
#include <cstring>

#include "codec/vem/vemdqd.h"
#include "codec/vok/vok_format.h"
#include "platform/endian.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "playback/vokt_internal.h"
#include "runtime/qelpool.h"

namespace qel::vokt {
namespace {

constexpr const char* kMsgNotEnoughData = "E8101201 vokt_trap_entry: not enough data";
constexpr const char* kMsgLpFlgParam = "E02080828 vokt_SetLpFlg: parameter error";
constexpr const char* kMsgOutVolParam = "E02080823 vokt_SetOutVol: parameter error";
constexpr const char* kMsgPanNull = "E02080825 vokt_SetOutPan: Null pointer is passed";
constexpr const char* kMsgPanChannel = "E07041801 vokt_SetOutPan: parameter error";
constexpr const char* kMsgPanMaxChannels = "E8101208 vokt_SetOutPan: parameter error";
constexpr const char* kMsgTransposeNull = "E2005111601 : NULL pointer is passed.";
constexpr const char* kMsgGetTransposeNull = "E2005111602 : NULL pointer is passed.";
constexpr const char* kMsgVemNull = "E2005092203 : NULL pointer is passed.";
constexpr const char* kMsgVemShort = "E2005092204 : Work area size is too short.";
constexpr const char* kMsgVemCreate = "E2005092202 : VEMDQD_Create function failed.";
constexpr const char* kMsgAmpParam = "E2003051201 vokt_SetAmpWork: parameter error";
constexpr const char* kMsgAmpShort = "E2007011601 : The size of work area is insufficient.";
constexpr const char* kMsgAmplitudeParam = "E2003051202 vokt_GetAmplitude: parameter error";
constexpr const char* kMsgVemDisconnectNull = "E2005092205 : NULL pointer is passed.";

vokt_obj* Self(void* obj) { return static_cast<vokt_obj*>(obj); }

// Moves up to `bytes` from the front of the joint's data lane to its free lane.
int32_t Drop(DqHandle joint, int32_t bytes) {
  int32_t dropped = 0;
  while (dropped < bytes) {
    DqChunk c{};
    DQ_TakeChunk(joint, DQ_LANE_DATA, bytes - dropped, &c);
    if (c.data == nullptr || c.len <= 0) break;
    dropped += c.len;
    DQ_PassChunk(joint, DQ_LANE_FREE, &c);
  }
  return dropped;
}

void RearmLoop(vokt_obj& h, VokDecHandle* dec) {
  const uint32_t start = VOKDQD_GetLoopStartSample(dec);
  const uint32_t end = VOKDQD_GetLoopEndSample(dec);
  VOKDQD_SetTrap(dec, static_cast<int32_t>(end > start ? end - start : 0), TrapEntry, &h);
  VOKDQD_SetConsumedBytes(dec, VOKDQD_GetLoopStartByte(dec));
  VOKDQD_SetDecodedSamples(dec, start);
}

int32_t LoopStartSector(const vokt_obj& h) {
  return static_cast<int32_t>(VOKDQD_GetLoopStartByte(h.decoder) / kSector);
}

// The VEM decoder behind the stream decoder's attach point.
const VokDqdVemOps kVemOps = {
    [](void* vem) { VEMDQD_Start(static_cast<VemDqdHandle>(vem)); },
    [](void* vem) { VEMDQD_Stop(static_cast<VemDqdHandle>(vem)); },
    [](void* vem) { VEMDQD_ExecServer(static_cast<VemDqdHandle>(vem)); },
    [](void* vem) { return VEMDQD_GetStat(static_cast<VemDqdHandle>(vem)); },
    [](void* vem) { return VEMDQD_GetNumSmpl(static_cast<VemDqdHandle>(vem)); },
    [](void* vem) { return VEMDQD_GetDecBytes(static_cast<VemDqdHandle>(vem)); },
    [](void* vem, const uint16_t key[4]) { VEMDQD_SetKey(static_cast<VemDqdHandle>(vem), key); },
    [](void* vem, VokDqdOutFunc func, void* obj) { VEMDQD_SetCbDec(static_cast<VemDqdHandle>(vem), func, obj); },
};

// Start of the next stream in the bytes after an ended one: "RIFF" anywhere for WAV, the
// VOK signature word at an even offset otherwise. -1 when absent.
int64_t PlayedFrames(void* ctx) {
  int64_t frames = 0;
  int32_t rate = 0;
  vokout_GetTime(static_cast<vokt_obj*>(ctx)->renderer, &frames, &rate);
  return frames;
}

// The data lane of a joint taken as up to two pieces (the second after the ring's wrap),
// read as one run of bytes.
struct TwoPieces {
  const DqChunk& first;
  const DqChunk& second;
  int32_t Size() const {
    return (first.data != nullptr ? first.len : 0) + (second.data != nullptr ? second.len : 0);
  }
  uint8_t At(int32_t i) const { return i < first.len ? first.data[i] : second.data[i - first.len]; }
  bool Matches(int32_t at, const char* bytes, int32_t n) const {
    if (at < 0 || at + n > Size()) return false;
    for (int32_t k = 0; k < n; ++k) {
      if (At(at + k) != static_cast<uint8_t>(bytes[k])) return false;
    }
    return true;
  }
};

// Start of the next stream from `from` on: "RIFF" anywhere for WAV; the VOK signature
// word at an even offset of either piece otherwise, or (after a VEM stream, which ends on
// any byte) at any offset. -1 when absent.
int32_t FindNextStream(const TwoPieces& data, int32_t from, int32_t kind) {
  const int32_t size = data.Size();
  if (kind == VOKB_KIND_WAV) {
    for (int32_t i = std::max(from, 0); i + 4 <= size; ++i) {
      if (data.Matches(i, "RIFF", 4)) return i;
    }
    return -1;
  }
  const bool anyOffset = kind == VOKB_KIND_VEM;
  for (int32_t i = std::max(from, 0); i + 2 <= size; ++i) {
    const int32_t inPiece = i < data.first.len ? i : i - data.first.len;
    if (!anyOffset && (inPiece & 1) != 0) continue;
    const uint8_t mark[2] = {data.At(i), data.At(i + 1)};
    if (vok::IsHeaderMark(mark)) return i;
  }
  return -1;
}

// Just past a VEM stream's end record (the decoder may stop before the rest of its last
// frame and the record), or -1 while it is not in the joint yet. The record's fixed
// bytes are searched, so no frame bytes can pass for a next header.
int32_t PastVemEndRecord(const TwoPieces& data) {
  static const char kRecord[] = "\x80\x01\x00\x0C" "VEME(c)QEL";
  constexpr int32_t kRecordBytes = 14;
  for (int32_t i = 0; i + kRecordBytes <= data.Size(); ++i) {
    if (data.Matches(i, kRecord, kRecordBytes)) return i + kRecordBytes + 2;
  }
  return -1;
}

}  // namespace

void CancelTrap(vokt_obj& h) { VOKDQD_SetTrap(h.decoder, -1, nullptr, nullptr); }

VemEnd FindVemEnd(DqHandle joint) {
  const int32_t lane = std::min(DQ_LaneBytes(joint, DQ_LANE_DATA), kVemEndWindow);
  DqChunk first{};
  DqChunk second{};
  DQ_TakeChunk(joint, DQ_LANE_DATA, lane, &first);
  if (first.data != nullptr && first.len < lane) DQ_TakeChunk(joint, DQ_LANE_DATA, lane - first.len, &second);
  const TwoPieces data{first, second};
  const bool found = PastVemEndRecord(data) >= 0;
  const bool full = data.Size() >= kVemEndWindow;
  DQ_ReturnChunk(joint, DQ_LANE_DATA, &second);
  DQ_ReturnChunk(joint, DQ_LANE_DATA, &first);
  return found ? VemEnd::kFound : full ? VemEnd::kBeyond : VemEnd::kNotYet;
}

void LoopStartCallback(void* obj, VokDecHandle* dec) {
  vokt_obj& h = *Self(obj);
  VOKDQD_SaveLoopState(dec);
  RearmLoop(h, dec);
}

void TrapEntry(void* obj, VokDecHandle* dec) {
  vokt_obj& h = *Self(obj);
  // From memory the switch decides; from a file, whether the reader went back to the loop
  // start: otherwise what follows in the joint is the stream after its loop end.
  const bool loop = h.source == VOKT_SRC_MEM ? h.loop_switch != 0 : h.loop_queued > 0;
  if (!loop) {
    CancelTrap(h);
    return;
  }
  if (h.source != VOKT_SRC_MEM) --h.loop_queued;
  const int32_t tail = h.loop_tail + h.loop_overshoot;
  h.loop_overshoot = 0;
  if (Drop(h.cur_joint, tail) < tail) VoktError(kMsgNotEnoughData);
  RearmLoop(h, dec);
  if (h.source == VOKT_SRC_MEM) {
    DQ_Clear(h.cur_joint);
    Drop(h.cur_joint, static_cast<int32_t>(VOKDQD_GetLoopStartByte(dec)));
  }
  VOKDQD_RestoreLoopState(dec);
  ++h.loop_count;
}

void LoopCallback(void* arg, vokstmf_obj* reader) {
  vokt_obj& h = *Self(arg);
  if (h.source == VOKT_SRC_SEAMLESS) {
    vokstmf_SetEos(reader, kNoEndSector);
    return;
  }
  if (h.loop_switch != 0) {
    vokstmf_Seek(reader, LoopStartSector(h));
    ++h.loop_queued;
    return;
  }
  // Switched off: read on past the loop end; the passes already queued still loop.
  vokstmf_SetEos(reader, kNoEndSector);
}

void CutQueuedPasses(vokt_obj& h) {
  if (h.loop_cut != 0) {
    if (vokstmf_GetStat(h.reader) == VOKSTMF_STAT_READING || vokstmf_IsInFlight(h.reader) != 0) return;
    const uint32_t at = VOKDQD_GetConsumedBytes(h.decoder);
    DQ_Clear(h.cur_joint);
    h.loop_queued = 0;
    h.loop_overshoot = 0;
    h.loop_cut = 0;
    const int32_t sector = static_cast<int32_t>(at / kSector);
    vokstmf_Seek(h.reader, sector);
    // The loop callback reads on past the loop end; a start at or past it reads on anyway.
    if (sector >= h.loop_end_sector) vokstmf_SetEos(h.reader, kNoEndSector);
    vokstmf_Start(h.reader);
    VOKDQD_SetInputEnded(h.decoder, 0);
    h.loop_skip = static_cast<int32_t>(at % kSector);
  }
  if (h.loop_hold == 0 || DQ_LaneBytes(h.cur_joint, DQ_LANE_DATA) < h.loop_skip) return;
  Drop(h.cur_joint, h.loop_skip);
  h.loop_skip = 0;
  h.loop_hold = 0;
  ApplyDecodeLimit(h);
}

bool SeekStartFrame(vokt_obj& h) {
  VokDecHandle* dec = h.decoder;
  const int32_t kind = VOKDQD_GetKind(dec);
  // Only PCM frames have a fixed size, so only there the frame's byte is known; a VOK or
  // VEM stream's decoding state part-way is had only by decoding up to it, and such a
  // stream starts at its beginning.
  const bool pcm = kind >= VOKB_KIND_WAV && kind <= VOKB_KIND_AU && VOKDQD_GetSamplesPerBlock(dec) == 1 &&
                   VOKDQD_GetBlockSize(dec) > 0;
  if (!pcm || h.source != VOKT_SRC_FNAME || VOKDQD_GetDecodedSamples(dec) != 0) {
    h.start_frame = 0;
    return true;
  }
  // What the joint holds is settled only with nothing on its way.
  if (vokstmf_IsInFlight(h.reader) != 0) return false;
  const uint32_t total = VOKDQD_GetTotalSamples(dec);
  const uint32_t frame = std::min(h.start_frame, total);
  h.start_frame = 0;
  h.first_frame = frame;
  VOKDQD_SetDecodedSamples(dec, frame);
  if (frame == total) return true;  // nothing left to hear: the decoder ends at once
  const int64_t skip = int64_t{frame} * VOKDQD_GetBlockSize(dec);
  VOKDQD_SetConsumedBytes(dec, static_cast<uint32_t>(VOKDQD_GetConsumedBytes(dec) + skip));
  const int32_t lane = DQ_LaneBytes(h.cur_joint, DQ_LANE_DATA);
  if (skip <= lane) {
    Drop(h.cur_joint, static_cast<int32_t>(skip));
    return true;
  }
  // The joint holds the stream up to the reader's position: the frame's byte is `skip`
  // bytes after the joint's first one.
  const int64_t at = int64_t{vokstmf_GetSct(h.reader)} * kSector - lane + skip;
  DQ_Clear(h.cur_joint);
  vokstmf_SetEos(h.reader, kNoEndSector);
  vokstmf_Seek(h.reader, static_cast<int32_t>(at / kSector));
  if (vokstmf_GetStat(h.reader) != VOKSTMF_STAT_READING) {
    vokstmf_Start(h.reader);
    VOKDQD_SetInputEnded(dec, 0);
  }
  // The decoder waits until the frame's sector is in, then the bytes before the frame go.
  h.loop_skip = static_cast<int32_t>(at % kSector);
  h.loop_hold = 1;
  return true;
}

void SetUpLoop(vokt_obj& h) {
  const uint32_t endByte = VOKDQD_GetLoopEndByte(h.decoder);
  VOKDQD_SetTrap(h.decoder, static_cast<int32_t>(VOKDQD_GetLoopStartSample(h.decoder)), LoopStartCallback, &h);
  if (h.source == VOKT_SRC_MEM) {
    h.loop_tail = 0;
    return;
  }
  h.loop_tail = static_cast<int32_t>((kSector - endByte % kSector) % kSector);
  h.loop_end_sector = static_cast<int32_t>((endByte + kSector - 1) / kSector);
  vokstmf_SetEos(h.reader, h.loop_end_sector);
  vokstmf_SetEosCallback(h.reader, LoopCallback, &h);
  // A short stream has been read up to (or past) its loop end already, with the header:
  // the reader will not reach the end sector again, so its move is made now, and what it
  // read past the loop end's sector is dropped with the first loop's tail.
  const int32_t readTo = vokstmf_GetSct(h.reader);
  if (readTo < h.loop_end_sector) return;
  if (h.loop_switch != 0) h.loop_overshoot = (readTo - h.loop_end_sector) * kSector;
  const bool ended = vokstmf_GetStat(h.reader) == VOKSTMF_STAT_READEND;
  LoopCallback(&h, h.reader);
  if (h.loop_switch != 0 && ended) {
    vokstmf_Start(h.reader);
    VOKDQD_SetInputEnded(h.decoder, 0);
  }
}

namespace {

enum class NextPass { kStarted, kWait, kOff };

// Whether the sequencer can still bring bytes into the joint: it runs, and the reader
// refills below the sequencer's flow limit.
bool MoreToCome(const vokt_obj& h, int32_t lane) {
  return NUB_GetStat(h.sequencer) == NUB_STAT_RUN && lane < h.refill_sectors * kSector;
}

// Moves the decoder from the ended stream onto the next pass's, found behind the ended
// one's end in the joint. kWait: the next pass is not read yet, but can still come.
NextPass StartNextPass(vokt_obj& h, VokDecHandle* dec) {
  DqHandle joint = h.cur_joint;
  const int32_t lane = DQ_LaneBytes(joint, DQ_LANE_DATA);
  DqChunk first{};
  DqChunk second{};
  DQ_TakeChunk(joint, DQ_LANE_DATA, lane, &first);
  if (first.data != nullptr && first.len < lane) DQ_TakeChunk(joint, DQ_LANE_DATA, lane - first.len, &second);
  const auto putBack = [&] {
    DQ_ReturnChunk(joint, DQ_LANE_DATA, &second);
    DQ_ReturnChunk(joint, DQ_LANE_DATA, &first);
  };
  const int32_t kind = VOKDQD_GetKind(dec);
  int32_t endLength = 0;
  if (kind == VOKB_KIND_VOK) {
    if (first.data == nullptr || first.len < 16 || !vok::IsEndMark(first.data)) {
      // The end record may be still to come; anything else there is not one.
      const int32_t present = first.data != nullptr ? first.len : 0;
      const bool wait = lane < 16 && vok::EndMarkSoFar(first.data, std::min(present, 2)) && MoreToCome(h, lane);
      putBack();
      return wait ? NextPass::kWait : NextPass::kOff;
    }
    endLength = vok::RecordBytes(first.data);
  }
  const TwoPieces data{first, second};
  if (kind == VOKB_KIND_VEM) {
    endLength = PastVemEndRecord(data);
    if (endLength < 0) {
      putBack();
      return MoreToCome(h, lane) ? NextPass::kWait : NextPass::kOff;
    }
  }
  const int32_t at = FindNextStream(data, endLength, kind);
  putBack();
  if (at < 0) return MoreToCome(h, lane) ? NextPass::kWait : NextPass::kOff;
  Drop(joint, at);
  const uint32_t rate = VOKDQD_GetSampleRate(dec);
  const int32_t channels = VOKDQD_GetNumChannels(dec);
  VOKDQD_Stop(dec);
  VOKDQD_Start(dec);
  VOKDQD_ExecHandle(dec);
  if (VOKDQD_GetStat(dec) != VOKDQD_STAT_DECODE) return NextPass::kOff;
  VOKDQD_SetTrap(dec, static_cast<int32_t>(std::min<uint32_t>(VOKDQD_GetTotalSamples(dec), INT32_MAX)),
                 EndOfStreamCallback, &h);
  if (VOKDQD_GetSampleRate(dec) != rate || VOKDQD_GetNumChannels(dec) != channels) {
    // Another rate or channel count: the renderer plays the previous pass out first and is
    // set up anew; nothing of the new pass is decoded before.
    VOKDQD_SetStepLimit(dec, 0);
    h.pass_switch = 1;
    return NextPass::kStarted;
  }
  ApplyDecodeLimit(h);
  return NextPass::kStarted;
}

}  // namespace

void EndOfStreamCallback(void* obj, VokDecHandle* dec) {
  vokt_obj& h = *Self(obj);
  if (h.seamless == 0) return;
  switch (StartNextPass(h, dec)) {
    case NextPass::kStarted:
      return;
    case NextPass::kWait:
      // The decoder ends at this pass's total (a continuous WAV would read on), and the
      // tick retries once the sequencer has brought the next pass.
      h.seamless_wait = 1;
      VOKDQD_SetContinuous(dec, 0);
      return;
    case NextPass::kOff:
      SetSeamless(h, false);
      return;
  }
}

void RetrySeamless(vokt_obj& h) {
  if (h.seamless_wait == 0 || VOKDQD_GetStat(h.decoder) != VOKDQD_STAT_END) return;
  switch (StartNextPass(h, h.decoder)) {
    case NextPass::kStarted:
      SetSeamless(h, true);
      // The pass is decoded now, not a tick later, so the renderer has it in this tick.
      VOKDQD_ExecHandle(h.decoder);
      return;
    case NextPass::kWait:
      return;
    case NextPass::kOff:
      SetSeamless(h, false);
      return;
  }
}

void DetachVem(vokt_obj& h) {
  if (h.vem == nullptr) return;
  VOKDQD_Stop(h.decoder);
  VOKDQD_AttachVem(h.decoder, nullptr, nullptr);
  VEMDQD_Destroy(h.vem);
  h.vem = nullptr;
}

}  // namespace qel::vokt

using namespace qel::vokt;
using qel::VoktError;
using qel::VoktGuard;

extern "C" {

void vokt_SetLpFlg(vokt_obj* handle, int32_t flg) {
  Entry h(handle, kMsgLpFlgParam);
  if (h == nullptr) return;
  const bool off = flg == 0 && h->loop_switch != 0;
  h->loop_switch = flg != 0 ? 1 : 0;
  // Passes the reader has queued would all still play: they go, and the stream is read
  // on from where the decoder is, so the loop ends with the pass playing.
  if (off && h->source != VOKT_SRC_MEM && h->loop_queued > 0) {
    h->loop_cut = 1;
    h->loop_hold = 1;  // the decoder waits where it is: what follows in the joint goes
    ApplyDecodeLimit(*h);
    vokstmf_Stop(h->reader);
  }
}

void vokt_SetOutVol(vokt_obj* handle, int32_t vol) {
  Entry h(handle, kMsgOutVolParam);
  if (h == nullptr) return;
  h->volume = vol;
  ApplyVolume(*h);
}

void vokt_SetOutPan(vokt_obj* handle, int32_t ch, int32_t pan) {
  Entry h(handle, kMsgPanNull);
  if (h == nullptr) return;
  if (ch != 0 && ch != 1) {
    VoktError(kMsgPanChannel);
    return;
  }
  h->pan[ch] = pan == VOKB_DEFAULT_PAN ? pan : std::clamp(pan, -15, 15);
  if (ch >= h->max_channels) {
    VoktError(kMsgPanMaxChannels);
    return;
  }
  ApplyPan(*h, ch);
}

void vokt_SetTranspose(vokt_obj* handle, int32_t semitones, int32_t cents) {
  Entry h(handle, kMsgTransposeNull);
  if (h == nullptr) return;
  vokout_SetTranspose(h->renderer, semitones, cents);
  if (h->state >= VOKT_STAT_FILL && h->state <= VOKT_STAT_DRAIN) ApplyDecodeLimit(*h);
}

void vokt_GetTranspose(vokt_obj* handle, int32_t* semitones, int32_t* cents) {
  Entry h(handle, kMsgGetTransposeNull);
  if (h == nullptr) return;
  int32_t s = 0;
  int32_t c = 0;
  vokout_GetTranspose(h->renderer, &s, &c);
  if (semitones != nullptr) *semitones = s;
  if (cents != nullptr) *cents = c;
}

int32_t vokt_AmpWorkSize(int32_t channels) { return voktamp_WorkSize(channels); }

void vokt_SetAmpWork(vokt_obj* handle, void* work, int32_t size) {
  Entry h(handle);
  if (h == nullptr || work == nullptr) {
    VoktError(kMsgAmpParam);
    return;
  }
  if (size < vokt_AmpWorkSize(h->max_channels)) {
    VoktError(kMsgAmpShort);
    return;
  }
  if (h->meter != nullptr) {
    VOKDQD_SetOutputCallback(h->decoder, nullptr, nullptr);
    voktamp_Destroy(h->meter);
  }
  h->meter = voktamp_Create(work, size, h->max_channels);
  if (h->meter == nullptr) return;
  voktamp_SetPlayedFunc(h->meter, PlayedFrames, h);
  VOKDQD_SetOutputCallback(h->decoder, voktamp_Output, h->meter);
  // A stream already playing is measured from its next piece on, at the place in the
  // played count where that piece will be heard.
  if (h->state != VOKT_STAT_STOP && h->state != VOKT_STAT_DECINFO) {
    voktamp_SetRate(h->meter, static_cast<int32_t>(VOKDQD_GetSampleRate(h->decoder)));
    voktamp_StartAt(h->meter, vokout_GetNextFrame(h->renderer));
  }
}

int32_t vokt_GetAmplitude(vokt_obj* handle, int32_t ch) {
  Entry h(handle);
  if (h == nullptr || ch < 0 || ch >= h->max_channels) {
    VoktError(kMsgAmplitudeParam);
    return 0;
  }
  if (h->meter == nullptr) return 0;
  return voktamp_GetPeak(h->meter, ch, PlayedFrames(h));
}

void vokt_ConnectVem(vokt_obj* handle, void* work, int32_t size) {
  Entry h(handle);
  if (h == nullptr || work == nullptr) {
    VoktError(kMsgVemNull);
    return;
  }
  if (size < VOKT_VEM_WORK_MIN) {
    VoktError(kMsgVemShort);
    return;
  }
  vokt_Stop(h);
  DetachVem(*h);
  h->vem = VEMDQD_Create(h->in_joint, 1, h->out_joint, work, size);
  if (h->vem == nullptr) {
    VoktError(kMsgVemCreate);
    return;
  }
  VOKDQD_AttachVem(h->decoder, &kVemOps, h->vem);
}

void vokt_DisconnectVem(vokt_obj* handle) {
  Entry h(handle, kMsgVemDisconnectNull);
  if (h == nullptr) return;
  vokt_Stop(h);
  DetachVem(*h);
}

}  // extern "C"
