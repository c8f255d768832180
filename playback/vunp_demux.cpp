#include "playback/vunp_demux.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "codec/vok/vok_format.h"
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

// The longest end chunk: zeros up to the next sector, never more than a sector's worth.
constexpr int32_t kMaxEndChunk = VUN_DEFAULT_ALIGN + VUN_END_CHUNK_HEAD_BYTES;
// Rates a track may have (the renderer's range).
constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 200000;
// Chunks one call sorts at most: many short phrases fit in one tick's passes.
constexpr int32_t kChunksPerCall = 1024;
// Lengths of the phrases last begun, kept for the tracks' decoders still on them. A
// track joint holds at most 8192 / 58 streams (a header and an end record each), so no
// decoder is ever this many phrases behind the demultiplexer.
constexpr int32_t kPhraseLengths = 512;

enum class Magic { kNone, kHeader, kPacket, kEnd };

// Where a phrase's packets stand: its tracks' headers, the interleave blocks, the
// tracks' end records, its end chunk.
enum class Stage : uint8_t { kHeaders, kBlocks, kEnds, kEndChunk };

// One track's stream in the phrase being sorted.
struct TrackRun {
  int64_t need;  // frame bytes its header's total asks for
  int64_t got;   // frame bytes passed on
  int32_t channels;
  bool active;  // still short of its frames when the block began
  bool seen;    // had a packet in the block
};

struct Demux {
  bool used;
  int32_t state;
  int32_t trackCapacity;
  int32_t channelCapacity;
  bool headerMode;
  bool continueFlag;
  bool moreComing;
  int64_t consumed;
  int64_t streamBytes;
  DqHandle input;
  DqHandle outputs[VUNPDMX_MAX_TRACKS];
  VunpDmxHeader header;
  VunPhrase builtin[VUNPDMX_BUILTIN_PHRASES];
  VunPhrase* phrases;
  int32_t phraseCapacity;

  // The phrase being sorted and how the phrases follow one another.
  Stage stage;
  int32_t expect;     // next track of the header or end-record run
  int32_t lastTrack;  // last track of the open block, -1 before its first packet
  int32_t phrase;
  uint32_t longest;  // the longest stream of the phrase, samples
  TrackRun runs[VUNPDMX_MAX_TRACKS];
  uint32_t blockBytes[VUNPDMX_MAX_TRACKS];  // of a whole block, per track

  // The longest stream of every phrase begun since the start (by count), the last
  // kPhraseLengths of them; `begun` counts the phrases whose headers are all read.
  uint32_t lengths[kPhraseLengths];
  int64_t begun;

  // A plain stream: bytes passed on, and where its next frame and its frames' end lie.
  int64_t plainAt;
  int64_t plainNextFrame;
  int64_t plainFramesEnd;
};

Demux g_table[VUNPDMX_NUM];
int32_t g_starts = 0;

bool InUse(const Demux& d) { return d.used; }
Demux* Lookup(const void* h, qel::HandleFault* fault) { return qel::PoolRecord(h, g_table, InUse, fault); }

// The entry of an operation: the record (a bad handle is ignored); the caller holds the
// engine lock.
struct Entry : qel::EngineEntry<Demux, qel::NoLock> {
  explicit Entry(const vunp_dmx* h) : EngineEntry(h, Lookup) {}
};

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
  return channels >= 1 && channels <= d.channelCapacity && rate >= kMinRate && rate <= kMaxRate;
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

// Frame bytes of a VOK stream of `samples` per channel: one 18-byte frame per channel
// per 32 samples.
int64_t FrameBytes(uint32_t samples, int32_t channels) {
  return (int64_t{samples} + VUN_SAMPLES_PER_FRAME - 1) / VUN_SAMPLES_PER_FRAME * channels * VUN_FRAME_BYTES;
}

// The tracks play in step at one rate, and every block a track's packets carry fits a
// packet the input can hold.
bool TracksFit(const Demux& d, const VunLayout& layout) {
  for (int32_t t = 0; t < layout.numTracks; ++t) {
    const VunTrack& k = layout.tracks[t];
    if (!TrackFits(d, k.channels, k.rate) || k.rate != layout.tracks[0].rate) return false;
    if (k.blockSamples == 0 || int64_t{k.blockBytes} + kPacketHead > VUNPDMX_MAX_PACKET_BYTES) return false;
  }
  return true;
}

