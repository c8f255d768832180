#include "playback/vunp_demux.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/endian.h"
#include "playback/vokt_core.h"
#include "playback/vunp.h"
#include "runtime/qelpool.h"

namespace {

namespace msg {
constexpr const char* kIllegalHeaderSize = "E2003043002 : Illegal header size.";
constexpr const char* kIllegalTrackNumber = "E2003043003 : Illegal track number.";
constexpr const char* kIllegalTrackLength = "E2003043004 : Illegal track length.";
constexpr const char* kIllegalFileHeader = "E2006022301 : Illegal file header.";
constexpr const char* kTooManyPhrases = "E2006121801 : Too many phrases.Use the VUNP_SetPhraseWork function.";
constexpr const char* kHdrNull = "E02041201: NULL pointer is passed.(VOKT_GetHdrInfo)";
constexpr const char* kHdrNotVok = "E02041201: Can not get header information.(VOKT_GetHdrInfo)";
constexpr const char* kHdrShort = "E02041201: Buffer size is too short.(VOKT_GetHdrInfo)";
}  // namespace msg

constexpr int32_t kPasses = 8;
constexpr int32_t kPacketHead = VUN_PACKET_HEAD_BYTES;
constexpr int32_t kChunkHead = 8;  // magic and size
constexpr uint32_t kSector = 2048;

enum class Magic { kNone, kHeader, kPacket, kEnd };

struct Demux {
  bool used;
  int32_t state;
  int32_t trackCapacity;
  int32_t channelCapacity;
  bool headerMode;
  bool continueFlag;
  bool moreComing;
  bool phrasesReported;    // the phrase table's shortage was reported for this start
  int64_t consumed;
  int64_t streamBytes;
  DqHandle input;
  DqHandle outputs[VUNPDMX_MAX_TRACKS];
  VunpDmxHeader header;
  VunPhrase builtin[VUNPDMX_BUILTIN_PHRASES];
  VunPhrase* phrases;
  int32_t phraseCapacity;
};

Demux g_table[VUNPDMX_NUM];
int32_t g_starts = 0;

Demux* Check(const vunp_dmx* h) {
  return qel::PoolRecord(h, g_table, [](const Demux& d) { return d.used; });
}

vunp_dmx* HandleOf(Demux& d) { return reinterpret_cast<vunp_dmx*>(&d); }

Magic MagicAt(const uint8_t* p) {
  if (p[0] != 'V' || p[1] != 'U' || p[2] != 'N') return Magic::kNone;
  switch (p[3]) {
    case 'F':
      return Magic::kHeader;
    case 'P':
      return Magic::kPacket;
    case 'E':
      return Magic::kEnd;
    default:
      return Magic::kNone;
  }
}

// Offset of the first packet or end-chunk magic in p[from, len); len when there is none
// (less the last three bytes, which may be the start of a magic still arriving).
int32_t FindChunk(const uint8_t* p, int32_t from, int32_t len, bool keepTail) {
  for (int32_t i = from; i + 4 <= len; ++i) {
    const Magic m = MagicAt(p + i);
    if (m == Magic::kPacket || m == Magic::kEnd) return i;
  }
  return keepTail ? std::max(from, len - 3) : len;
}

// A taken data chunk: its first `drop` bytes go to the free lane, the rest back.
void Settle(DqHandle joint, DqChunk& c, int32_t drop) {
  drop = std::clamp(drop, 0, c.len);
  DqChunk head{c.data, drop};
  DqChunk tail{c.data + drop, c.len - drop};
  if (head.len > 0) DQ_PassChunk(joint, DQ_LANE_FREE, &head);
  if (tail.len > 0) DQ_ReturnChunk(joint, DQ_LANE_DATA, &tail);
}

// Copies all of `bytes` into the joint's free room (the caller checked the room).
void Append(DqHandle joint, const uint8_t* bytes, int32_t length) {
  while (length > 0) {
    DqChunk room{};
    DQ_TakeChunk(joint, DQ_LANE_FREE, length, &room);
    if (room.data == nullptr || room.len <= 0) return;
    std::memcpy(room.data, bytes, static_cast<size_t>(room.len));
    bytes += room.len;
    length -= room.len;
    DQ_PassChunk(joint, DQ_LANE_DATA, &room);
  }
}

void Fail(Demux& d, const char* text) {
  qel::VoktError(text);
  d.state = VUNPDMX_STAT_ERROR;
}

// ---- header

bool TrackFits(const Demux& d, int32_t channels, uint32_t rate) {
  return channels >= 1 && channels <= d.channelCapacity && rate > 0;
}

// Sectors the stream covers, in bytes (a partial last sector counts whole).
int64_t StreamLimit(const Demux& d) {
  return (d.streamBytes + kSector - 1) / kSector * kSector;
}

// A phrase is found by sectors: it must start and end on one and lie behind the header.
bool PhraseFits(const Demux& d, const VunPhrase& p) {
  if (p.offset < VUN_HEADER_BYTES || p.size == 0 || p.offset % kSector != 0 || p.size % kSector != 0) return false;
  if (d.streamBytes > 0 && int64_t{p.offset} + p.size > StreamLimit(d)) return false;
  return true;
}

// The header chunk of a VUN stream in c (the caller puts c back or drops it).
// Returns the bytes to drop: 0 while waiting, -1 after a failure.
int32_t ReadVunHeader(Demux& d, const DqChunk& c) {
  const uint8_t* p = c.data;
  const int64_t chunkSize = c.len >= kChunkHead ? qel::LoadBe32(p + 4) : -1;
  const int64_t tagAt = chunkSize + 2;
  if (chunkSize < 0 || tagAt + 6 > c.len || std::memcmp(p + tagAt, "(c)QEL", 6) != 0) {
    Fail(d, msg::kIllegalFileHeader);
    return -1;
  }
  if (chunkSize + kChunkHead != c.len || c.len != VUN_HEADER_BYTES) {
    Fail(d, msg::kIllegalHeaderSize);
    return -1;
  }
  const int32_t numPhrases = qel::LoadBe16(p + 24);
  if (numPhrases > d.phraseCapacity) {
    // The data stays: a larger table given meanwhile lets the next pass go on.
    if (!d.phrasesReported) qel::VoktError(msg::kTooManyPhrases);
    d.phrasesReported = true;
    return 0;
  }
  VunLayout layout;
  if (VUN_ParseHeader(p, c.len, &layout) != 0 || layout.numTracks < 1) {
    Fail(d, msg::kIllegalFileHeader);
    return -1;
  }
  if (layout.numTracks > d.trackCapacity) {
    Fail(d, msg::kIllegalTrackNumber);
    return -1;
  }
  VunpDmxHeader& h = d.header;
  h = VunpDmxHeader{};
  h.value1 = layout.headerValue1;
  h.value2 = layout.headerValue2;
  h.blockRate = static_cast<uint16_t>(layout.blockRate);
  h.align = layout.align;
  h.numTracks = layout.numTracks;
  for (int32_t t = 0; t < h.numTracks; ++t) {
    h.tracks[t] = VunpDmxTrack{layout.tracks[t].channels, layout.tracks[t].rate};
    if (!TrackFits(d, h.tracks[t].channels, h.tracks[t].rate)) {
      Fail(d, msg::kIllegalFileHeader);
      return -1;
    }
  }
  h.numSongs = static_cast<int32_t>(layout.numSongs);
  std::copy_n(layout.songs, h.numSongs, h.songs);
  for (int32_t i = 0; i < numPhrases; ++i) {
    if (!PhraseFits(d, layout.phrases[i])) {
      Fail(d, msg::kIllegalFileHeader);
      return -1;
    }
  }
  std::copy_n(layout.phrases, numPhrases, d.phrases);
  h.numPhrases = numPhrases;
  h.plain = 0;
  return c.len;
}

// A plain VOK stream: one track, one phrase; nothing is dropped (the VOK header goes to
// track 0). Returns -1 after a failure, else 0.
int32_t ReadVokHeader(Demux& d, const DqChunk& c) {
  int32_t info[8] = {};
  if (VOKT_GetHdrInfo(c.data, c.len, info) != 0 || info[0] != 1) {
    Fail(d, msg::kIllegalFileHeader);
    return -1;
  }
  const int32_t channels = info[2];
  const auto rate = static_cast<uint32_t>(info[1]);
  if (!TrackFits(d, channels, rate)) {
    Fail(d, msg::kIllegalFileHeader);
    return -1;
  }
  VunpDmxHeader& h = d.header;
  h = VunpDmxHeader{};
  h.numTracks = 1;
  h.tracks[0] = VunpDmxTrack{channels, rate};
  h.numPhrases = 1;
  h.plain = 1;
  d.phrases[0] = VunPhrase{0, static_cast<uint32_t>(std::min<int64_t>(d.streamBytes, UINT32_MAX)),
                           static_cast<uint32_t>(info[4]), rate};
  return 0;
}

void ExecHeader(Demux& d) {
  DqChunk c{};
  DQ_TakeChunk(d.input, DQ_LANE_DATA, VUNPDMX_HEADER_BYTES, &c);
  // A stream shorter than the look is read as it is once nothing more comes.
  if (c.len < VUNPDMX_HEADER_BYTES && (d.moreComing || c.len == 0)) {
    Settle(d.input, c, 0);
    if (!d.moreComing) Fail(d, msg::kIllegalFileHeader);
    return;
  }
  const bool vun = c.len >= 4 && MagicAt(c.data) == Magic::kHeader;
  const int32_t drop = vun ? ReadVunHeader(d, c) : ReadVokHeader(d, c);
  if (drop < 0) {
    Settle(d.input, c, 0);
    return;
  }
  if (vun && drop == 0) {  // waiting for a larger phrase table
    Settle(d.input, c, 0);
    return;
  }
  Settle(d.input, c, drop);
  d.state = VUNPDMX_STAT_PACKETS;
}

// ---- packets

void ExecPlain(Demux& d) {
  for (;;) {
    const int32_t room = DQ_LaneBytes(d.outputs[0], DQ_LANE_FREE);
    if (room <= 0) return;
    DqChunk c{};
    DQ_TakeChunk(d.input, DQ_LANE_DATA, room, &c);
    if (c.len <= 0) return;
    Append(d.outputs[0], c.data, c.len);
    d.consumed += c.len;
    Settle(d.input, c, c.len);
  }
}

enum class Step { kNext, kStop };

// The stream is over: nothing more comes and what is left cannot form a chunk.
Step EndOfInput(Demux& d) {
  d.continueFlag = false;
  d.state = VUNPDMX_STAT_END;
  return Step::kStop;
}

// An end chunk at the front of c.
Step TakeEnd(Demux& d, DqChunk& c) {
  const int32_t next = FindChunk(c.data, std::min(kChunkHead, c.len), c.len, false);
  Settle(d.input, c, next);
  if (DQ_LaneBytes(d.input, DQ_LANE_DATA) == 0) {
    // Nothing behind it yet. While more is on its way this is the end of a phrase, not
    // of the stream: the next call decides once the data or the producer's end is there.
    if (d.moreComing && d.continueFlag) return Step::kStop;
    d.continueFlag = false;
  }
  if (d.continueFlag) return Step::kStop;
  d.state = VUNPDMX_STAT_END;
  return Step::kStop;
}

// One packet; sets *header when it carried a VOK header.
Step TakePacket(Demux& d, bool* header) {
  DqChunk c{};
  DQ_TakeChunk(d.input, DQ_LANE_DATA, INT32_MAX, &c);
  const int32_t at = c.len > 0 ? FindChunk(c.data, 0, c.len, true) : 0;
  if (at > 0) {
    Settle(d.input, c, at);
    DQ_TakeChunk(d.input, DQ_LANE_DATA, INT32_MAX, &c);
  }
  if (c.len < kPacketHead) {
    Settle(d.input, c, 0);
    return d.moreComing ? Step::kStop : EndOfInput(d);
  }
  if (MagicAt(c.data) == Magic::kEnd) return TakeEnd(d, c);

  const int64_t packetBytes = int64_t{qel::LoadBe32(c.data + 4)} + kChunkHead;
  if (packetBytes < kPacketHead || packetBytes > VUNPDMX_MAX_PACKET_BYTES) {
    Settle(d.input, c, 0);
    Fail(d, msg::kIllegalTrackLength);
    return Step::kStop;
  }
  if (c.len < packetBytes) {
    Settle(d.input, c, 0);
    // A packet cut short by the end of the stream never completes.
    return d.moreComing ? Step::kStop : EndOfInput(d);
  }
  const int32_t track = c.data[8];
  if (track >= std::min(d.trackCapacity, d.header.numTracks)) {
    Settle(d.input, c, 0);
    Fail(d, msg::kIllegalTrackNumber);
    return Step::kStop;
  }
  const int32_t length = qel::LoadBe16(c.data + 10);
  if (length > packetBytes - kPacketHead) {
    Settle(d.input, c, 0);
    Fail(d, msg::kIllegalTrackLength);
    return Step::kStop;
  }
  DqHandle out = d.outputs[track];
  if (DQ_LaneBytes(out, DQ_LANE_FREE) < length) {
    Settle(d.input, c, 0);  // back-pressure: the track's decoder catches up first
    return Step::kStop;
  }
  *header = qel::LoadBe32(c.data + 12) == VUN_BLOCK_HEADER;
  Append(out, c.data + kPacketHead, length);
  d.consumed += length;
  Settle(d.input, c, static_cast<int32_t>(packetBytes));
  return Step::kNext;
}

void ExecPackets(Demux& d) {
  for (int32_t calls = 1; calls > 0; --calls) {
    bool header = false;
    for (int32_t i = 0; i < d.header.numTracks && d.state == VUNPDMX_STAT_PACKETS; ++i) {
      header = false;
      if (TakePacket(d, &header) == Step::kStop) return;
    }
    // A phrase's header packets come as one run; the data behind them is sorted at once.
    if (header) ++calls;
  }
}

void ClearHeader(Demux& d) {
  d.header = VunpDmxHeader{};
  d.consumed = 0;
  d.phrasesReported = false;
}

void ClearTable() { std::fill(std::begin(g_table), std::end(g_table), Demux{}); }

}  // namespace

