#include "playback/vunp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "codec/vok/vok_format.h"
#include "codec/vok/vokdqd.h"
#include "platform/endian.h"
#include "platform/sound.h"
#include "playback/vokstmf.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "playback/voktamp.h"
#include "playback/vunp_demux.h"
#include "playback/vunp_testing.h"
#include "runtime/dqrbf.h"
#include "runtime/hob.h"
#include "runtime/qelpool.h"
#include "sound/vokout.h"
#include "sound/zebro.h"

namespace {

namespace msg {
constexpr const char* kCreateNull = "E2003050201 : NULL pointer is passed.";
constexpr const char* kCreateShort = "E2004052020 : Work area size is too short.";
constexpr const char* kDestroyNull = "E2003050202 : NULL pointer is passed.";
constexpr const char* kStartNull = "E2003050203 : NULL pointer is passed.";
constexpr const char* kStopNull = "E2003050208 : NULL pointer is passed.";
constexpr const char* kPauseNull = "E2003050222 : NULL pointer is passed.";
constexpr const char* kStatNull = "E2003050209 : NULL pointer is passed.";
constexpr const char* kTimeNull = "E2004052101 : NULL pointer is passed.";
constexpr const char* kNumSmplNull = "E2003052000 VUNP_GetNumSmpl: NULL pointer is passed.";
constexpr const char* kByteRateNull = "E2004051901 VUNP_GetByteRate: NULL pointer is passed.";
constexpr const char* kVolNull = "E2003102010 : NULL pointer is passed.";
constexpr const char* kAmpShort = "E2007011602 : The size of work area is insufficient.";
constexpr const char* kAmpParam = "E2003051201 vunp_SetAmpWork: parameter error";
constexpr const char* kAmplitudeParam = "E2003051202 vunp_GetAmplitude: parameter error";
constexpr const char* kStalled = "E9081006 VUNP_ExecVsync: playback stalled ";
constexpr const char* kStartPhraseNull = "E9081009 VUNP_SetStartPhrase: NULL pointer is passed.";
}  // namespace msg

constexpr int32_t kSector = VOKSTMF_SECTOR;
constexpr int32_t kAlign = 64;
constexpr int32_t kTrackJointBytes = VUNP_TRACK_JOINT_RING + VUNP_TRACK_JOINT_EXTRA;
constexpr int32_t kOutJointBytes = VUNP_OUT_JOINT_RING + VUNP_OUT_JOINT_EXTRA;
constexpr int32_t kMainTail = VUNP_MAIN_EXTRA + VUNP_NAME_BYTES;
constexpr int32_t kMinMainBytes = 8192;  // the header look and the longest packet
constexpr int32_t kHeaderSectors = VUN_HEADER_BYTES / kSector;
// Every input of the renderer must hold this much before sound starts (see
// VUNP_START_BYTES: a joint filled in whole blocks may stay short of its ring size).
constexpr int32_t kRendererThreshold = VUNP_START_BYTES + 2;
constexpr double kSilenceDb = -96.3296;
constexpr int32_t kMaxInputs = ZEBRO_MAX_INPUTS;
constexpr int32_t kPhraseRecordBytes = 16;
constexpr int32_t kMinPhraseWork = 128;
// Decoder steps per track and server pass at most: enough for many phrases shorter than
// a tick, each of which takes a header step and a decoding step.
constexpr int32_t kTrackStepsPerPass = 256;
// Engine ticks without progress, inputs starved, after which a handle counts as stalled.
constexpr int32_t kStallTicks = 120;

// Renderer output channels.
constexpr int32_t kFrontLeft = 0;
constexpr int32_t kFrontRight = 1;
constexpr int32_t kCentre = 2;

}  // namespace

struct vunp_obj {
  uint8_t used;
  int8_t state;
  int32_t maxChannels;
  int32_t maxTracks;
  vunp_dmx* demux;
  vokstmf_obj* reader;
  DqHandle trackJoints[VUNPDMX_MAX_TRACKS];
  DqHandle mainJoint;
  int32_t mainBytes;
  DqHandle outJoints[kMaxInputs];
  VokDecHandle* decoders[VUNPDMX_MAX_TRACKS];
  ZebroHandle renderer;
  voktamp_obj* meters[VUNPDMX_MAX_TRACKS];
  int32_t userPause;
  int32_t started;
  uint8_t phraseSequencing;
  int32_t openPending;
  // The phrase the reader is on (the last of a range read at once), and the one a start
  // begins with.
  int32_t currentPhrase, startPhrase;
  char* name;
  void* dirInfo;
  int32_t firstSector;
  int32_t numSectors;

  // Taken (HOB_TestAndSet) while the handle server runs.
  int32_t serverFlag;
  // Set while VUNP_Destroy works without the engine lock: the servers leave it alone.
  bool closing;
  // The renderer is set up for the file now playing.
  bool setUp;
  // The reader is on the phrases (after the header): the phrase callback may move it.
  bool onPhrases;
  // Where the reader stops now (sectors; -1: the file's end).
  int32_t endSector;
  // Per track: how many phrases its decoder has finished since the start, and silence
  // still owed to end the current one with its longest track (tracks of different
  // lengths stay in step).
  int64_t trackPhrases[VUNPDMX_MAX_TRACKS];
  uint32_t padLeft[VUNPDMX_MAX_TRACKS];
  bool padSet[VUNPDMX_MAX_TRACKS];
  // The track was taken out of the mix after its last sound, so it is muted once per file.
  bool muted[VUNPDMX_MAX_TRACKS];

  // The stall watch: what progress looked like at the last tick, and for how many ticks
  // it has not moved.
  int64_t watchMark;
  int64_t watchMixed;
  int64_t watchStarveTicks;
  int32_t stallTicks;
};