// The phrase table: records of the stream, in file order, never overlapping.
bool PhrasesFit(const Demux& d, const VunLayout& layout, int32_t count) {
  if (count < 1) return false;
  for (int32_t i = 0; i < count; ++i) {
    const VunPhrase& p = layout.phrases[i];
    if (!PhraseFits(d, p)) return false;
    if (i > 0 && p.offset < int64_t{layout.phrases[i - 1].offset} + layout.phrases[i - 1].size) return false;
  }
  return true;
}

// The header chunk of a VUN stream in c (the caller puts c back or drops it).
// Returns the bytes to drop, or -1 after a failure.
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
    // A start with a larger table (VUNP_SetPhraseWork) plays it.
    Fail(d, msg::kTooManyPhrases);
    return -1;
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
  if (!TracksFit(d, layout) || !PhrasesFit(d, layout, numPhrases)) {
    Fail(d, msg::kIllegalFileHeader);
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
    d.blockBytes[t] = layout.tracks[t].blockBytes;
  }
  h.numSongs = static_cast<int32_t>(layout.numSongs);
  std::copy_n(layout.songs, h.numSongs, h.songs);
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
  const auto total = static_cast<uint32_t>(info[4]);
  // The header's total must be in the stream: nothing is played that it does not hold.
  const int64_t headerBytes = qel::LoadBe16(c.data + 2) + 4;
  const bool held = d.streamBytes <= 0 || headerBytes + FrameBytes(total, channels) <= d.streamBytes;
  if (!TrackFits(d, channels, rate) || total == 0 || !held) {
    Fail(d, msg::kIllegalFileHeader);
    return -1;
  }
  VunpDmxHeader& h = d.header;
  h = VunpDmxHeader{};
  h.numTracks = 1;
  h.tracks[0] = VunpDmxTrack{channels, rate};
  h.numPhrases = 1;
  h.plain = 1;
  d.phrases[0] = VunPhrase{0, static_cast<uint32_t>(std::min<int64_t>(d.streamBytes, UINT32_MAX)), total, rate};
  d.plainAt = 0;
  d.plainNextFrame = headerBytes;
  d.plainFramesEnd = headerBytes + FrameBytes(total, channels);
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
    // Up to its total the stream holds frames, none with the end-record mark on its
    // scale word: a decoder would stop there, waiting for a record that may never fit.
    for (; d.plainNextFrame < d.plainFramesEnd && d.plainNextFrame < d.plainAt + c.len;
         d.plainNextFrame += VUN_FRAME_BYTES) {
      if (qel::vok::IsRecordStart(c.data[d.plainNextFrame - d.plainAt])) {
        Settle(d.input, c, 0);
        Fail(d, msg::kIllegalFileHeader);
        return;
      }
    }
    d.plainAt += c.len;
    Append(d.outputs[0], c.data, c.len);
    d.consumed += c.len;
    Settle(d.input, c, c.len);
  }
}

enum class Step { kNext, kStop };

Step Refuse(Demux& d, DqChunk& c, const char* text) {
  Settle(d.input, c, 0);
  Fail(d, text);
  return Step::kStop;
}

void BeginPhrase(Demux& d) {
  d.stage = Stage::kHeaders;
  d.expect = 0;
  d.longest = 0;
}

// The stream is over. Between phrases that is its end; inside one, what the phrase's
// tracks still lack never comes.
Step EndOfInput(Demux& d, int32_t waiting) {
  if (waiting > 0 || d.stage != Stage::kHeaders || d.expect != 0) {
    Fail(d, msg::kIllegalTrackLength);
    return Step::kStop;
  }
  d.continueFlag = false;
  d.state = VUNPDMX_STAT_END;
  return Step::kStop;
}

// Closes the open block: every track still short of its frames when it began must
// have had its packet in it, or the tracks fall out of step.
bool CloseBlock(Demux& d) {
  for (int32_t t = 0; t < d.header.numTracks; ++t) {
    TrackRun& r = d.runs[t];
    if (r.active && !r.seen) return false;
    r.active = r.got < r.need;
    r.seen = false;
  }
  d.lastTrack = -1;
  return true;
}