extern "C" {

int32_t VOKT_GetHdrInfo(const uint8_t* data, int32_t size, int32_t* out) {
  if (data == nullptr || out == nullptr) {
    qel::VoktError(msg::kHdrNull);
    return -1;
  }
  std::fill_n(out, 8, 0);
  if (size < 4) {
    qel::VoktError(msg::kHdrShort);
    return -1;
  }
  if (data[0] != 0x80 || data[1] != 0x00) {
    qel::VoktError(msg::kHdrNotVok);
    return -1;
  }
  const int32_t headerSize = qel::LoadBe16(data + 2);
  if (headerSize < 22 || size < headerSize + 4) {
    qel::VoktError(msg::kHdrShort);
    return -1;
  }
  out[0] = data[18] == 6 ? 2 : 1;
  out[1] = static_cast<int32_t>(qel::LoadBe32(data + 8));
  out[2] = data[7];
  out[4] = static_cast<int32_t>(qel::LoadBe32(data + 12));
  return 0;
}

void vunpdmx_Init(void) {
  if (g_starts++ == 0) ClearTable();
}

void vunpdmx_Finish(void) {
  if (g_starts > 0 && --g_starts == 0) ClearTable();
}

vunp_dmx* vunpdmx_Create(DqHandle input, int32_t trackCapacity, int32_t channelCapacity,
                         const DqHandle* trackJoints) {
  if (input == nullptr || trackJoints == nullptr || trackCapacity < 1 || trackCapacity > VUNPDMX_MAX_TRACKS ||
      channelCapacity < 1) {
    return nullptr;
  }
  for (Demux& d : g_table) {
    if (d.used) continue;
    d = Demux{};
    d.used = true;
    d.trackCapacity = trackCapacity;
    d.channelCapacity = channelCapacity;
    d.input = input;
    std::copy_n(trackJoints, trackCapacity, d.outputs);
    d.phrases = d.builtin;
    d.phraseCapacity = VUNPDMX_BUILTIN_PHRASES;
    return HandleOf(d);
  }
  return nullptr;
}

void vunpdmx_Destroy(vunp_dmx* h) {
  if (Demux* d = Check(h)) *d = Demux{};
}

void vunpdmx_SetPhraseTable(vunp_dmx* h, VunPhrase* table, int32_t capacity) {
  Demux* d = Check(h);
  if (d == nullptr) return;
  const bool builtin = table == nullptr || capacity < 1;
  VunPhrase* next = builtin ? d->builtin : table;
  const int32_t nextCapacity = builtin ? VUNPDMX_BUILTIN_PHRASES : capacity;
  // Records already read move along, as far as the new table holds them, so a stream
  // playing on keeps finding its phrases.
  d->header.numPhrases = std::min(d->header.numPhrases, nextCapacity);
  if (next != d->phrases && d->header.numPhrases > 0) {
    std::memmove(next, d->phrases, sizeof(VunPhrase) * static_cast<size_t>(d->header.numPhrases));
  }
  d->phrases = next;
  d->phraseCapacity = nextCapacity;
  d->phrasesReported = false;
}

int32_t vunpdmx_GetPhraseCapacity(const vunp_dmx* h) {
  const Demux* d = Check(h);
  return d != nullptr ? d->phraseCapacity : 0;
}

void vunpdmx_Start(vunp_dmx* h) {
  Demux* d = Check(h);
  if (d == nullptr) return;
  ClearHeader(*d);
  d->headerMode = true;
  d->state = VUNPDMX_STAT_HEADER;
}

void vunpdmx_Stop(vunp_dmx* h) {
  if (Demux* d = Check(h)) d->state = VUNPDMX_STAT_IDLE;
}

void vunpdmx_SetHeaderMode(vunp_dmx* h, int32_t on) {
  if (Demux* d = Check(h)) d->headerMode = on != 0;
}

void vunpdmx_SetContinue(vunp_dmx* h, int32_t on) {
  if (Demux* d = Check(h)) d->continueFlag = on != 0;
}

int32_t vunpdmx_GetContinue(const vunp_dmx* h) {
  const Demux* d = Check(h);
  return d != nullptr && d->continueFlag ? 1 : 0;
}

void vunpdmx_SetMoreComing(vunp_dmx* h, int32_t on) {
  if (Demux* d = Check(h)) d->moreComing = on != 0;
}

void vunpdmx_SetStreamBytes(vunp_dmx* h, int64_t bytes) {
  if (Demux* d = Check(h)) d->streamBytes = std::max<int64_t>(bytes, 0);
}

int32_t vunpdmx_GetStat(const vunp_dmx* h) {
  const Demux* d = Check(h);
  return d != nullptr ? d->state : VUNPDMX_STAT_IDLE;
}

const VunpDmxHeader* vunpdmx_GetHeader(const vunp_dmx* h) {
  const Demux* d = Check(h);
  return d != nullptr ? &d->header : nullptr;
}

const VunPhrase* vunpdmx_GetPhrases(const vunp_dmx* h) {
  const Demux* d = Check(h);
  return d != nullptr ? d->phrases : nullptr;
}

int64_t vunpdmx_GetBytesConsumed(const vunp_dmx* h) {
  const Demux* d = Check(h);
  return d != nullptr ? d->consumed : 0;
}

void vunpdmx_Exec(vunp_dmx* h) {
  Demux* d = Check(h);
  if (d == nullptr) return;
  if (d->state == VUNPDMX_STAT_HEADER) {
    ExecHeader(*d);
  } else if (d->state == VUNPDMX_STAT_PACKETS && !d->headerMode) {
    if (d->header.plain) {
      ExecPlain(*d);
    } else {
      ExecPackets(*d);
    }
  }
}

void vunpdmx_ExecServer(void) {
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    for (Demux& d : g_table) {
      if (d.used) vunpdmx_Exec(HandleOf(d));
    }
  }
}

}  // extern "C"
