#include "playback/vokt.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "codec/vem/vemdqd.h"
#include "codec/vok/vok_format.h"
#include "platform/clock.h"
#include "platform/endian.h"
#include "playback/qel_vokf.h"
#include "playback/vokt_core.h"
#include "playback/vokt_internal.h"
#include "runtime/dqmem.h"
#include "runtime/dqrbf.h"
#include "runtime/dquni.h"
#include "runtime/hob.h"
#include "runtime/qelpool.h"

namespace qel::vokt {
namespace {

// Message texts, verbatim.
constexpr const char* kMsgFinishBeforeInit = "E2006100201: VOKT_Finish function has been executed before initialization.";
constexpr const char* kMsgCreateParam = "E02080804 vokt_Create: parameter error";
constexpr const char* kMsgTooManyHandles = "E03100801 vokt_Create: Too many handles.";
constexpr const char* kMsgWorkTooShort = "E06022201 vokt_Create: Work size is too short.";
constexpr const char* kMsgDestroyParam = "E02080805 vokt_Destroy: parameter error";
constexpr const char* kMsgDestroyInTick = "E02080806 vokt_Destroy: can't destroy a handle inside the engine server";
constexpr const char* kMsgStopParam = "E02080813 vokt_Stop: parameter error";
constexpr const char* kMsgStartRangeParam = "E02080807 vokt_StartFnameRange: parameter error";
constexpr const char* kMsgStartAtParam = "E02080862 vokt_StartFnameAt: parameter error";
constexpr const char* kMsgStartKobParam = "E02080811 vokt_StartKob: parameter error";
constexpr const char* kMsgStartMemParam = "E02080810 vokt_StartMemIdx: parameter error";
constexpr const char* kMsgStartMemSizeParam = "E02080861 vokt_StartMemIdxSize: parameter error";
constexpr const char* kMsgMemEntryOutside = "E8101211 vokt_StartMemIdx: entry is outside the container";
constexpr const char* kMsgMemDq = "E8101207: can't create dq (vokt_StartMemIdx)";
constexpr const char* kMsgStartLpParam = "E02080852 vokt_StartFnameRangeLp: parameter error";
constexpr const char* kMsgEntryFile = "E4063001:Can't entry file ";
constexpr const char* kMsgGetStatParam = "E02080814 vokt_GetStat: parameter error";
constexpr const char* kMsgGetTimeParam = "E02080815 vokt_GetTime: parameter error";
constexpr const char* kMsgGetTimeCsecParam = "E02080816 vokt_GetTimeCsec: parameter error";
constexpr const char* kMsgNumSmplParam = "E02080817 vokt_GetNumSmpl: parameter error";
constexpr const char* kMsgSfreqParam = "E02080819 vokt_GetSfreq: parameter error";
constexpr const char* kMsgNumChanParam = "E02080820 vokt_GetNumChan: parameter error";
constexpr const char* kMsgLoopCountParam = "E02080821 vokt_GetLoopCount: parameter error";
constexpr const char* kMsgExecHndlParam = "E02080842 vokt_ExecHndl: parameter error";
constexpr const char* kMsgPauseParam = "E02080826 vokt_Pause: parameter error";
constexpr const char* kMsgKeyParam = "E02080860 vokt_SetKeyString: parameter error";
constexpr const char* kMsgChannels = "E9081001 vokt_stat_decinfo: can't play this number of channels";
constexpr const char* kMsgChannelsFile = "E9081002 vokt_stat_decinfo: can't play ";
constexpr const char* kMsgSourceFailed = "E9081003 vokt_ExecHndl: can't read ";
constexpr const char* kMsgStreamCut = "E9081004 vokt_ExecHndl: stream ends early ";
constexpr const char* kMsgStalled = "E9081005 vokt_ExecHndl: playback stalled ";
constexpr const char* kMsgRefused = "E9081008 vokt_stat_decinfo: can't decode ";
constexpr const char* kMsgDecodeFailed = "E9081007 vokt_ExecHndl: can't decode ";
constexpr int32_t kStallTicks = 120;

constexpr int32_t kOutRingSamples = 8192;
constexpr int32_t kOutExtraBytes = VOKT_OUT_BUF_BYTES - kOutRingSamples * 2;
constexpr int32_t kInExtraBytes = 36;
constexpr int32_t kNameBytes = 256;
constexpr int32_t kHeaderSectors = 25;
constexpr uint32_t kMemDefaultBytes = 0x40000000;
constexpr int32_t kWorkAlign = 64;

// The work area's layout, for vokt_Create and vokt_GetWorkSize alike: the input buffer a
// work area of workSize bytes gives when its start is raised by `skip` bytes (negative:
// too short).
constexpr int64_t InBufBytes(int32_t maxChannels, int64_t workSize, int64_t skip) {
  const int64_t rest = workSize - skip - int64_t{maxChannels} * VOKT_OUT_BUF_BYTES - VOKT_WORK_OVERHEAD;
  return rest < 0 ? rest : rest / kSector * kSector;
}
constexpr int64_t WorkBytes(int32_t maxChannels, int64_t inBufBytes) {
  return (kWorkAlign - 1) + int64_t{maxChannels} * VOKT_OUT_BUF_BYTES + inBufBytes + VOKT_WORK_OVERHEAD;
}
static_assert(VOKT_WORK_OVERHEAD == kInExtraBytes + kNameBytes);
static_assert(InBufBytes(2, WorkBytes(2, 540672), kWorkAlign - 1) == 540672);
// The player's figure: 264 sectors of input buffer at any start.
static_assert(InBufBytes(2, VOKT_PLAYER_WORK_SIZE, 0) == 540672);
static_assert(InBufBytes(2, VOKT_PLAYER_WORK_SIZE, kWorkAlign - 1) == 540672);

// Handles given to the application point straight into this table. A record with used at 0 is
// free, and the tick passes over it.
vokt_obj g_table[VOKT_OBJ_NUM];

std::mutex g_initLock;  // VOKT_Init / VOKT_Finish only; never taken by a server
int g_initCount = 0;
// Copied into a handle when it is created, so a later change leaves existing handles at their old
// rate.
int32_t g_tickRate = 60;
// Slots that HOB_SetCbSvr returned, kept for removal at the finish; -1 means not registered.
int32_t g_fsSlot = -1;
int32_t g_mainSlot = -1;

// 0 idle; 1..3 the phases of a tick; 255 while a destroy owns the table.
std::atomic<uint32_t> g_guard{0};
constexpr uint32_t kGuardDestroy = 255;
// Set on the thread that holds the guard, so a destroy from inside a tick (an
// application callback) is refused instead of waiting for itself.
thread_local bool t_holdsGuard = false;

const char* NameOf(const vokt_obj& h) {
  if (h.source == VOKT_SRC_MEM) return "(memory)";
  return h.name_buf != nullptr && h.name_buf[0] != '\0' ? h.name_buf : "(unnamed)";
}

// A seamless source is left out although it uses the reader too: there the sequencer decides what
// is opened, so code that opens files or sets end sectors itself must not touch it.
bool FromFile(const vokt_obj& h) { return h.source == VOKT_SRC_FNAME || h.source == VOKT_SRC_KOB; }

// ---- building and tearing down

void DestroyParts(vokt_obj& h) {
  // Any part may be null here, because vokt_Create also calls this after a build that stopped
  // halfway. The parts that use a joint go before the joint itself.
  if (h.vem != nullptr) DetachVem(h);
  if (h.meter != nullptr) voktamp_Destroy(h.meter);
  if (h.renderer != nullptr) vokout_Destroy(h.renderer);
  if (h.decoder != nullptr) VOKDQD_Destroy(h.decoder);
  // The sequencer drives the reader: it goes first.
  if (h.sequencer != nullptr) NUB_Destroy(h.sequencer);
  if (h.reader != nullptr) {
    // Destroying the reader runs file-server passes while it waits, and such a pass could still
    // call the end-sector callback on a handle that is half torn down.
    vokstmf_SetEosCallback(h.reader, nullptr, nullptr);
    vokstmf_Destroy(h.reader);
  }
  if (h.mem_joint != nullptr) DQ_Destroy(h.mem_joint);
  if (h.in_joint != nullptr) DQ_Destroy(h.in_joint);
  for (DqHandle joint : h.out_joint) {
    if (joint != nullptr) DQ_Destroy(joint);
  }
  // Clearing the record also sets used to 0, which frees the slot. The work memory belongs to the
  // caller and is only forgotten.
  h = vokt_obj{};
}

// Builds the chain from the input side, since each part is given the joints made before it. On
// false the finished parts stay in the record for DestroyParts to remove.
bool BuildParts(vokt_obj& h) {
  h.in_joint = DQRBF_Create(h.in_buf, h.in_buf_size, h.in_buf_extra);
  if (h.in_joint == nullptr) return false;
  // Mode 0 is below VOKSTMF_MODE_UPPER, so the reader comes from the 48 ordinary ones; null when
  // all of those are taken.
  h.reader = vokstmf_Create(h.in_joint, 0);
  if (h.reader == nullptr) return false;
  for (int32_t ch = 0; ch < h.max_channels; ++ch) {
    h.out_joint[ch] = DQRBF_Create(h.out_buf + ch * VOKT_OUT_BUF_BYTES, kOutRingSamples * 2, kOutExtraBytes);
    if (h.out_joint[ch] == nullptr) return false;
  }
  h.decoder = VOKDQD_Create(h.in_joint, h.max_channels, h.out_joint);
  if (h.decoder == nullptr) return false;
  h.renderer = vokout_Create(h.out_joint, h.max_channels);
  if (h.renderer == nullptr) return false;
  h.sequencer = NUB_Create(h.in_joint);
  if (h.sequencer == nullptr) return false;
  NUB_SetStmHndl(h.sequencer, h.reader);
  return true;
}

// ---- the chain

void Prepare(vokt_obj& h, DqHandle input) {
  for (int32_t ch = 0; ch < h.max_channels; ++ch) DQ_Clear(h.out_joint[ch]);
  h.cur_joint = input;
  VOKDQD_SetInput(h.decoder, input);
  if (h.vem != nullptr) VEMDQD_SetInDq(h.vem, input);
  VOKDQD_Start(h.decoder);
  h.state = VOKT_STAT_DECINFO;
  h.loop_count = 0;
  h.loop_end_sector = kNoEndSector;
  h.loop_queued = 0;
  h.loop_cut = 0;
  h.loop_hold = 0;
  h.loop_skip = 0;
  h.loop_tail = 0;
  h.loop_overshoot = 0;
  h.first_frame = 0;
  if (h.source == VOKT_SRC_SEAMLESS) h.loop_switch = 0;
  if (h.meter != nullptr) voktamp_Reset(h.meter);
}

void StopHandle(vokt_obj& h) {
  vokstmf_Release(h.reader);
  // A read still on its way lands in the input joint later: every start clears the joint
  // once the reader has nothing in flight.
  if (h.source == VOKT_SRC_SEAMLESS) NUB_Stop(h.sequencer);
  vokout_Stop(h.renderer);
  VOKDQD_Stop(h.decoder);
  if (h.mem_joint != nullptr) {
    DQ_Destroy(h.mem_joint);
    h.mem_joint = nullptr;
  }
  if (h.meter != nullptr) voktamp_Stop(h.meter);
  h.cur_joint = nullptr;
  h.state = VOKT_STAT_STOP;
  h.start_frame = 0;
  h.open_pending = 0;
  h.seamless_pending = 0;
  h.pass_switch = 0;
  h.seamless_wait = 0;
}

// Puts the handle into its error state: nothing more is decoded or played.
void Fail(vokt_obj& h, const char* text) {
  // Decoder errors come with a null text and add no message here. Unlike StopHandle, this keeps
  // the memory joint and cur_joint; the next stop or destroy lets go of them.
  if (text != nullptr) VoktError2(text, NameOf(h));
  vokout_Stop(h.renderer);
  VOKDQD_Stop(h.decoder);
  if (FromFile(h)) vokstmf_Release(h.reader);
  h.state = VOKT_STAT_ERROR;
}

// Only notes the request. The reader may still be finishing the previous stream, so StatDecinfo
// does the opening in a later tick. open_name points at the handle's own buffer, which must stay
// unchanged until then.
void RecordOpen(vokt_obj& h, int32_t source, int32_t firstSector, int32_t sectors, void* dirInfo) {
  h.open_name = h.name_buf;
  h.open_dir = dirInfo;
  h.open_first = firstSector;
  h.open_count = sectors;
  h.open_pending = 1;
  h.source = static_cast<uint8_t>(source);
  SetSeamless(h, false);
  h.state = VOKT_STAT_DECINFO;
}

void CopyName(vokt_obj& h, const char* name) {
  // A name longer than 255 bytes is cut; strncpy writes no terminator in that case, so the next
  // line adds it.
  std::strncpy(h.name_buf, name, kNameBytes - 1);
  h.name_buf[kNameBytes - 1] = '\0';
}

// Samples buffered in a channel's output joint.
int32_t OutSamples(const vokt_obj& h, int32_t ch) { return DQ_LaneBytes(h.out_joint[ch], DQ_LANE_DATA) / 2; }

// The output joints the renderer reads: those of the stream's channels. A mono stream on
// a two-channel handle leaves the second joint alone, so nothing waits for it to drain.
int32_t StreamChannels(const vokt_obj& h) {
  return std::clamp<int32_t>(VOKDQD_GetNumChannels(h.decoder), 1, h.max_channels);
}

// ---- the end of a source

enum class EndCheck { kOk, kWait, kCut, kBadEnd };

// Whether the decoder's end is the stream's real end: every sample of the header's total
// decoded and, for VOK, the end record next in the input. A file cut short, or one
// whose end record is missing or damaged, is a failed source, not a finished stream.
EndCheck CheckStreamEnd(const vokt_obj& h) {
  if (h.seamless_wait != 0) return EndCheck::kWait;
  if (h.seamless != 0) return EndCheck::kOk;
  if (VOKDQD_GetDecodedSamples(h.decoder) < VOKDQD_GetTotalSamples(h.decoder)) return EndCheck::kCut;
  const bool inputOver = h.source == VOKT_SRC_MEM ||
                         (FromFile(h) && vokstmf_GetStat(h.reader) == VOKSTMF_STAT_READEND);
  // A VEM stream that stopped at its total still has its end record to come: a file cut
  // before it has lost its end.
  if (VOKDQD_GetKind(h.decoder) == VOKB_KIND_VEM) {
    const VemEnd end = FindVemEnd(h.cur_joint);
    if (end != VemEnd::kNotYet) return EndCheck::kOk;
    return inputOver ? EndCheck::kBadEnd : EndCheck::kWait;
  }
  if (VOKDQD_GetKind(h.decoder) != VOKB_KIND_VOK) return EndCheck::kOk;
  uint8_t mark[2] = {};
  const int32_t got = DQ_PeekBytes(h.cur_joint, DQ_LANE_DATA, mark, 2);
  if (!vok::EndMarkSoFar(mark, got)) return EndCheck::kBadEnd;
  if (got == 2) return EndCheck::kOk;
  return inputOver ? EndCheck::kBadEnd : EndCheck::kWait;
}

// True when the decoder has ended and the end is sound; false while waiting; a bad end
// puts the handle into its error state.
bool DecoderEndedWell(vokt_obj& h) {
  switch (CheckStreamEnd(h)) {
    case EndCheck::kOk:
      return true;
    case EndCheck::kWait:
      return false;
    case EndCheck::kCut:
    case EndCheck::kBadEnd:
      Fail(h, kMsgStreamCut);
      return false;
  }
  return false;
}

// ---- the state machine

void OpenPending(vokt_obj& h) {
  // The previous stream's request may still be writing into the input joint. open_pending stays
  // set, so the next tick tries again.
  if (vokstmf_GetStat(h.reader) == VOKSTMF_STAT_READING || vokstmf_IsInFlight(h.reader) != 0) return;
  DQ_Clear(h.in_joint);
  // A refill starts when the data falls below refill_sectors and may ask for as much as the whole
  // joint.
  vokstmf_SetBufSize(h.reader, h.refill_sectors * kSector, h.max_sectors * kSector);
  // The first reads stop early, so the header is at hand soon.
  vokstmf_SetEos(h.reader, kHeaderSectors);
  // A callback left by the previous stream would otherwise fire when the reader reaches the
  // header's end sector.
  vokstmf_SetEosCallback(h.reader, nullptr, nullptr);
  vokstmf_Seek(h.reader, 0);
  // Has to come before the bind: a release cancels any pending open, and would cancel the new one
  // too. The server closes the old file before it opens the next.
  vokstmf_Release(h.reader);
  // Multiplied in 64 bits, because a large sector count times the sector size does not fit in 32:
  // 0x7FFFFFFF * 2048 is the reader's mark for the whole file.
  vokstmf_BindFile(h.reader, h.open_name, h.open_dir, h.open_first, int64_t{h.open_count} * kSector);
  // Comes after the bind, since the start looks at the range's sector count and goes straight to
  // READEND when it is zero.
  vokstmf_Start(h.reader);
  Prepare(h, h.in_joint);
  h.open_pending = 0;
}

// The recorded seamless start, once the reader is idle: an empty joint, then the sequencer.
void StartSeamlessPending(vokt_obj& h) {
  if (vokstmf_GetStat(h.reader) == VOKSTMF_STAT_READING || vokstmf_IsInFlight(h.reader) != 0) return;
  DQ_Clear(h.in_joint);
  Prepare(h, h.in_joint);
  NUB_SetFlowLimit(h.sequencer, h.refill_sectors * kSector);
  NUB_Start(h.sequencer);
  SetSeamless(h, true);
  h.seamless_pending = 0;
}

// Samples to buffer before playing, rounded to a multiple of the granule that is always above the
// wanted amount. At 48000 Hz and 60 ticks a tick is 800 samples. With 32 samples per block the
// granule is 64, so an unlooped stream wants 1200 and gets (64 + 1200) / 64 * 64 = 1216, and a
// looped one wants 2400 and gets 2432. For VEM one tick is enough: with 1152 per block, 800
// becomes 1152.
int32_t StartSamples(const vokt_obj& h, bool looped) {
  const int32_t rate = static_cast<int32_t>(VOKDQD_GetSampleRate(h.decoder));
  const int32_t perBlock = std::max(VOKDQD_GetSamplesPerBlock(h.decoder), 1);
  const int32_t perTick = rate / std::max(h.tick_rate, 1);
  int32_t samples = 0;
  int32_t granule = 0;
  if (VOKDQD_GetKind(h.decoder) == VOKB_KIND_VEM) {
    samples = perTick;
    granule = perBlock;
  } else {
    samples = perTick * 3;
    if (!looped) samples /= 2;
    granule = 2 * perBlock;
  }
  return (granule + samples) / granule * granule;
}

}  // namespace

// The renderer takes rate x 2^pitch (as the device frequency is clamped) per tick, so the
// decoder may produce that much more than the start-up amount per tick, in whole granules.
void ApplyDecodeLimit(vokt_obj& h) {
  const double rate = VOKDQD_GetSampleRate(h.decoder);
  int32_t semitones = 0;
  int32_t cents = 0;
  vokout_GetTranspose(h.renderer, &semitones, &cents);
  double ratio = 1.0;
  if (rate > 0) {
    const double frequency = std::clamp(rate * std::exp2(semitones / 12.0 + cents / 1200.0), 100.0, 200000.0);
    ratio = std::max(1.0, frequency / rate);
  }
  if (h.loop_hold != 0) {
    VOKDQD_SetStepLimit(h.decoder, 0);  // the stream is being read again
    return;
  }
  const int32_t granule = std::max(VOKDQD_GetSamplesPerBlock(h.decoder), 1);
  const double scaled = std::ceil(h.start_samples * ratio / granule) * granule;
  VOKDQD_SetStepLimit(h.decoder, static_cast<int32_t>(std::min(scaled, 1.0e9)));
}

namespace {

// The renderer set up for the stream whose header was just read, from empty; then FILL.
void ConfigureRenderer(vokt_obj& h, int32_t channels) {
  vokout_SetSfreq(h.renderer, static_cast<int32_t>(VOKDQD_GetSampleRate(h.decoder)));
  vokout_SetNumChan(h.renderer, channels);
  ApplyVolume(h);
  int32_t semitones = 0;
  int32_t cents = 0;
  vokout_GetTranspose(h.renderer, &semitones, &cents);
  if (semitones != 0 || cents != 0) vokout_SetTranspose(h.renderer, semitones, cents);
  ApplyPan(h, 0);
  if (channels >= 2) ApplyPan(h, 1);
  if (h.meter != nullptr) voktamp_SetRate(h.meter, static_cast<int32_t>(VOKDQD_GetSampleRate(h.decoder)));
  vokout_Stop(h.renderer);
  h.state = VOKT_STAT_FILL;
}

// True when the handle refuses the stream's channel count (reported; the handle stops).
bool RefuseChannels(vokt_obj& h) {
  const int32_t channels = VOKDQD_GetNumChannels(h.decoder);
  if (channels <= h.max_channels) return false;
  VoktErrorFmt("%s%d %d", kMsgChannels, channels, h.max_channels);
  VoktError2(kMsgChannelsFile, NameOf(h));
  StopHandle(h);
  return true;
}

// A seamless pass of another rate or channel count: once the previous pass has been
// heard to its end, the renderer starts over for the new one.
void SwitchPass(vokt_obj& h) {
  vokout_SetDrain(h.renderer);
  if (vokout_GetStat(h.renderer) == 2) return;
  // (A renderer still waiting to start starts now that it drains, and plays it all.)
  for (int32_t ch = 0; ch < StreamChannels(h); ++ch) {
    if (OutSamples(h, ch) > 0) return;
  }
  h.pass_switch = 0;
  if (RefuseChannels(h)) return;
  // Heard out, and nothing of the new pass decoded yet: the joints start afresh.
  for (int32_t ch = 0; ch < h.max_channels; ++ch) DQ_Clear(h.out_joint[ch]);
  h.start_samples = StartSamples(h, false);
  ApplyDecodeLimit(h);
  ConfigureRenderer(h, VOKDQD_GetNumChannels(h.decoder));
}

void StatDecinfo(vokt_obj& h) {
  if (FromFile(h) && h.open_pending != 0) OpenPending(h);
  if (h.source == VOKT_SRC_SEAMLESS && h.seamless_pending != 0) StartSeamlessPending(h);
  if (h.open_pending != 0 || h.seamless_pending != 0) return;
  // Once the file is open its size is known: a loop or samples ending past it are
  // refused. A whole file's size is exact; a range (a KOB entry) counts whole sectors.
  if (FromFile(h) && vokstmf_IsOpening(h.reader) == 0) {
    const bool wholeFile = h.source == VOKT_SRC_FNAME && h.open_first == 0 && h.open_count == kNoEndSector;
    VOKDQD_SetStreamBytes(h.decoder, wholeFile ? vokstmf_GetLength(h.reader)
                                               : int64_t{vokstmf_GetNumSct(h.reader)} * kSector);
  }
  const int32_t decState = VOKDQD_GetStat(h.decoder);
  if (decState == VOKDQD_STAT_ERROR) {
    Fail(h, kMsgRefused);
    return;
  }
  if (decState != VOKDQD_STAT_DECODE) return;

  if (RefuseChannels(h)) return;
  const int32_t channels = VOKDQD_GetNumChannels(h.decoder);
  // A looped stream (not in a seamless sequence, which repeats whole files) loops.
  const bool looped = VOKDQD_GetLoopType(h.decoder) > 0 && h.source != VOKT_SRC_SEAMLESS;
  // The loop end is set up only once the reader has nothing on its way, so its position
  // tells exactly how much of the stream the joint holds.
  if (looped && FromFile(h) && vokstmf_IsInFlight(h.reader) != 0) {
    VOKDQD_SetStepLimit(h.decoder, 0);  // nothing is decoded before the loop is armed
    return;
  }

  if (h.start_frame != 0 && !SeekStartFrame(h)) {
    VOKDQD_SetStepLimit(h.decoder, 0);  // nothing is decoded before the stream is where it starts
    return;
  }

  h.start_samples = StartSamples(h, looped);
  ApplyDecodeLimit(h);
  if (looped) {
    SetUpLoop(h);
  } else {
    if (FromFile(h)) vokstmf_SetEos(h.reader, kNoEndSector);
    // The trap counts from here: a stream started part-way has that much less to come.
    const uint32_t rest = VOKDQD_GetTotalSamples(h.decoder) - VOKDQD_GetDecodedSamples(h.decoder);
    VOKDQD_SetTrap(h.decoder, static_cast<int32_t>(std::min<uint32_t>(rest, INT32_MAX)), EndOfStreamCallback, &h);
  }
  if (h.state != VOKT_STAT_DECINFO) return;  // the loop set-up may have failed the source
  ConfigureRenderer(h, channels);
}

void AppendSilence(vokt_obj& h, int32_t bytes) {
  for (int32_t ch = 0; ch < StreamChannels(h); ++ch) {
    int32_t left = bytes;
    while (left > 0) {
      DqChunk room{};
      DQ_TakeChunk(h.out_joint[ch], DQ_LANE_FREE, left, &room);
      if (room.data == nullptr || room.len <= 0) break;
      std::memset(room.data, 0, static_cast<size_t>(room.len));
      left -= room.len;
      DQ_PassChunk(h.out_joint[ch], DQ_LANE_DATA, &room);
    }
  }
}

void StatFill(vokt_obj& h) {
  if (VOKDQD_GetStat(h.decoder) == VOKDQD_STAT_ERROR) {
    Fail(h, kMsgDecodeFailed);
    return;
  }
  // A seamless pass that waits for the next one has not ended the stream.
  const bool ended = VOKDQD_GetStat(h.decoder) == VOKDQD_STAT_END && h.seamless_wait == 0;
  if (ended) {
    if (!DecoderEndedWell(h)) return;
  } else if (h.pass_switch == 0 && OutSamples(h, 0) < std::min(h.start_samples, kOutRingSamples)) {
    return;  // (a pass switch plays what there is of the previous pass, then starts over)
  }
  const int32_t channels = VOKDQD_GetNumChannels(h.decoder);
  vokout_Start(h.renderer);
  vokout_SetNumChan(h.renderer, channels);
  vokout_SetSfreq(h.renderer, static_cast<int32_t>(VOKDQD_GetSampleRate(h.decoder)));
  h.state = VOKT_STAT_PLAYING;
  if (ended) AppendSilence(h, channels * h.start_samples * 2);
}

void StatPlaying(vokt_obj& h) {
  if (VOKDQD_GetStat(h.decoder) == VOKDQD_STAT_ERROR) {
    Fail(h, kMsgDecodeFailed);
    return;
  }
  if (h.pass_switch != 0) {
    SwitchPass(h);
    return;
  }
  if (VOKDQD_GetStat(h.decoder) != VOKDQD_STAT_END) return;
  if (!DecoderEndedWell(h)) return;
  vokout_SetDrain(h.renderer);
  for (int32_t ch = 0; ch < StreamChannels(h); ++ch) {
    if (DQ_LaneBytes(h.out_joint[ch], DQ_LANE_DATA) >= 64) return;
  }
  h.state = VOKT_STAT_DRAIN;
}

void StatDrain(vokt_obj& h) {
  if (vokout_GetStat(h.renderer) != 2) h.state = VOKT_STAT_END;
}

void ExecHandle(vokt_obj& h) {
  if (h.state == VOKT_STAT_FILL || h.state == VOKT_STAT_PLAYING) {
    RetrySeamless(h);
    if (h.loop_cut != 0 || h.loop_hold != 0) CutQueuedPasses(h);
  }
  switch (h.state) {
    case VOKT_STAT_DECINFO:
      StatDecinfo(h);
      break;
    case VOKT_STAT_FILL:
      StatFill(h);
      break;
    case VOKT_STAT_PLAYING:
      StatPlaying(h);
      break;
    case VOKT_STAT_DRAIN:
      StatDrain(h);
      break;
    default:
      break;
  }
  if (!h.used || h.state == VOKT_STAT_STOP || h.state == VOKT_STAT_ERROR) return;
  if ((FromFile(h) && h.open_pending == 0 && vokstmf_GetStat(h.reader) == VOKSTMF_STAT_READEND) ||
      h.source == VOKT_SRC_MEM) {
    VOKDQD_SetInputEnded(h.decoder, 1);
  }
  const bool readerFailed = (FromFile(h) || h.source == VOKT_SRC_SEAMLESS) && h.open_pending == 0 &&
                            h.seamless_pending == 0 &&
                            vokstmf_GetStat(h.reader) == VOKSTMF_STAT_ERROR;
  if (readerFailed || NUB_GetStat(h.sequencer) == NUB_STAT_ERROR) Fail(h, kMsgSourceFailed);
}

// The net under faults not yet known: a playing handle whose renderer has been starved
// (device running, not paused) with its played count standing still for
// kStallTicks ticks of the engine's clock will not play again; it fails, naming the file.
void WatchStall(vokt_obj& h) {
  if (h.state != VOKT_STAT_PLAYING) {
    h.stall_ticks = 0;
    return;
  }
  const int64_t starved = vokout_GetStarveTicks(h.renderer);
  int64_t frames = 0;
  vokout_GetTime(h.renderer, &frames, nullptr);
  const bool stalled = starved > h.stall_starved && frames == h.stall_frames;
  h.stall_ticks = stalled ? h.stall_ticks + 1 : 0;
  h.stall_starved = starved;
  h.stall_frames = frames;
  if (h.stall_ticks >= kStallTicks) Fail(h, kMsgStalled);
}

// Holds the guard for one scope on this thread.
class GuardPhase {
 public:
  // The caller has already claimed g_guard with a compare-exchange; this only marks the thread.
  // The destructor gives the guard back on every way out of the scope.
  GuardPhase() : outer_(t_holdsGuard) { t_holdsGuard = true; }
  ~GuardPhase() {
    g_guard.store(0);
    t_holdsGuard = outer_;
  }
  GuardPhase(const GuardPhase&) = delete;
  GuardPhase& operator=(const GuardPhase&) = delete;