// The phrase is over: on to the next, or the stream ends.
Step EndPhrase(Demux& d) {
  ++d.phrase;
  BeginPhrase(d);
  if (!d.continueFlag) {
    d.state = VUNPDMX_STAT_END;
    return Step::kStop;
  }
  // Nothing behind it yet: while more is on its way this is the end of a phrase, not of
  // the stream; the next call decides once the data or the producer's end is there.
  if (DQ_LaneBytes(d.input, DQ_LANE_DATA) == 0) return d.moreComing ? Step::kStop : EndOfInput(d, 0);
  return Step::kNext;
}

// An end chunk at the front of c: zeros up to the next phrase.
Step TakeEnd(Demux& d, DqChunk& c) {
  if (d.stage != Stage::kEndChunk) return Refuse(d, c, msg::kIllegalTrackNumber);
  const int64_t bytes = int64_t{qel::LoadBe32(c.data + 4)} + kChunkHead;
  if (bytes < VUN_END_CHUNK_HEAD_BYTES || bytes > kMaxEndChunk) return Refuse(d, c, msg::kIllegalTrackLength);
  if (c.len < bytes) {
    Settle(d.input, c, 0);
    return d.moreComing ? Step::kStop : EndOfInput(d, c.len);
  }
  for (int64_t i = kChunkHead; i < bytes; ++i) {
    if (c.data[i] != 0) return Refuse(d, c, msg::kIllegalTrackLength);
  }
  Settle(d.input, c, static_cast<int32_t>(bytes));
  return EndPhrase(d);
}

// A VOK header packet of track t: it must be the stream its track record describes, a
// VOK stream of 4-bit frames of 18 bytes.
const char* CheckHeaderPacket(const Demux& d, int32_t t, const uint8_t* data, int32_t length) {
  if (d.phrase < 0 || d.phrase >= d.header.numPhrases) return msg::kIllegalFileHeader;  // beyond the table
  if (length < 16 || !qel::vok::IsHeaderMark(data) || qel::vok::RecordBytes(data) != length) {
    return msg::kIllegalFileHeader;
  }
  const VunpDmxTrack& k = d.header.tracks[t];
  if (data[4] >= 5 || data[5] != VUN_FRAME_BYTES || data[6] != 4 || data[7] != k.channels ||
      qel::LoadBe32(data + 8) != k.rate) {
    return msg::kIllegalFileHeader;
  }
  return nullptr;
}

// A data packet of track t in the open block.
const char* CheckDataPacket(const Demux& d, int32_t t, const uint8_t* data, int32_t length) {
  if (t <= d.lastTrack) {
    // A new block: the one before it must have been whole.
    for (int32_t u = 0; u < d.header.numTracks; ++u) {
      if (d.runs[u].active && !d.runs[u].seen) return msg::kIllegalFileHeader;
    }
  }
  // Whole blocks of frames until the stream's total, then nothing: the header's total
  // and the packets agree.
  const TrackRun& r = d.runs[t];
  if (length != std::min<int64_t>(d.blockBytes[t], r.need - r.got)) return msg::kIllegalFileHeader;
  const int32_t groupBytes = r.channels * VUN_FRAME_BYTES;
  for (int32_t at = 0; at < length; at += groupBytes) {
    // No scale word inside the frames has its top bit set: that marks an end record.
    for (int32_t c = 0; c < r.channels; ++c) {
      if (qel::vok::IsRecordStart(data[at + c * VUN_FRAME_BYTES])) return msg::kIllegalFileHeader;
    }
  }
  return nullptr;
}