namespace {

vunp_obj g_table[VUNP_OBJ_NUM];
std::mutex g_initLock;  // VUNP_Init / VUNP_Finish only; never taken by a server
int32_t g_initCount = 0;
// Slot returned by the server registration; negative means there is nothing to remove in
// VUNP_Finish.
int32_t g_mainSlot = -1;

// A handle being destroyed is no longer live.
bool InUse(const vunp_obj& r) { return r.used != 0 && !r.closing; }
vunp_obj* Lookup(const void* h, qel::HandleFault* fault) { return qel::PoolRecord(h, g_table, InUse, fault); }

// The entry of an operation: the engine lock, the record, `text` for a bad handle.
struct Entry : qel::EngineEntry<vunp_obj> {
  explicit Entry(const vunp_obj* h, const char* text = nullptr) : EngineEntry(h, Lookup, text) {}
};

// ---- work area

struct Layout {
  int64_t skip;         // bytes before the 64-byte aligned start
  int64_t trackJoints;  // offsets from the aligned start
  int64_t decoderArea;
  int64_t main;
  int64_t mainBytes;  // 0 when the rest is too small
  int64_t name;
  int64_t end;
};

// MakeParts packs the output joints into this area back to back, kOutJointBytes apart, so the area
// must never become smaller than maxTracks * maxChannels * kOutJointBytes.
int64_t DecoderAreaBytes(int32_t maxTracks, int32_t maxChannels) {
  return int64_t{maxTracks} * (int64_t{maxChannels} * VUNP_DECODER_AREA_PER_CHANNEL + kAlign);
}

// The one place the work area is laid out. False when even the decoder area does not fit.
bool LayOut(uintptr_t start, int64_t size, int32_t maxTracks, int32_t maxChannels, Layout* out) {
  Layout l{};
  // Rounds the start up to 64 bytes: 0x1010 becomes 0x1040, so skip is 48. An aligned start gives
  // 0.
  l.skip = static_cast<int64_t>(((start + kAlign - 1) & ~uintptr_t{kAlign - 1}) - start);
  l.trackJoints = 0;
  l.decoderArea = l.trackJoints + int64_t{maxTracks} * kTrackJointBytes;
  l.main = l.decoderArea + DecoderAreaBytes(maxTracks, maxChannels);
  const int64_t rest = size - l.skip - l.main;
  if (rest < 0) return false;
  // The main ring gets whatever is left after the tail, cut down to whole sectors. If the rest is
  // smaller than the tail, the result is clamped to 0, which VUNP_Create then refuses.
  l.mainBytes = std::max<int64_t>(0, (rest - kMainTail) / kSector * kSector);
  // The cap keeps the later conversion of mainBytes to int32_t exact for very large work areas.
  l.mainBytes = std::min<int64_t>(l.mainBytes, INT32_MAX / 2 / kSector * kSector);
  l.name = l.main + l.mainBytes + VUNP_MAIN_EXTRA;
  l.end = l.name + VUNP_NAME_BYTES;
  *out = l;
  return true;
}

// ---- helpers over a handle

const VunpDmxHeader& Header(const vunp_obj& h) { return *vunpdmx_GetHeader(h.demux); }
// Zero until the renderer is set up, so loops over the tracks do nothing while the header is still
// awaited. A file with more tracks than the handle was made for is cut to maxTracks.
int32_t NumTracks(const vunp_obj& h) { return h.setUp ? std::min(Header(h).numTracks, h.maxTracks) : 0; }
bool IsVun(const vunp_obj& h) { return h.setUp && Header(h).plain == 0; }
int32_t NumPhrases(const vunp_obj& h) { return Header(h).numPhrases; }
const VunPhrase& Phrase(const vunp_obj& h, int32_t p) { return vunpdmx_GetPhrases(h.demux)[p]; }
// The stride is the handle's maxChannels, not the track's own channel count: with maxChannels 2,
// track 3 channel 1 is joint 7 even if the earlier tracks are mono.
DqHandle OutJoint(const vunp_obj& h, int32_t track, int32_t ch) { return h.outJoints[track * h.maxChannels + ch]; }

bool ReaderBusy(vokstmf_obj* r) { return vokstmf_IsInFlight(r) != 0 || vokstmf_IsOpening(r) != 0; }

// The reader still has bytes to deliver for what it was asked to read.
bool ReaderMoreComing(const vunp_obj& h) {
  // An open or a transfer under way counts as more to come whatever the position says, because its
  // bytes have not reached the main joint yet.
  if (vokstmf_IsOpening(h.reader) != 0 || vokstmf_IsInFlight(h.reader) != 0) return true;
  if (vokstmf_GetStat(h.reader) != VOKSTMF_STAT_READING) return false;
  const int32_t end = h.endSector < 0 ? vokstmf_GetNumSct(h.reader) : h.endSector;
  return vokstmf_GetSct(h.reader) < end;
}

// Sends the reader on towards endSector. A negative sector keeps the present position, and
// endSector -1 means the file's end. The end is also kept in the handle because ReaderMoreComing
// compares the position with it, so moves of the reader should go through here.
void ReadFrom(vunp_obj& h, int32_t sector, int32_t endSector) {
  if (sector >= 0) vokstmf_Seek(h.reader, sector);
  h.endSector = endSector;
  vokstmf_SetEos(h.reader, endSector);
  vokstmf_Start(h.reader);
}

void StopComponents(vunp_obj& h) {
  if (h.renderer != nullptr) ZEBRO_Stop(h.renderer);
  for (int32_t t = 0; t < h.maxTracks; ++t) {
    if (h.meters[t] != nullptr) voktamp_Stop(h.meters[t]);
    if (h.decoders[t] != nullptr) VOKDQD_Stop(h.decoders[t]);
  }
  for (int32_t i = 0; i < h.maxTracks * h.maxChannels; ++i) {
    if (h.outJoints[i] != nullptr) DQ_Clear(h.outJoints[i]);
  }
  if (h.reader != nullptr) vokstmf_Stop(h.reader);
  if (h.demux != nullptr) vunpdmx_Stop(h.demux);
  h.state = VUNP_STAT_STOP;
  h.started = 0;
  h.openPending = 0;
  h.setUp = false;
  h.onPhrases = false;
  h.stallTicks = 0;
  h.watchMark = -1;
}

// Reads from phrase `first` on. Phrases that follow one another in the file are read as
// one range, so phrases far shorter than a tick never wait for a pass of the reader each.
void ReadPhrases(vunp_obj& h, int32_t first) {
  const VunPhrase& p = Phrase(h, first);
  int64_t end = int64_t{p.offset} + p.size;
  int32_t last = first;
  for (int32_t n = 0; h.phraseSequencing != 0 && n < NumPhrases(h); ++n) {
    const int32_t next = last + 1;
    if (next >= NumPhrases(h) || Phrase(h, next).offset != end) break;
    end += Phrase(h, next).size;
    last = next;
  }
  h.currentPhrase = last;
  ReadFrom(h, static_cast<int32_t>(p.offset / kSector), static_cast<int32_t>(end / kSector));
}

// ---- the phrase callback (inside the file-system server's reader pass)

void PhraseCallback(void* arg, vokstmf_obj* /*reader*/) {
  auto& h = *static_cast<vunp_obj*>(arg);
  if (!h.onPhrases || (h.state != VUNP_STAT_START && h.state != VUNP_STAT_PLAY)) return;
  if (Header(h).plain != 0) return;  // read to the file's end already
  const int32_t next = h.currentPhrase + 1;
  if (h.phraseSequencing == 0 || next >= NumPhrases(h)) return;
  ReadPhrases(h, next);
}

// ---- renderer setup

void SetUpRenderer(vunp_obj& h) {
  const VunpDmxHeader& hdr = Header(h);
  const int32_t tracks = std::min(hdr.numTracks, h.maxTracks);
  ZEBRO_SetNumInputs(h.renderer, tracks * h.maxChannels);
  for (int32_t t = 0; t < tracks; ++t) {
    const int32_t channels = hdr.tracks[t].channels;
    for (int32_t c = 0; c < h.maxChannels; ++c) {
      const int32_t input = t * h.maxChannels + c;
      ZEBRO_MuteInput(h.renderer, input, c < channels ? 0 : 1);
      for (int32_t o = 0; o < ZEBRO_OUT_CHANNELS; ++o) ZEBRO_SetSendLevel(h.renderer, input, o, kSilenceDb);
      if (c >= channels) continue;
      const int32_t to = channels == 1 ? kCentre : (c == 0 ? kFrontLeft : kFrontRight);
      ZEBRO_SetSendLevel(h.renderer, input, to, 0.0);
    }
  }
  for (int32_t t = 0; t < h.maxTracks; ++t) {
    VOKDQD_Stop(h.decoders[t]);
    if (t < tracks) {
      VOKDQD_SetContinuous(h.decoders[t], 1);
      VOKDQD_Start(h.decoders[t]);
    }
    if (h.meters[t] != nullptr) voktamp_Reset(h.meters[t]);
    h.trackPhrases[t] = 0;
    h.padLeft[t] = 0;
    h.padSet[t] = false;
    h.muted[t] = false;
  }
  ZEBRO_Start(h.renderer);
}

// ---- tracks of different lengths

// Writes owed silence into an ended track's outputs; true once nothing is owed.
bool PayPadding(vunp_obj& h, int32_t t) {
  if (!h.padSet[t]) {
    // The phrase lasts as long as its longest stream, whichever track that is and
    // however far behind or ahead its decoder is.
    const int64_t length = vunpdmx_GetPhraseLength(h.demux, h.trackPhrases[t]);
    if (length < 0) return false;  // the phrase's other headers are still to come
    const auto target = static_cast<uint32_t>(length);
    const uint32_t decoded = VOKDQD_GetDecodedSamples(h.decoders[t]);
    h.padLeft[t] = target > decoded ? target - decoded : 0;
    h.padSet[t] = true;
  }
  const int32_t channels = Header(h).tracks[t].channels;
  alignas(int16_t) static const uint8_t kZeros[1024] = {};
  while (h.padLeft[t] > 0) {
    int32_t room = INT32_MAX;
    for (int32_t c = 0; c < channels; ++c) room = std::min(room, DQ_LaneBytes(OutJoint(h, t, c), DQ_LANE_FREE));
    const auto bytes = static_cast<int32_t>(std::min<int64_t>({int64_t{room} & ~1, int64_t{h.padLeft[t]} * 2, 1024}));
    if (bytes <= 0) return false;
    for (int32_t c = 0; c < channels; ++c) {
      // The meter counts the silence too, so its positions stay those of the renderer.
      if (h.meters[t] != nullptr) voktamp_Output(h.meters[t], c, reinterpret_cast<const int16_t*>(kZeros), bytes);
      DqHandle out = OutJoint(h, t, c);
      for (int32_t done = 0; done < bytes;) {
        DqChunk room2{};
        DQ_TakeChunk(out, DQ_LANE_FREE, bytes - done, &room2);
        if (room2.len <= 0) break;
        std::memcpy(room2.data, kZeros + done, static_cast<size_t>(room2.len));
        done += room2.len;
        DQ_PassChunk(out, DQ_LANE_DATA, &room2);
      }
    }
    h.padLeft[t] -= static_cast<uint32_t>(bytes / 2);
  }
  return true;
}

// A decoder ends at its stream's total samples, before the end record behind the last
// frame. The record goes before the next phrase's header can be read; false while the
// track's joint does not yet show what comes next.
bool DropEndRecord(vunp_obj& h, int32_t t) {
  DqHandle joint = h.trackJoints[t];
  uint8_t head[qel::vok::kRecordHeadBytes];
  if (DQ_PeekBytes(joint, DQ_LANE_DATA, head, sizeof head) < qel::vok::kRecordHeadBytes) return false;
  if (!qel::vok::IsEndMark(head)) return true;
  const int32_t length = qel::vok::RecordBytes(head);
  DqChunk c{};
  DQ_TakeChunk(joint, DQ_LANE_DATA, length, &c);
  if (c.len < length) {
    DQ_ReturnChunk(joint, DQ_LANE_DATA, &c);
    return false;
  }
  DQ_PassChunk(joint, DQ_LANE_FREE, &c);
  return true;
}

bool OutputsEmpty(const vunp_obj& h, int32_t t) {
  for (int32_t c = 0; c < h.maxChannels; ++c) {
    if (DQ_LaneBytes(OutJoint(h, t, c), DQ_LANE_DATA) > 0) return false;
  }
  return true;
}

// No more sound will come from the track: its stream is over (padding paid) or it never
// got one, and nothing more will reach its joint.
bool TrackDone(const vunp_obj& h, int32_t t) {
  // The last test, an empty joint, also holds for a track merely waiting for data, so the answer
  // counts only once the demultiplexer has ended. InputOver and MuteFinishedTracks check that
  // first.
  const int32_t s = VOKDQD_GetStat(h.decoders[t]);
  if (s == VOKDQD_STAT_DECODE) return false;
  if (s == VOKDQD_STAT_END) return h.padSet[t] && h.padLeft[t] == 0;
  return DQ_LaneBytes(h.trackJoints[t], DQ_LANE_DATA) == 0;
}

// ---- the handle server

// Moves an ended track's decoder on to the next phrase: the padding that keeps it in step
// is paid, the end record dropped, the next header read. False while it has to wait.
bool NextTrackPhrase(vunp_obj& h, int32_t t, bool sequencing) {
  if (IsVun(h) && !PayPadding(h, t)) return false;
  if (!sequencing || !DropEndRecord(h, t)) return false;
  // The next phrase's header follows in the track's joint.
  VOKDQD_Stop(h.decoders[t]);
  VOKDQD_Start(h.decoders[t]);
  ++h.trackPhrases[t];
  h.padSet[t] = false;
  h.padLeft[t] = 0;
  return true;
}

// Decoders step in both passes of a tick, each as far as its input and output room let
// it, phrase after phrase; the renderer once (without a device its clock advances by
// one tick per step).
void StepTracks(vunp_obj& h, bool renderer) {
  const int32_t tracks = NumTracks(h);
  const bool sequencing = IsVun(h) && h.phraseSequencing != 0;
  for (int32_t t = 0; t < tracks; ++t) {
    VokDecHandle* dec = h.decoders[t];
    for (int32_t i = 0; i < kTrackStepsPerPass; ++i) {
      if (VOKDQD_GetStat(dec) == VOKDQD_STAT_END && !NextTrackPhrase(h, t, sequencing)) break;
      const int32_t state = VOKDQD_GetStat(dec);
      const uint32_t decoded = VOKDQD_GetDecodedSamples(dec);
      const uint32_t consumed = VOKDQD_GetConsumedBytes(dec);
      VOKDQD_ExecHandle(dec);
      if (VOKDQD_GetStat(dec) == state && VOKDQD_GetDecodedSamples(dec) == decoded &&
          VOKDQD_GetConsumedBytes(dec) == consumed) {
        break;  // waiting for input or output room
      }
    }
  }
  // A plain stream's decoder is told when its input is over, so it never waits for bytes
  // beyond the stream's end (an end record longer than what follows it).
  if (h.setUp && !IsVun(h) && !ReaderMoreComing(h) && DQ_LaneBytes(h.mainJoint, DQ_LANE_DATA) == 0) {
    VOKDQD_SetInputEnded(h.decoders[0], 1);
  }
  if (renderer) ZEBRO_ExecServer(h.renderer);
}

// Needs an idle reader, which HandleServer checks. Emptying the main and track joints keeps bytes
// of the previous file from being taken for the new header.
void Open(vunp_obj& h) {
  vokstmf_Stop(h.reader);
  vokstmf_Release(h.reader);
  DQ_Clear(h.mainJoint);
  for (int32_t t = 0; t < h.maxTracks; ++t) DQ_Clear(h.trackJoints[t]);
  const int64_t length = h.numSectors < 0 ? int64_t{VOKSTMF_WHOLE_FILE} * kSector : int64_t{h.numSectors} * kSector;
  vokstmf_BindFile(h.reader, h.name, h.dirInfo, h.firstSector, length);
  vokstmf_SetBufSize(h.reader, h.mainBytes / 2, 0x7FFFFFFF);
  h.onPhrases = false;
  // Reads just the header sectors at first, because where to go next is known only after the
  // phrase table has been read.
  ReadFrom(h, 0, kHeaderSectors);
  // The file's size is not known yet; HandleServer passes it on in the following passes.
  vunpdmx_SetStreamBytes(h.demux, 0);
  vunpdmx_Start(h.demux);
  h.openPending = 0;
}

// The header is read: the reader goes on to the phrases, the renderer is set up.
void BeginPhrases(vunp_obj& h) {
  const VunpDmxHeader& hdr = Header(h);
  const int32_t rate = static_cast<int32_t>(hdr.tracks[0].rate);
  ZEBRO_SetSfreq(h.renderer, rate);
  for (int32_t t = 0; t < h.maxTracks; ++t) {
    if (h.meters[t] != nullptr) voktamp_SetRate(h.meters[t], rate);
  }
  if (hdr.plain == 0) {
    if (h.startPhrase < 0 || h.startPhrase >= hdr.numPhrases) {
      h.state = VUNP_STAT_END;
      return;
    }
    vunpdmx_SetFirstPhrase(h.demux, h.startPhrase);
    h.onPhrases = true;
    ReadPhrases(h, h.startPhrase);
  } else {
    h.onPhrases = true;
    ReadFrom(h, -1, -1);  // on from where the header look ended, to the file's end
  }
  vunpdmx_SetHeaderMode(h.demux, 0);
  vunpdmx_SetContinue(h.demux, h.phraseSequencing != 0 ? 1 : 0);
  SetUpRenderer(h);
  h.setUp = true;
  h.started = 1;
}

// Nothing more will reach the renderer's inputs.
bool InputOver(vunp_obj& h) {
  // A file with phrases is over when the demultiplexer has ended and every track has finished,
  // padding included. A plain stream has the single decoder 0, which must be past both its header
  // and its decoding with nothing left to read.
  if (IsVun(h)) {
    if (vunpdmx_GetStat(h.demux) != VUNPDMX_STAT_END) return false;
    for (int32_t t = 0; t < NumTracks(h); ++t) {
      if (!TrackDone(h, t)) return false;
    }
    return true;
  }
  const int32_t s = VOKDQD_GetStat(h.decoders[0]);
  return !ReaderMoreComing(h) && s != VOKDQD_STAT_HEADER && s != VOKDQD_STAT_DECODE;
}

void BeginPlaying(vunp_obj& h) {
  if (h.userPause == 0) ZEBRO_Pause(h.renderer, 0);
  // Refill at half the main buffer, reading up to all of it.
  vokstmf_SetBufSize(h.reader, h.mainBytes / 2, h.mainBytes);
  h.state = VUNP_STAT_PLAY;
  h.started = 0;
}

// Once no more sound comes, tracks with nothing left leave the mix, so the others play
// to their own end instead of stopping with the shortest.
void MuteFinishedTracks(vunp_obj& h) {
  // Before the demultiplexer has ended, an empty joint may just mean late data, and muting would
  // lose the rest of the track. The outputs must be empty too, so that sound already decoded is
  // still heard.
  if (!IsVun(h) || vunpdmx_GetStat(h.demux) != VUNPDMX_STAT_END) return;
  for (int32_t t = 0; t < NumTracks(h); ++t) {
    if (h.muted[t] || !TrackDone(h, t) || !OutputsEmpty(h, t)) continue;
    for (int32_t c = 0; c < h.maxChannels; ++c) ZEBRO_MuteInput(h.renderer, t * h.maxChannels + c, 1);
    h.muted[t] = true;
  }
}

void Fail(vunp_obj& h) {
  ZEBRO_Stop(h.renderer);
  vokstmf_Stop(h.reader);
  h.state = VUNP_STAT_ERROR;
  h.started = 0;
}

// An input of the mix holds too little for the renderer to go on: nothing while it
// plays, less than the start amount while it waits to begin.
bool InputsStarved(const vunp_obj& h) {
  const bool waiting = ZEBRO_GetStat(h.renderer) != ZEBRO_STAT_PLAY;
  for (int32_t t = 0; t < NumTracks(h); ++t) {
    if (h.muted[t]) continue;
    for (int32_t c = 0; c < Header(h).tracks[t].channels; ++c) {
      const int32_t bytes = DQ_LaneBytes(OutJoint(h, t, c), DQ_LANE_DATA);
      if (waiting ? bytes < kRendererThreshold : bytes == 0) return true;
    }
  }
  return false;
}

// Everything that moves while a handle gets ready to play.
int64_t StartProgress(const vunp_obj& h) {
  int64_t mark = vunpdmx_GetBytesConsumed(h.demux) + vokstmf_GetBytesRead(h.reader);
  for (int32_t i = 0; i < h.maxTracks * h.maxChannels; ++i) mark += DQ_LaneBytes(h.outJoints[i], DQ_LANE_DATA);
  for (int32_t t = 0; t < h.maxTracks; ++t) mark += VOKDQD_GetDecodedSamples(h.decoders[t]);
  return mark;
}

// The net under whatever else could leave a handle waiting for ever: once a tick, a
// handle that plays (not paused, its device running) and whose played position has not
// moved for kStallTicks ticks while its inputs starve the renderer, or one getting ready
// whose buffers have not moved for as long with no read outstanding, has stalled.
void WatchStall(vunp_obj& h) {
  // Without a device the renderer's clock is the tick itself.
  qel::PlatSoundDevice* device = vokout_GetDevice();
  const int64_t mixed = device != nullptr ? qel::PlatSoundGetFramesMixed(device) : h.watchMixed + 1;
  const bool deviceRan = mixed != h.watchMixed;
  h.watchMixed = mixed;
  const int64_t starveTicks = ZEBRO_GetStarveTicks(h.renderer);
  const bool starvedTick = starveTicks > h.watchStarveTicks;
  h.watchStarveTicks = starveTicks;
  bool watched = false;
  int64_t mark = 0;
  if (h.state == VUNP_STAT_PLAY) {
    // A playing renderer counts the ticks it played silence for want of input (device
    // running, not paused); one still waiting to begin starves while an input of the
    // mix is short of the start amount.
    const bool starved = ZEBRO_GetStat(h.renderer) == ZEBRO_STAT_PLAY ? starvedTick : deviceRan && InputsStarved(h);
    watched = h.userPause == 0 && starved;
    mark = ZEBRO_GetPlayedFrames(h.renderer);
  } else if (h.state == VUNP_STAT_START && h.setUp) {
    // A read the device has not finished yet is the device's time, not a stall.
    watched = !ReaderBusy(h.reader);
    mark = StartProgress(h);
  }
  if (!watched || mark != h.watchMark) {
    h.watchMark = mark;
    h.stallTicks = 0;
    return;
  }
  if (++h.stallTicks < kStallTicks) return;
  qel::VoktError2(msg::kStalled, h.name);
  Fail(h);
}

void HandleServer(vunp_obj& h, bool renderer) {
  if (h.state == VUNP_STAT_START || h.state == VUNP_STAT_PLAY) StepTracks(h, renderer);

  if (h.state == VUNP_STAT_START) {
    if (!h.setUp && h.openPending != 0 && !ReaderBusy(h.reader)) Open(h);
    if (!h.setUp && h.openPending == 0) {
      // The stream's exact length, once the file is open: a plain stream's header may
      // not claim more than that.
      if (vokstmf_IsOpening(h.reader) == 0) vunpdmx_SetStreamBytes(h.demux, vokstmf_GetLength(h.reader));
      if (vunpdmx_GetStat(h.demux) == VUNPDMX_STAT_PACKETS) BeginPhrases(h);
    }
    if (h.started != 0) {
      ZEBRO_Pause(h.renderer, 1);
      // A file whose sound is shorter than the start amount starts once it is all there.
      if (DQ_LaneBytes(h.outJoints[0], DQ_LANE_DATA) > VUNP_START_BYTES || InputOver(h)) BeginPlaying(h);
    }
  }

  if (h.state == VUNP_STAT_PLAY) {
    MuteFinishedTracks(h);
    if (InputOver(h)) ZEBRO_SetDrain(h.renderer);
    if (ZEBRO_GetStat(h.renderer) == ZEBRO_STAT_PLAYED) h.state = VUNP_STAT_END;
  }

  if (h.state == VUNP_STAT_START || h.state == VUNP_STAT_PLAY) {
    bool failed = vokstmf_GetStat(h.reader) == VOKSTMF_STAT_ERROR || vunpdmx_GetStat(h.demux) == VUNPDMX_STAT_ERROR;
    for (int32_t t = 0; t < NumTracks(h); ++t) failed = failed || VOKDQD_GetStat(h.decoders[t]) == VOKDQD_STAT_ERROR;
    if (failed) Fail(h);
  }
  if (renderer) WatchStall(h);
  vunpdmx_SetMoreComing(h.demux, h.state == VUNP_STAT_START || h.state == VUNP_STAT_PLAY ? ReaderMoreComing(h) : 0);
}

void RunHandles(bool renderer) {
  for (vunp_obj& h : g_table) {
    if (h.used == 0 || h.closing) continue;
    // A flag that is already taken means this handle is being stepped further up the call chain,
    // so it is skipped rather than stepped twice.
    if (HOB_TestAndSet(&h.serverFlag) == 0) continue;
    HandleServer(h, renderer);
    std::atomic_ref<int32_t>(h.serverFlag).store(0);
  }
}

// ---- create / destroy

void DestroyParts(vunp_obj& h) {
  // Also used for a handle whose creation failed halfway, hence the null checks. The users of the
  // rings go before the rings themselves. The reader is not handled here: it must be gone already,
  // and clearing the record frees the slot.
  if (h.renderer != nullptr) ZEBRO_Destroy(h.renderer);
  for (int32_t t = 0; t < VUNPDMX_MAX_TRACKS; ++t) {
    if (h.decoders[t] != nullptr) VOKDQD_Destroy(h.decoders[t]);
    if (h.meters[t] != nullptr) voktamp_Destroy(h.meters[t]);
  }
  for (DqHandle j : h.outJoints) {
    if (j != nullptr) DQ_Destroy(j);
  }
  for (DqHandle j : h.trackJoints) {
    if (j != nullptr) DQ_Destroy(j);
  }
  if (h.mainJoint != nullptr) DQ_Destroy(h.mainJoint);
  if (h.demux != nullptr) vunpdmx_Destroy(h.demux);
  h = vunp_obj{};
}

// Stops at the first part that cannot be made and leaves the earlier ones in the handle, for the
// caller to remove with DestroyParts.
bool MakeParts(vunp_obj& h, uint8_t* base, const Layout& l) {
  for (int32_t t = 0; t < h.maxTracks; ++t) {
    h.trackJoints[t] = DQRBF_Create(base + l.trackJoints + int64_t{t} * kTrackJointBytes, VUNP_TRACK_JOINT_RING,
                                    VUNP_TRACK_JOINT_EXTRA);
    if (h.trackJoints[t] == nullptr) return false;
  }
  for (int32_t i = 0; i < h.maxTracks * h.maxChannels; ++i) {
    h.outJoints[i] = DQRBF_Create(base + l.decoderArea + int64_t{i} * kOutJointBytes, VUNP_OUT_JOINT_RING,
                                  VUNP_OUT_JOINT_EXTRA);
    if (h.outJoints[i] == nullptr) return false;
  }
  for (int32_t t = 0; t < h.maxTracks; ++t) {
    h.decoders[t] = VOKDQD_Create(h.trackJoints[t], h.maxChannels, &h.outJoints[t * h.maxChannels]);
    if (h.decoders[t] == nullptr) return false;
  }
  if (ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &h.renderer) != 0 || h.renderer == nullptr) return false;
  if (ZEBRO_SetInputs(h.renderer, h.maxTracks * h.maxChannels, h.outJoints, kRendererThreshold) != 0) return false;
  h.mainJoint = DQRBF_Create(base + l.main, static_cast<int32_t>(l.mainBytes), VUNP_MAIN_EXTRA);
  if (h.mainJoint == nullptr) return false;
  h.demux = vunpdmx_Create(h.mainJoint, h.maxTracks, h.maxChannels, h.trackJoints);
  if (h.demux == nullptr) return false;
  h.reader = vokstmf_Create(h.mainJoint, 0);
  if (h.reader == nullptr) return false;
  // The callback keeps the record's address, which is stable because the table never moves.
  vokstmf_SetEosCallback(h.reader, PhraseCallback, &h);
  return true;
}