 private:
  bool outer_;
};

void InitFirst() {
  VoktCoreStart();
  DQRBF_Init();
  DQMEM_Init();
  DQUNI_Init();
  NUB_Init();
  vokstmf_Init();
  VOKDQD_Init();
  VEMDQD_Init();
  VOKF_Init();
  vokout_Init();
  HOB_Init();
  // Servers are registered before the engine lock is taken (lock order).
  HOB_SetCbSvrId(2, 1, vokt_exec_tsvr, nullptr, "vokt_exec_tsvr");
  g_fsSlot = HOB_SetCbSvr(4, vokt_exec_fssvr, nullptr, "vokt_exec_fssvr");
  g_mainSlot = HOB_SetCbSvr(5, vokt_exec_main_thrd, nullptr, "vokt_exec_main_thrd");
  {
    VoktGuard lock;
    for (auto& h : g_table) h = vokt_obj{};
    g_tickRate = 60;
    g_guard.store(0);
  }
}

void FinishLast() {
  // No server may start a pass over handles that are going away.
  HOB_DelCbSvr(2, 1);
  if (g_fsSlot >= 0) HOB_DelCbSvr(4, g_fsSlot);
  if (g_mainSlot >= 0) HOB_DelCbSvr(5, g_mainSlot);
  g_fsSlot = g_mainSlot = -1;
  vokt_DestroyAll();
  vokout_Finish();
  VOKF_Finish();
  HOB_Finish();
  VEMDQD_Finish();
  VOKDQD_Finish();
  vokstmf_Finish();
  NUB_Finish();
  DQUNI_Finish();
  DQMEM_Finish();
  DQRBF_Finish();
  // Let any thread still inside an engine operation leave before the lock goes.
  for (int i = 0; i < 1024; ++i) VoktGuard pass;
  VoktCoreEnd();
}

void StartMem(vokt_obj& h, const uint8_t* container, int64_t size, int32_t index) {
  vokt_Stop(&h);
  if (size >= 0 && size < 8) return;
  const uint32_t count = qel::LoadBe32(container + 4);
  if (static_cast<uint32_t>(index) >= count) return;
  uint32_t bytes = kMemDefaultBytes;
  const int64_t entryAt = 8 + int64_t{index} * 8;
  uint32_t offset = 0;
  if (size >= 0) {
    if (entryAt + 4 > size) {
      VoktError(kMsgMemEntryOutside);
      return;
    }
    offset = qel::LoadBe32(container + entryAt);
    if (offset >= size) {
      VoktError(kMsgMemEntryOutside);
      return;
    }
    bytes = static_cast<uint32_t>(std::min<int64_t>(size - offset, kMemDefaultBytes));
  } else {
    offset = qel::LoadBe32(container + entryAt);
  }
  DqHandle joint = DQMEM_Create(const_cast<uint8_t*>(container) + offset, static_cast<int32_t>(bytes));
  if (joint == nullptr) {
    VoktError(kMsgMemDq);
    return;
  }
  h.mem_joint = joint;
  h.source = VOKT_SRC_MEM;
  h.name_buf[0] = '\0';
  SetSeamless(h, false);
  Prepare(h, joint);
  if (size >= 0) VOKDQD_SetStreamBytes(h.decoder, bytes);
}

bool InUse(const vokt_obj& r) { return r.used != 0; }

}  // namespace

vokt_obj* Lookup(const void* handle, HandleFault* fault) { return qel::PoolRecord(handle, g_table, InUse, fault); }

// The handle's flag and the decoder's continuous mode have to change together: CheckStreamEnd
// accepts any decoder end of a seamless handle without comparing totals.
void SetSeamless(vokt_obj& h, bool on) {
  h.seamless = on ? 1 : 0;
  h.seamless_wait = 0;
  VOKDQD_SetContinuous(h.decoder, on ? 1 : 0);
}

void ApplyVolume(vokt_obj& h) {
  vokout_SetOutVol(h.renderer, h.volume + VOKDQD_GetOutVolume(h.decoder));
}

// VOKB_DEFAULT_PAN means not set, both in the header and in the handle. A pan set on the handle is
// added to the header's: 10 and 5 give 15. With none set, a stereo stream is spread by 15 to each
// side of the header's value, and other streams use that value as it is.
void ApplyPan(vokt_obj& h, int32_t ch) {
  const int32_t headerPan = VOKDQD_GetPan(h.decoder, ch);
  const int32_t base = headerPan == VOKB_DEFAULT_PAN ? 0 : headerPan;
  int32_t pan = base;
  if (h.pan[ch] != VOKB_DEFAULT_PAN) {
    pan = h.pan[ch] + base;
  } else if (VOKDQD_GetNumChannels(h.decoder) == 2) {
    pan = ch == 0 ? base - 15 : base + 15;
  }
  vokout_SetOutPan(h.renderer, ch, pan);
}

}  // namespace qel::vokt