// Checks a whole packet (head, track, its place in the phrase) before it is passed on.
// Returns the message of a fault, or null.
const char* CheckPacket(const Demux& d, const uint8_t* p, int32_t length, uint32_t block) {
  const int32_t tracks = d.header.numTracks;
  const int32_t t = p[8];
  if (t >= std::min(d.trackCapacity, tracks) || p[9] != tracks) return msg::kIllegalTrackNumber;
  const uint8_t* data = p + kPacketHead;
  if (block == VUN_BLOCK_HEADER) {
    if (d.stage != Stage::kHeaders || t != d.expect) return msg::kIllegalTrackNumber;
    return CheckHeaderPacket(d, t, data, length);
  }
  if (block == VUN_BLOCK_FOOTER) {
    if (d.stage == Stage::kBlocks) {
      // The last block closes: every track has had all its frames.
      for (int32_t u = 0; u < tracks; ++u) {
        if (d.runs[u].got != d.runs[u].need) return msg::kIllegalFileHeader;
      }
    } else if (d.stage != Stage::kEnds) {
      return msg::kIllegalTrackNumber;
    }
    if (t != (d.stage == Stage::kBlocks ? 0 : d.expect)) return msg::kIllegalTrackNumber;
    // A whole end record: its code and the length of what follows.
    if (length < qel::vok::kRecordHeadBytes || !qel::vok::IsEndMark(data) || qel::vok::RecordBytes(data) != length) {
      return msg::kIllegalTrackLength;
    }
    return nullptr;
  }
  if (d.stage != Stage::kBlocks) return msg::kIllegalTrackNumber;
  return CheckDataPacket(d, t, data, length);
}

// A packet that passed its checks and fits its track: the phrase's accounting moves on.
void CommitPacket(Demux& d, const uint8_t* p, int32_t length, uint32_t block) {
  const int32_t t = p[8];
  TrackRun& r = d.runs[t];
  if (block == VUN_BLOCK_HEADER) {
    const uint32_t total = qel::LoadBe32(p + kPacketHead + 12);
    const int32_t channels = d.header.tracks[t].channels;
    r = TrackRun{FrameBytes(total, channels), 0, channels, total > 0, false};
    d.longest = std::max(d.longest, total);
    if (++d.expect == d.header.numTracks) {
      d.stage = Stage::kBlocks;
      d.lastTrack = -1;
    }
    return;
  }
  if (block == VUN_BLOCK_FOOTER) {
    if (d.stage == Stage::kBlocks) {
      d.stage = Stage::kEnds;
      d.expect = 0;
    }
    if (++d.expect == d.header.numTracks) d.stage = Stage::kEndChunk;
    return;
  }
  if (t <= d.lastTrack) CloseBlock(d);
  r.got += length;
  r.seen = true;
  d.lastTrack = t;
}

// One chunk.
Step TakeChunk(Demux& d) {
  DqChunk c{};
  DQ_TakeChunk(d.input, DQ_LANE_DATA, INT32_MAX, &c);
  if (c.len < kPacketHead) {
    Settle(d.input, c, 0);
    return d.moreComing ? Step::kStop : EndOfInput(d, std::max(c.len, 0));
  }
  // Every chunk follows the one before it: anything else where a chunk should begin is
  // damage, never skipped over.
  const Magic magic = MagicAt(c.data);
  if (magic == Magic::kEnd) return TakeEnd(d, c);
  if (magic != Magic::kPacket) return Refuse(d, c, msg::kIllegalTrackLength);

  const int64_t packetBytes = int64_t{qel::LoadBe32(c.data + 4)} + kChunkHead;
  if (packetBytes < kPacketHead || packetBytes > VUNPDMX_MAX_PACKET_BYTES) {
    return Refuse(d, c, msg::kIllegalTrackLength);
  }
  if (c.len < packetBytes) {
    Settle(d.input, c, 0);
    // A packet cut short by the end of the stream never completes.
    return d.moreComing ? Step::kStop : EndOfInput(d, c.len);
  }
  const int32_t length = qel::LoadBe16(c.data + 10);
  if (length != packetBytes - kPacketHead) return Refuse(d, c, msg::kIllegalTrackLength);
  const uint32_t block = qel::LoadBe32(c.data + 12);
  if (block == VUN_BLOCK_HEADER && d.stage == Stage::kEndChunk && c.data[8] == 0) {
    // A phrase that filled its last sector exactly, without an end chunk: the packet
    // begins the next phrase.
    Settle(d.input, c, 0);
    return EndPhrase(d);
  }
  if (const char* fault = CheckPacket(d, c.data, length, block)) return Refuse(d, c, fault);
  DqHandle out = d.outputs[c.data[8]];
  if (DQ_LaneBytes(out, DQ_LANE_FREE) < length) {
    Settle(d.input, c, 0);  // back-pressure: the track's decoder catches up first
    return Step::kStop;
  }
  CommitPacket(d, c.data, length, block);
  Append(out, c.data + kPacketHead, length);
  d.consumed += length;
  Settle(d.input, c, static_cast<int32_t>(packetBytes));
  if (block == VUN_BLOCK_HEADER && d.stage == Stage::kBlocks) {
    // The phrase lasts as long as its longest stream: its record may not claim more.
    const VunPhrase& record = d.phrases[d.phrase];
    if (d.longest == 0 || record.samples > d.longest) {
      Fail(d, msg::kIllegalFileHeader);
      return Step::kStop;
    }
    d.lengths[d.begun % kPhraseLengths] = d.longest;
    ++d.begun;
  }
  return Step::kNext;
}