void DestroyHandle(vunp_obj* handle) {
  vokstmf_obj* reader = nullptr;
  {
    Entry h(handle);
    if (h == nullptr) return;
    StopComponents(*h);
    reader = h->reader;
    if (reader != nullptr) vokstmf_SetEosCallback(reader, nullptr, nullptr);
    h->reader = nullptr;
    h->closing = true;
  }
  // The reader waits for its file to close, running the file-system server: not with
  // the engine lock held.
  if (reader != nullptr) vokstmf_Destroy(reader);
  qel::VoktGuard lock;
  DestroyParts(*handle);
}

}  // namespace

extern "C" {

// Calls are counted: the first one sets things up and each needs a matching VUNP_Finish.
void VUNP_Init(void) {
  std::lock_guard<std::mutex> hold(g_initLock);
  if (g_initCount++ != 0) return;
  // Servers are registered before the engine lock is taken (lock order).
  HOB_SetCbSvrId(2, 0, VUNP_ExecVsync, nullptr, "VUNP_ExecVsync");
  g_mainSlot = HOB_SetCbSvr(5, VUNP_ExecMain, nullptr, "VUNP_ExecMain");
  VOKT_Init();
  qel::VoktGuard lock;
  vunpdmx_Init();
  for (vunp_obj& h : g_table) h = vunp_obj{};
}

void VUNP_Finish(void) {
  std::lock_guard<std::mutex> hold(g_initLock);
  if (g_initCount <= 0 || --g_initCount != 0) return;
  // Handles still open are destroyed first. The engine lock is held just for the look at each
  // slot, because DestroyHandle must wait for the reader without it.
  for (vunp_obj& h : g_table) {
    bool used = false;
    {
      qel::VoktGuard lock;
      used = h.used != 0 && !h.closing;
    }
    if (used) DestroyHandle(&h);
  }
  HOB_DelCbSvr(2, 0);
  if (g_mainSlot >= 0) HOB_DelCbSvr(5, g_mainSlot);
  g_mainSlot = -1;
  {
    qel::VoktGuard lock;
    for (vunp_obj& h : g_table) h = vunp_obj{};
    vunpdmx_Finish();
  }
  VOKT_Finish();
}

// Includes 64 bytes for the worst alignment, so a mainBytes of whole sectors is reached in full by
// LayOut wherever the work area starts. Results beyond the int32_t range are cut to INT32_MAX.
int32_t VUNP_GetWorkSize(int32_t maxTracks, int32_t maxChannels, int32_t mainBytes) {
  const int64_t bytes = kAlign + int64_t{maxTracks} * kTrackJointBytes + DecoderAreaBytes(maxTracks, maxChannels) +
                        int64_t{mainBytes} + kMainTail;
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

vunp_obj* VUNP_Create(int32_t maxTracks, int32_t maxChannels, void* work, int32_t size) {
  qel::VoktGuard lock;
  if (work == nullptr) {
    qel::VoktError(msg::kCreateNull);
    return nullptr;
  }
  if (maxTracks < 1 || maxTracks > VUNPDMX_MAX_TRACKS || maxChannels < 1 || maxChannels > 2 ||
      maxTracks * maxChannels > kMaxInputs || size < 0) {
    return nullptr;
  }
  vunp_obj* h = nullptr;
  for (vunp_obj& r : g_table) {
    if (r.used == 0) {
      h = &r;
      break;
    }
  }
  if (h == nullptr) return nullptr;
  Layout l{};
  if (!LayOut(reinterpret_cast<uintptr_t>(work), size, maxTracks, maxChannels, &l)) {
    qel::VoktError(msg::kCreateShort);
    return nullptr;
  }
  if (l.mainBytes < kMinMainBytes) return nullptr;
  *h = vunp_obj{};
  h->used = 1;
  h->maxTracks = maxTracks;
  h->maxChannels = maxChannels;
  h->mainBytes = static_cast<int32_t>(l.mainBytes);
  h->phraseSequencing = 1;
  h->endSector = -1;
  uint8_t* base = static_cast<uint8_t*>(work) + l.skip;
  h->name = reinterpret_cast<char*>(base + l.name);
  h->name[0] = '\0';
  // The reader is made last, so a failure never leaves one to wait for.
  if (!MakeParts(*h, base, l)) {
    DestroyParts(*h);
    return nullptr;
  }
  return h;
}

void VUNP_Destroy(vunp_obj* handle) {
  {
    Entry h(handle, msg::kDestroyNull);
    if (h == nullptr) return;
  }
  DestroyHandle(handle);
}

void VUNP_SetPhraseWork(vunp_obj* handle, void* work, int32_t size) {
  Entry h(handle);
  if (h == nullptr) return;
  if (work == nullptr || size < kMinPhraseWork) {
    vunpdmx_SetPhraseTable(h->demux, nullptr, 0);
    return;
  }
  const auto start = reinterpret_cast<uintptr_t>(work);
  const uintptr_t aligned = (start + kAlign - 1) & ~uintptr_t{kAlign - 1};
  const int32_t records = (size - kAlign) / kPhraseRecordBytes;
  auto* table = reinterpret_cast<VunPhrase*>(aligned);
  for (int32_t i = 0; i < records; ++i) new (table + i) VunPhrase{};
  vunpdmx_SetPhraseTable(h->demux, std::launder(table), records);
}

void VUNP_StartFname(vunp_obj* handle, const char* name, void* dirInfo) {
  Entry h(handle);
  if (h == nullptr || name == nullptr) {
    qel::VoktError(msg::kStartNull);
    return;
  }
  StopComponents(*h);
  std::strncpy(h->name, name, VUNP_NAME_BYTES - 1);
  h->name[VUNP_NAME_BYTES - 1] = '\0';
  h->dirInfo = dirInfo;
  h->firstSector = 0;
  h->numSectors = -1;  // the whole file
  h->openPending = 1;
  h->state = VUNP_STAT_START;
}

void VUNP_Stop(vunp_obj* handle) {
  Entry h(handle, msg::kStopNull);
  if (h != nullptr) StopComponents(*h);
}

void VUNP_Pause(vunp_obj* handle, int32_t on) {
  Entry h(handle, msg::kPauseNull);
  if (h == nullptr) return;
  h->userPause = on != 0 ? 1 : 0;
  if (h->state != VUNP_STAT_START) ZEBRO_Pause(h->renderer, h->userPause);
}

void VUNP_SetStartPhrase(vunp_obj* handle, int32_t phrase) {
  Entry h(handle, msg::kStartPhraseNull);
  if (h != nullptr) h->startPhrase = phrase;
}

int32_t VUNP_GetStat(vunp_obj* handle) {
  Entry h(handle, msg::kStatNull);
  return h != nullptr ? h->state : -1;
}

void VUNP_GetTime(vunp_obj* handle, int64_t* count, int32_t* scale) {
  Entry h(handle, msg::kTimeNull);
  if (h == nullptr || count == nullptr || scale == nullptr) return;
  *count = std::max<int64_t>(ZEBRO_GetPlayedFrames(h->renderer), 0);
  *scale = h->setUp ? static_cast<int32_t>(Header(*h).tracks[0].rate) : 0;
}

int32_t VUNP_GetNumSmpl(vunp_obj* handle) {
  Entry h(handle, msg::kNumSmplNull);
  if (h == nullptr) return -1;
  if (h->state < VUNP_STAT_START || h->state > VUNP_STAT_END) return 0;
  int64_t total = 0;
  const int32_t phrases = vunpdmx_GetStat(h->demux) >= VUNPDMX_STAT_PACKETS ? NumPhrases(*h) : 0;
  for (int32_t p = 0; p < phrases; ++p) total += Phrase(*h, p).samples;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

int32_t VUNP_GetByteRate(vunp_obj* handle) {
  Entry h(handle, msg::kByteRateNull);
  if (h == nullptr) return -1;
  if (h->state < VUNP_STAT_START || h->state > VUNP_STAT_END) return 0;
  const VunpDmxHeader& hdr = Header(*h);
  const int32_t tracks = vunpdmx_GetStat(h->demux) >= VUNPDMX_STAT_PACKETS ? hdr.numTracks : 0;
  int64_t total = 0;
  for (int32_t t = 0; t < tracks; ++t) total += int64_t{hdr.tracks[t].rate} * hdr.tracks[t].channels * 18 / 32;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void VUNP_SetOutVol(vunp_obj* handle, int32_t vol) {
  Entry h(handle, msg::kVolNull);
  if (h == nullptr) return;
  ZEBRO_SetVolume(h->renderer, vol * 0.1);
}

void VUNP_SetKeyString(vunp_obj* handle, const char* text) {
  Entry h(handle);
  if (h == nullptr) return;
  for (int32_t t = 0; t < h->maxTracks; ++t) VOKDQD_SetKeyString(h->decoders[t], text);
}

int32_t vunp_AmpWorkSize(int32_t maxTracks, int32_t maxChannels) {
  const int64_t bytes = int64_t{maxTracks} * maxChannels * VOKTAMP_CH_WORK_SIZE + kAlign;
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

void vunp_SetAmpWork(vunp_obj* handle, void* work, int32_t size) {
  Entry h(handle);
  if (h == nullptr || work == nullptr) {
    qel::VoktError(msg::kAmpParam);
    return;
  }
  const int64_t perTrack = voktamp_WorkSize(h->maxChannels);
  if (size < vunp_AmpWorkSize(h->maxTracks, h->maxChannels)) {
    qel::VoktError(msg::kAmpShort);
    return;
  }
  const auto start = reinterpret_cast<uintptr_t>(work);
  auto* base = reinterpret_cast<uint8_t*>((start + kAlign - 1) & ~uintptr_t{kAlign - 1});
  for (int32_t t = 0; t < h->maxTracks; ++t) {
    if (h->meters[t] != nullptr) voktamp_Destroy(h->meters[t]);
    h->meters[t] = voktamp_Create(base + perTrack * t, static_cast<int32_t>(perTrack), h->maxChannels);
    voktamp_SetPlayedFunc(
        h->meters[t], [](void* ctx) { return ZEBRO_GetPlayedFrames(static_cast<vunp_obj*>(ctx)->renderer); }, h);
    if (h->setUp) voktamp_SetRate(h->meters[t], static_cast<int32_t>(Header(*h).tracks[0].rate));
    VOKDQD_SetOutputCallback(h->decoders[t], h->meters[t] != nullptr ? voktamp_Output : nullptr, h->meters[t]);
  }
}

int32_t vunp_GetAmplitude(vunp_obj* handle, int32_t track, int32_t ch) {
  Entry h(handle);
  if (h == nullptr || ch < 0 || ch >= h->maxChannels) {
    qel::VoktError(msg::kAmplitudeParam);
    return 0;
  }
  if (track < 0 || track >= h->maxTracks || h->meters[track] == nullptr) return 0;
  return voktamp_GetPeak(h->meters[track], ch, std::max<int64_t>(ZEBRO_GetPlayedFrames(h->renderer), 0));
}

// The first pass opens files and lets the decoders use up what is in the track joints, which makes
// room for the demultiplexer. The second decodes what it has just delivered and steps the
// renderer, once per tick.
int32_t VUNP_ExecVsync(void* /*obj*/) {
  qel::VoktGuard lock;
  RunHandles(false);
  vunpdmx_ExecServer();
  RunHandles(true);
  return 0;
}

int32_t VUNP_ExecMain(void* /*obj*/) {
  qel::VoktGuard lock;
  return 0;
}

}  // extern "C"

namespace qel::vunp {

vokstmf_obj* ReaderForTest(vunp_obj* handle) {
  Entry h(handle);
  return h != nullptr ? h->reader : nullptr;
}

}  // namespace qel::vunp