using namespace qel::vokt;
using qel::VoktError;
using qel::VoktGuard;

extern "C" {

void VOKT_Init(void) {
  // Starts are counted, so several users can each pair an init with a finish. The lock is held
  // through the whole start, so a second caller returns only when the engine is up.
  std::lock_guard<std::mutex> hold(g_initLock);
  if (g_initCount++ == 0) InitFirst();
}

void VOKT_Finish(void) {
  std::lock_guard<std::mutex> hold(g_initLock);
  if (g_initCount <= 0) {
    VoktError(kMsgFinishBeforeInit);
    return;
  }
  if (--g_initCount == 0) FinishLast();
}

void vokt_SetTickRate(int32_t ticksPerSecond) {
  VoktGuard lock;
  // Zero and negative rates are ignored. The first VOKT_Init puts the rate back to 60, so this
  // belongs after it and before vokt_Create.
  if (ticksPerSecond > 0) g_tickRate = ticksPerSecond;
}

void vokt_ExecServer(void) {
  VoktGuard lock;
  uint32_t idle = 0;
  if (!g_guard.compare_exchange_strong(idle, 1)) return;
  GuardPhase phase;
  // The decoders of the engine's handles only: one that another thread runs on its own (a
  // decode job, the seam analysis, a waveform's reading) is stepped by that thread alone.
  for (auto& h : g_table) {
    if (h.used) VOKDQD_ExecHandle(h.decoder);
  }
  g_guard.store(2);
  for (auto& h : g_table) {
    if (h.used) ExecHandle(h);
  }
  g_guard.store(3);
  vokout_ExecServer();
  for (auto& h : g_table) {
    if (h.used) WatchStall(h);
  }
}

int32_t vokt_exec_tsvr(void*) {
  vokt_ExecServer();
  NUB_ExecServer();
  return 0;
}

int32_t vokt_exec_main_thrd(void*) { return 0; }

// The lock is let go before each destroy, because vokt_Destroy may have to sleep until a running
// tick is over, and that tick needs the lock.
void vokt_DestroyAll(void) {
  for (auto& h : g_table) {
    bool used = false;
    {
      VoktGuard lock;
      used = h.used != 0;
    }
    if (used) vokt_Destroy(&h);
  }
}

vokt_obj* vokt_Create(int32_t maxChannels, void* work, int32_t workSize) {
  VoktGuard lock;
  if (maxChannels < 0 || maxChannels > 2 || work == nullptr || workSize < 0) {
    VoktError(kMsgCreateParam);
    return nullptr;
  }
  vokt_obj* h = nullptr;
  for (auto& r : g_table) {
    if (!r.used) {
      h = &r;
      break;
    }
  }
  if (h == nullptr) {
    VoktError(kMsgTooManyHandles);
    return nullptr;
  }
  *h = vokt_obj{};
  const auto start = reinterpret_cast<uintptr_t>(work);
  const uintptr_t aligned = (start + kWorkAlign - 1) & ~uintptr_t{kWorkAlign - 1};
  const int64_t inSize = InBufBytes(maxChannels, workSize, static_cast<int64_t>(aligned - start));
  if (inSize < 0) {
    VoktError(kMsgWorkTooShort);
    return nullptr;
  }
  auto* base = static_cast<uint8_t*>(work) + (aligned - start);
  h->max_channels = static_cast<uint8_t>(maxChannels);
  h->out_buf = base;
  h->in_buf_size = static_cast<int32_t>(inSize);
  h->in_buf_extra = kInExtraBytes;
  h->in_buf = base + int64_t{maxChannels} * VOKT_OUT_BUF_BYTES;
  h->name_buf = reinterpret_cast<char*>(h->in_buf + h->in_buf_size + kInExtraBytes);
  h->name_buf[0] = '\0';
  if (!BuildParts(*h)) {
    DestroyParts(*h);
    return nullptr;
  }
  h->tick_rate = g_tickRate;
  h->max_sectors = h->in_buf_size / kSector;
  h->refill_sectors = h->max_sectors * 85 / 100;
  h->volume = 0;
  h->pan[0] = h->pan[1] = VOKB_DEFAULT_PAN;
  h->loop_switch = 1;
  h->loop_end_sector = kNoEndSector;
  SetSeamless(*h, false);
  h->state = VOKT_STAT_STOP;
  h->used = 1;
  return h;
}

int32_t vokt_GetWorkSize(int32_t maxChannels, int32_t inBufBytes) {
  const int64_t bytes = WorkBytes(std::clamp(maxChannels, 0, 2), std::max(inBufBytes, 0));
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

void vokt_Destroy(vokt_obj* handle) {
  for (;;) {
    {
      Entry h(handle, kMsgDestroyParam);
      if (h == nullptr) return;
      uint32_t idle = 0;
      if (g_guard.compare_exchange_strong(idle, kGuardDestroy)) {
        GuardPhase phase;
        if (h->vem != nullptr) DetachVem(*h);
        StopHandle(*h);
        DestroyParts(*h);
        return;
      }
      if (t_holdsGuard) {
        VoktError(kMsgDestroyInTick);
        return;
      }
    }
    qel::PlatSleepMs(1);
  }
}

void vokt_Stop(vokt_obj* handle) {
  Entry h(handle, kMsgStopParam);
  if (h == nullptr) return;
  StopHandle(*h);
}

void vokt_StartFname(vokt_obj* handle, const char* fname) {
  vokt_StartFnameRange(handle, fname, 0, kNoEndSector);
}

void vokt_StartFnameRange(vokt_obj* handle, const char* fname, int32_t firstSector, int32_t sectors) {
  Entry h(handle);
  if (h == nullptr || fname == nullptr) {
    VoktError(kMsgStartRangeParam);
    return;
  }
  StopHandle(*h);
  CopyName(*h, fname);
  RecordOpen(*h, VOKT_SRC_FNAME, firstSector, sectors, nullptr);
}

void vokt_StartFnameAt(vokt_obj* handle, const char* fname, int32_t frame) {
  Entry h(handle);
  if (h == nullptr || fname == nullptr || frame < 0) {
    VoktError(kMsgStartAtParam);
    return;
  }
  StopHandle(*h);
  CopyName(*h, fname);
  RecordOpen(*h, VOKT_SRC_FNAME, 0, kNoEndSector, nullptr);
  h->start_frame = static_cast<uint32_t>(frame);
}

void vokt_StartKob(vokt_obj* handle, int32_t partitionId, int32_t fileId) {
  Entry h(handle, kMsgStartKobParam);
  if (h == nullptr) return;
  StopHandle(*h);
  void* dirInfo = nullptr;
  int32_t firstSector = 0;
  int32_t sectors = 0;
  if (VOKF_GetFnameRange(partitionId, fileId, h->name_buf, &dirInfo, &firstSector, &sectors) < 0) return;
  RecordOpen(*h, VOKT_SRC_KOB, firstSector, sectors, dirInfo);
}

void vokt_StartMemIdx(vokt_obj* handle, const void* container, int32_t index) {
  Entry h(handle);
  if (h == nullptr || container == nullptr || index < 0) {
    VoktError(kMsgStartMemParam);
    return;
  }
  StartMem(*h, static_cast<const uint8_t*>(container), -1, index);
}

void vokt_StartMemIdxSize(vokt_obj* handle, const void* container, int32_t size, int32_t index) {
  Entry h(handle);
  if (h == nullptr || container == nullptr || index < 0 || size < 0) {
    VoktError(kMsgStartMemSizeParam);
    return;
  }
  StartMem(*h, static_cast<const uint8_t*>(container), size, index);
}

void vokt_StartFnameLp(vokt_obj* handle, const char* fname) {
  vokt_StartFnameRangeLp(handle, fname, 0, kNoEndSector);
}

void vokt_StartFnameRangeLp(vokt_obj* handle, const char* fname, int32_t firstSector, int32_t sectors) {
  Entry h(handle);
  if (h == nullptr || fname == nullptr) {
    VoktError(kMsgStartLpParam);
    return;
  }
  // The handle stops first: stopping a seamless handle empties the sequencer's queue.
  StopHandle(*h);
  NUB_Stop(h->sequencer);
  // The sequencer keeps the name's address: it gets the handle's own copy.
  CopyName(*h, fname);
  if (NUB_EntryFname(h->sequencer, h->name_buf, nullptr, firstSector, sectors) < 0) {
    qel::VoktError2(kMsgEntryFile, fname);
  }
  NUB_SetLpFlg(h->sequencer, 1);
  h->source = VOKT_SRC_SEAMLESS;
  SetSeamless(*h, true);
  // The sequencer starts in a server pass once the reader has brought home any read of
  // the previous source: nothing of it may reach the new stream's joint or decoder.
  h->seamless_pending = 1;
  h->state = VOKT_STAT_DECINFO;
}

int32_t vokt_GetStat(vokt_obj* handle) {
  Entry h(handle, kMsgGetStatParam);
  if (h == nullptr) return -1;
  return h->state;
}

void vokt_GetTime(vokt_obj* handle, int32_t* count, int32_t* scale) {
  Entry h(handle);
  if (h == nullptr || count == nullptr || scale == nullptr) {
    VoktError(kMsgGetTimeParam);
    return;
  }
  if (h->state == VOKT_STAT_PLAYING || h->state == VOKT_STAT_DRAIN) {
    int64_t frames = 0;
    int32_t rate = 0;
    vokout_GetTime(h->renderer, &frames, &rate);
    *count = static_cast<int32_t>(std::clamp<int64_t>(frames + h->first_frame, 0, INT32_MAX));
    *scale = rate > 0 ? rate : 1;
  } else if (h->state == VOKT_STAT_END) {
    // The decoder's total already counts sample frames, whatever the source's width.
    *count = static_cast<int32_t>(std::min<uint32_t>(VOKDQD_GetTotalSamples(h->decoder), INT32_MAX));
    const auto rate = static_cast<int32_t>(VOKDQD_GetSampleRate(h->decoder));
    *scale = rate > 0 ? rate : 1;
  } else {
    *count = 0;
    *scale = 1;
  }
}

int32_t vokt_GetTimeCsec(vokt_obj* handle) {
  Entry h(handle, kMsgGetTimeCsecParam);
  if (h == nullptr) return -1;
  int32_t count = 0;
  int32_t scale = 1;
  vokt_GetTime(handle, &count, &scale);
  return static_cast<int32_t>(int64_t{count} * 100 / scale);
}

namespace {

int32_t HeaderValue(vokt_obj* handle, const char* fault, int32_t (*value)(const VokDecHandle*)) {
  Entry h(handle, fault);
  if (h == nullptr) return -1;
  if (h->state == VOKT_STAT_STOP || h->state == VOKT_STAT_DECINFO) return 0;
  return value(h->decoder);
}

}  // namespace

int32_t vokt_GetNumSmpl(vokt_obj* handle) {
  return HeaderValue(handle, kMsgNumSmplParam, [](const VokDecHandle* d) {
    return static_cast<int32_t>(std::min<uint32_t>(VOKDQD_GetTotalSamples(d), INT32_MAX));
  });
}

int32_t vokt_GetSfreq(vokt_obj* handle) {
  return HeaderValue(handle, kMsgSfreqParam,
                     [](const VokDecHandle* d) { return static_cast<int32_t>(VOKDQD_GetSampleRate(d)); });
}

int32_t vokt_GetNumChan(vokt_obj* handle) {
  return HeaderValue(handle, kMsgNumChanParam, [](const VokDecHandle* d) { return VOKDQD_GetNumChannels(d); });
}

int32_t vokt_GetLoopCount(vokt_obj* handle) {
  Entry h(handle, kMsgLoopCountParam);
  if (h == nullptr) return -1;
  return h->loop_count;
}

int64_t vokt_GetStarveTicks(vokt_obj* handle) {
  Entry h(handle);
  return h != nullptr ? vokout_GetStarveTicks(h->renderer) : -1;
}

int32_t vokt_GetLoopPoints(vokt_obj* handle, uint32_t* loopStart, uint32_t* loopEnd) {
  Entry h(handle);
  if (h == nullptr) return -1;
  if (h->state == VOKT_STAT_STOP || h->state == VOKT_STAT_DECINFO || h->state == VOKT_STAT_ERROR) return 0;
  if (VOKDQD_GetLoopType(h->decoder) <= 0 || h->source == VOKT_SRC_SEAMLESS) return 0;
  const uint32_t start = VOKDQD_GetLoopStartSample(h->decoder);
  const uint32_t end = VOKDQD_GetLoopEndSample(h->decoder);
  if (end <= start) return 0;
  if (loopStart != nullptr) *loopStart = start;
  if (loopEnd != nullptr) *loopEnd = end;
  return 1;
}

void vokt_Pause(vokt_obj* handle, int32_t sw) {
  Entry h(handle, kMsgPauseParam);
  if (h == nullptr) return;
  vokout_Pause(h->renderer, sw != 0 ? 1 : 0);
}

void vokt_SetKeyString(vokt_obj* handle, const char* key) {
  Entry h(handle, kMsgKeyParam);
  if (h == nullptr) return;
  VOKDQD_SetKeyString(h->decoder, key);
}

void vokt_ExecHndl(vokt_obj* handle) {
  Entry h(handle, kMsgExecHndlParam);
  if (h == nullptr) return;
  ExecHandle(*h);
}

}  // extern "C"