void ExecPackets(Demux& d) {
  for (int32_t i = 0; i < kChunksPerCall && d.state == VUNPDMX_STAT_PACKETS; ++i) {
    if (TakeChunk(d) == Step::kStop) return;
  }
}

void ClearHeader(Demux& d) {
  d.header = VunpDmxHeader{};
  d.consumed = 0;
  d.begun = 0;
  std::fill(std::begin(d.runs), std::end(d.runs), TrackRun{});
  d.phrase = 0;
  BeginPhrase(d);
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
  if (!qel::vok::IsHeaderMark(data)) {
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
  if (Entry d{h}) *d = Demux{};
}

void vunpdmx_SetPhraseTable(vunp_dmx* h, VunPhrase* table, int32_t capacity) {
  Entry d(h);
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
}

int32_t vunpdmx_GetPhraseCapacity(const vunp_dmx* h) {
  Entry d(h);
  return d != nullptr ? d->phraseCapacity : 0;
}

void vunpdmx_Start(vunp_dmx* h) {
  Entry d(h);
  if (d == nullptr) return;
  ClearHeader(*d);
  d->headerMode = true;
  d->state = VUNPDMX_STAT_HEADER;
}

void vunpdmx_SetFirstPhrase(vunp_dmx* h, int32_t first) {
  Entry d(h);
  if (d == nullptr) return;
  d->phrase = first;
  BeginPhrase(*d);
}

void vunpdmx_Stop(vunp_dmx* h) {
  if (Entry d{h}) d->state = VUNPDMX_STAT_IDLE;
}

void vunpdmx_SetHeaderMode(vunp_dmx* h, int32_t on) {
  if (Entry d{h}) d->headerMode = on != 0;
}

void vunpdmx_SetContinue(vunp_dmx* h, int32_t on) {
  if (Entry d{h}) d->continueFlag = on != 0;
}

int32_t vunpdmx_GetContinue(const vunp_dmx* h) {
  Entry d(h);
  return d != nullptr && d->continueFlag ? 1 : 0;
}

void vunpdmx_SetMoreComing(vunp_dmx* h, int32_t on) {
  if (Entry d{h}) d->moreComing = on != 0;
}

void vunpdmx_SetStreamBytes(vunp_dmx* h, int64_t bytes) {
  if (Entry d{h}) d->streamBytes = std::max<int64_t>(bytes, 0);
}

int32_t vunpdmx_GetStat(const vunp_dmx* h) {
  Entry d(h);
  return d != nullptr ? d->state : VUNPDMX_STAT_IDLE;
}

const VunpDmxHeader* vunpdmx_GetHeader(const vunp_dmx* h) {
  Entry d(h);
  return d != nullptr ? &d->header : nullptr;
}

const VunPhrase* vunpdmx_GetPhrases(const vunp_dmx* h) {
  Entry d(h);
  return d != nullptr ? d->phrases : nullptr;
}

int64_t vunpdmx_GetPhraseLength(const vunp_dmx* h, int64_t n) {
  Entry d(h);
  if (d == nullptr || n < 0 || n >= d->begun) return -1;
  return n < d->begun - kPhraseLengths ? 0 : d->lengths[n % kPhraseLengths];
}

int64_t vunpdmx_GetBytesConsumed(const vunp_dmx* h) {
  Entry d(h);
  return d != nullptr ? d->consumed : 0;
}

void vunpdmx_Exec(vunp_dmx* h) {
  Entry d(h);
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
