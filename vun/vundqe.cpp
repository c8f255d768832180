/*
 * Interleaves the VOK streams of several tracks into one VUN file, from input rings to an output
 * ring. VUNDQE_ExecServer advances every running handle by at most one step: the file header, then
 * for each phrase a row of header packets, its blocks, and a row of end records with padding. A
 * packet step stages its input by reference, checks the output's room for the whole step and only
 * then writes; otherwise it gives the bytes back and is tried again at a later call. Settings
 * belong before VUNDQE_Start, since the header goes out first. All handles share the staging
 * memory and stepping takes no lock, so calls must not overlap.
 */
#include "vun/vundqe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "codec/vok/vok_format.h"
#include "codec/vok/vokb.h"
#include "platform/endian.h"
#include "runtime/dquni.h"
#include "runtime/qelerr.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

namespace {

// Report uses the value as an index into kMessages, so both lists must keep the same order and
// length.
enum class Msg {
  kWrite68Length,
  kPeek68Length,
  kNoHeader,
  kNoFooter,
  kHeaderDq,
  kHeaderSamples,
  kHeaderInternal,
  kDataDq,
  kFooterLengthTrack0,
  kFooterLength18,
  kFooterInternal,
  kNoFooterRoom,
};

constexpr const char* kMessages[] = {
    "E03042400 vundqe_write68: Specified length is not correct",
    "E03042401 vundqe_peek68: Specified length is not correct",
    "E03042402 vundqe_extract_header: can't find CTRL_CODE",
    "E03042403 vundqe_extract_footer: can't find CTRL_CODE",
    "E03042404 vundqe_mux_vokhd: Failed to create DQ",
    "E03042405 vundqe_mux_vokhd: Number of samples is not same",
    "E03042407 vundqe_mux_vokhd: Internal Error",
    "E03042409 vundqe_mux_vokdata: Failed to create DQ",
    "E03042411 vundqe_mux_vokft: Footer length is not same",
    "E03042412 vundqe_mux_vokft: Footer length is not same",
    "E03042413 vundqe_mux_vokft: Internal Error",
    "E03042415 vundqe_mux_exec: can't output footer",
};

constexpr int32_t kStageWorkBytes = 64;  // four nodes: a step wraps each input ring at most once
// Stage counts its chunks against this limit and refuses one too many before passing it on.
constexpr int32_t kStageNodes = kStageWorkBytes / DQUNI_NODE_SIZE;
constexpr uint32_t kPacketMagic = 0x56554E50;    // "VUNP"
constexpr uint32_t kEndChunkMagic = 0x56554E45;  // "VUNE"

// The steps run in this order and start again with each phrase; a phrase whose header gives no
// samples goes from headers straight to footers.
enum PhraseStep : uint8_t { kStepHeaders = 0, kStepBlocks = 1, kStepFooters = 2 };

}  // namespace

// One multiplexer. A record filled with zeros is a free slot, which is how Create, Destroy and
// ClearPool reset it.
struct VunMuxHandle {
  uint8_t inUse;
  uint8_t state;
  uint8_t stopRequest;
  uint8_t phraseStep;
  // Also the current position in the file, from which the end of a phrase works out its padding.
  uint32_t bytesWritten;
  // Runs on through the whole file; a new phrase does not reset it.
  uint32_t blockNumber;
  uint32_t phraseIndex;
  // Taken from track 0's VOK header, not from the layout's phrase table.
  uint32_t phraseSamples;
  uint32_t phraseWritten;
  uint32_t totalSamples;
  uint32_t samplesWritten;
  // The inputs given at creation, and the upper limit for layout.numTracks, which may be smaller.
  int32_t numInputs;
  DqHandle inputs[VUN_MAX_TRACKS];
  DqHandle output;
  VunLayout layout;
};

namespace {

// Handles given to callers point straight into this array.
VunMuxHandle g_pool[VUNDQE_MAX_HANDLES];
std::mutex g_initMutex;
qel::StartCount g_starts{g_initMutex};

void ClearPool() { std::fill(std::begin(g_pool), std::end(g_pool), VunMuxHandle{}); }

// One callback serves all handles.
VunErrFunc g_errFunc = nullptr;
void* g_errObj = nullptr;

// Process-wide: one staging work area per track, used by one step at a time.
alignas(16) uint8_t g_stageWork[VUN_MAX_TRACKS][kStageWorkBytes];
uint8_t g_headerChunk[VUN_HEADER_BYTES];
uint8_t g_headerCopy[4096];  // a track's VOK header, for the header reader
VokbHandle g_headerReader;

void DefaultErrFunc(void*, const char* text) { QELERR_Report(text); }

// Only reports; the caller decides whether to leave the step or carry on. A step that is tried
// again at each call reports again each time.
void Report(Msg msg) {
  VunErrFunc func = g_errFunc != nullptr ? g_errFunc : DefaultErrFunc;
  func(g_errObj, kMessages[static_cast<int>(msg)]);
}

// The entry points that take a handle go through this. On null the setters do nothing and the
// getters return 0 or null.
VunMuxHandle* Check(const VunMuxHandle* h) {
  return qel::PoolRecord(h, g_pool, [](const VunMuxHandle& r) { return r.inUse != 0; });
}

bool HasRoom(DqHandle out, uint32_t bytes) {
  int32_t room = DQ_LaneBytes(out, DQ_LANE_FREE);
  // The sign is tested first, because -1 cast to unsigned would pass as 4294967295 bytes of room.
  return room >= 0 && static_cast<uint32_t>(room) >= bytes;
}

// Copies bytes into the output's free room and passes them to its data lane.
bool WriteBytes(DqHandle out, const uint8_t* src, int32_t length) {
  // The free room may come in pieces, for instance at the ring's end, so this loops until all is
  // written. A null src writes zeros, which WriteEndChunk uses for padding.
  while (length > 0) {
    DqChunk room{};
    DQ_TakeChunk(out, DQ_LANE_FREE, length, &room);
    // Pieces already passed stay in the output, so callers test HasRoom for the full length
    // beforehand.
    if (room.len <= 0 || room.data == nullptr) return false;
    if (src != nullptr) {
      std::memcpy(room.data, src, static_cast<size_t>(room.len));
      src += room.len;
    } else {
      std::memset(room.data, 0, static_cast<size_t>(room.len));
    }
    length -= room.len;
    DQ_PassChunk(out, DQ_LANE_DATA, &room);
  }
  return true;
}

// Writes count elements of size 1, 2 or 4 bytes big-endian, all or nothing.
bool vundqe_write68(DqHandle out, int32_t size, int32_t count, const uint32_t* values) {
  if (size != 1 && size != 2 && size != 4) {
    Report(Msg::kWrite68Length);
    return false;
  }
  int32_t length = size * count;
  DqChunk room{};
  DQ_TakeChunk(out, DQ_LANE_FREE, length, &room);
  // All elements have to fit into one contiguous chunk; a shorter one is put back, which leaves
  // the output unchanged.
  if (room.len < length || room.data == nullptr) {
    DQ_ReturnChunk(out, DQ_LANE_FREE, &room);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = room.data + i * size;
    if (size == 1) p[0] = static_cast<uint8_t>(values[i]);
    if (size == 2) qel::StoreBe16(p, static_cast<uint16_t>(values[i]));
    if (size == 4) qel::StoreBe32(p, values[i]);
  }
  DQ_PassChunk(out, DQ_LANE_DATA, &room);
  return true;
}

// Copies the first length bytes of the input's data lane without consuming them.
// Each piece is a separate chunk of the lane; 16 pieces cover any 16-byte peek.
static_assert(DQ_PEEK_MAX_PIECES >= 16);
bool PeekBytes(DqHandle in, uint8_t* out, int32_t length) {
  return DQ_LaneBytes(in, DQ_LANE_DATA) >= length && DQ_PeekBytes(in, DQ_LANE_DATA, out, length) == length;
}

// Reads count elements of size 1, 2 or 4 bytes big-endian from the front of the input's
// data lane without consuming them.
bool vundqe_peek68(DqHandle in, int32_t size, int32_t count, uint32_t* values) {
  if (size != 1 && size != 2 && size != 4) {
    Report(Msg::kPeek68Length);
    return false;
  }
  int32_t length = size * count;
  uint8_t bytes[16];
  // The local buffer limits a peek to 16 bytes, that is four 32-bit values.
  if (length > 16 || !PeekBytes(in, bytes, length)) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes + i * size;
    values[i] = size == 1 ? p[0] : size == 2 ? qel::LoadBe16(p) : qel::LoadBe32(p);
  }
  return true;
}

// Writes the 16 bytes in front of a packet's data. The size field counts the data and the 8 head
// bytes after itself: 40 data bytes give a size of 48 and a packet of 56. The data length is also
// stored in 16 bits, so dataBytes must stay below 65536.
bool WritePacketHead(DqHandle out, uint32_t track, uint32_t numTracks, uint32_t dataBytes, uint32_t block) {
  const uint32_t words[2] = {kPacketMagic, dataBytes + 8};
  const uint32_t counts[2] = {track, numTracks};
  const uint32_t length[1] = {dataBytes};
  const uint32_t number[1] = {block};
  return vundqe_write68(out, 4, 2, words) && vundqe_write68(out, 1, 2, counts) &&
         vundqe_write68(out, 2, 1, length) && vundqe_write68(out, 4, 1, number);
}

// One track's bytes for the current step, held by reference in a unified buffer until
// they are either written and released or given back to the input.
class Stage {
 public:
  Stage() = default;
  // A copy would destroy the same unified buffer a second time.
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  // Frees the unified buffer only. Staged bytes do not go back to the input by themselves, so each
  // way out of a step must call GiveBack or Commit first.
  ~Stage() { Close(); }

  bool Open(int32_t track, DqHandle input) {
    input_ = input;
    // The work area belongs to the track number, not to the handle, so a track may have only one
    // open stage at a time.
    uni_ = DQUNI_Create(DQUNI_MODE_STREAM, g_stageWork[track], kStageWorkBytes);
    return uni_ != nullptr;
  }

  // Moves a chunk taken from the input into the stage.
  bool Hold(DqChunk chunk) {
    if (chunk.len <= 0) return true;
    // A chunk that starts where the last one ended counts as part of the same node and needs no
    // new one.
    bool joins = nodes_ > 0 && chunk.data == lastEnd_;
    // A refused chunk still belongs to the caller, who has to return it to the input.
    if (!joins && nodes_ == kStageNodes) return false;
    DQ_PassChunk(uni_, DQ_LANE_DATA, &chunk);
    nodes_ += joins ? 0 : 1;
    lastEnd_ = chunk.data + chunk.len;
    bytes_ += chunk.len;
    return true;
  }

  // Takes exactly length bytes from the input into the stage, or nothing.
  bool TakeExact(int32_t length) {
    DqChunk first{};
    DqChunk second{};
    DQ_TakeChunk(input_, DQ_LANE_DATA, length, &first);
    // The first take stops at the ring's end, the second goes on from its start: of 40 bytes with
    // 30 left before the end, the takes give 30 and 10.
    if (first.len < length) DQ_TakeChunk(input_, DQ_LANE_DATA, length - first.len, &second);
    if (first.len + second.len < length || !Fits(first, second)) {
      // The later chunk goes back first, since a return puts bytes at the front of the lane; the
      // other way round would swap the two.
      DQ_ReturnChunk(input_, DQ_LANE_DATA, &second);
      DQ_ReturnChunk(input_, DQ_LANE_DATA, &first);
      return false;
    }
    // Fits has already counted the nodes, so neither Hold can refuse and leave half of the bytes
    // staged.
    return Hold(first) && Hold(second);
  }

  // Gives every staged byte back to the front of the input, last chunk first.
  void GiveBack() {
    // A stage whose Open failed has nothing to give back, so callers may include it in
    // GiveBackAll.
    if (uni_ == nullptr) return;
    std::array<DqChunk, kStageNodes> chunks{};
    int32_t n = 0;
    // All chunks are collected before the first one is returned, because the return has to run
    // from last to first to restore the stream's order.
    while (n < kStageNodes) {
      DQ_TakeChunk(uni_, DQ_LANE_DATA, INT32_MAX, &chunks[static_cast<size_t>(n)]);
      if (chunks[static_cast<size_t>(n)].len <= 0) break;
      ++n;
    }
    while (n > 0) DQ_ReturnChunk(input_, DQ_LANE_DATA, &chunks[static_cast<size_t>(--n)]);
    Reset();
  }

  // Copies the staged bytes into the output and releases them from the input.
  bool Commit(DqHandle out) {
    bool ok = true;
    for (;;) {
      DqChunk c{};
      DQ_TakeChunk(uni_, DQ_LANE_DATA, INT32_MAX, &c);
      if (c.len <= 0) break;
      // The write stands before ok so that it runs for every chunk, even after an earlier one
      // failed.
      ok = WriteBytes(out, c.data, c.len) && ok;
      // Only now may the input ring reuse these bytes; until here the stage merely pointed at
      // them.
      DQ_PassChunk(input_, DQ_LANE_FREE, &c);
    }
    Reset();
    return ok;
  }

  int32_t bytes() const { return bytes_; }
  // Asks the unified buffer itself, whereas bytes() is this class's own tally. The header and
  // footer steps compare it with the expected length.
  int32_t StagedBytes() const { return uni_ != nullptr ? DQ_LaneBytes(uni_, DQ_LANE_DATA) : 0; }
  DqHandle input() const { return input_; }

 private:
  // Counts the new nodes for both chunks. On an empty stage, 30 bytes at the ring's end and 10 at
  // its start need 2; if the second directly follows the first in memory, 2 - 1 = 1.
  bool Fits(const DqChunk& first, const DqChunk& second) const {
    int32_t needed = (first.len > 0 ? 1 : 0) + (second.len > 0 ? 1 : 0);
    bool firstJoins = nodes_ > 0 && first.data == lastEnd_;
    bool secondJoins = first.len > 0 && second.data == first.data + first.len;
    needed -= (firstJoins ? 1 : 0) + (secondJoins ? 1 : 0);
    return nodes_ + needed <= kStageNodes;
  }
  // Clears the tallies only; the unified buffer must already have been emptied.
  void Reset() {
    bytes_ = 0;
    nodes_ = 0;
    lastEnd_ = nullptr;
  }
  void Close() {
    if (uni_ != nullptr) DQ_Destroy(uni_);
    uni_ = nullptr;
  }

  DqHandle input_ = nullptr;
  DqHandle uni_ = nullptr;
  int32_t bytes_ = 0;
  int32_t nodes_ = 0;
  const uint8_t* lastEnd_ = nullptr;
};

using Stages = std::array<Stage, VUN_MAX_TRACKS>;

// count covers the stages reached so far: t when opening stage t failed, t + 1 when it was open
// and its take failed.
void GiveBackAll(Stages& stages, uint32_t count) {
  for (uint32_t t = 0; t < count; ++t) stages[t].GiveBack();
}

// The VOK header at the front of a track's input: its length, or 0 when it is not
// complete yet. total receives its total samples per channel, read by the VOK header
// reader.
uint32_t vundqe_extract_header(DqHandle in, uint32_t* total) {
  uint32_t head[2] = {};
  if (!vundqe_peek68(in, 2, 2, head) || head[0] != qel::vok::kHeaderCode) return 0;
  // The length field leaves out the 4 bytes of code and length: a stored 36 means a header of 40
  // bytes.
  uint32_t length = head[1] + 4;
  if (DQ_LaneBytes(in, DQ_LANE_DATA) < static_cast<int32_t>(length)) return 0;
  // Only the copy for the reader is cut to the buffer; the returned length stays whole, so a
  // longer header is still passed on complete.
  auto copied = static_cast<int32_t>(std::min<uint32_t>(length, sizeof g_headerCopy));
  if (!PeekBytes(in, g_headerCopy, copied)) return 0;
  // The reader is shared by all tracks, so what it kept from the last one must go first.
  VOKB_Reset(&g_headerReader);
  if (VOKB_DecodeHeader(&g_headerReader, g_headerCopy, copied) > 0) {
    *total = g_headerReader.totalSamples;
  } else {
    *total = qel::LoadBe32(g_headerCopy + 12);  // a header the reader cannot take whole
  }
  return length;
}

// The VOK end record at the front of a track's input: its length, or 0.
uint32_t vundqe_extract_footer(DqHandle in) {
  uint32_t head[2] = {};
  // 0 stands both for a record that has not fully arrived and for other data at the front.
  if (!vundqe_peek68(in, 2, 2, head) || head[0] != qel::vok::kEndCode) return 0;
  uint32_t length = head[1] + 4;
  return DQ_LaneBytes(in, DQ_LANE_DATA) >= static_cast<int32_t>(length) ? length : 0;
}

void WriteHeaderChunk(VunMuxHandle* h) {
  // Without room the state stays as it is, and the next call tries again.
  if (!HasRoom(h->output, VUN_HEADER_BYTES)) return;
  // The phrase table goes out before any data and is not written again, so its offsets and sizes
  // come from the lengths given to the setters, not from what is written later.
  VUN_FormatHeader(&h->layout, g_headerChunk);
  WriteBytes(h->output, g_headerChunk, VUN_HEADER_BYTES);
  h->bytesWritten += VUN_HEADER_BYTES;
  h->state = VUNDQE_STAT_PHRASES;
}

void vundqe_mux_vokhd(VunMuxHandle* h) {
  const uint32_t tracks = h->layout.numTracks;
  std::array<uint32_t, VUN_MAX_TRACKS> lengths{};
  std::array<uint32_t, VUN_MAX_TRACKS> totals{};
  // Only peeks: no input is touched until every track has its whole header.
  for (uint32_t t = 0; t < tracks; ++t) {
    lengths[t] = vundqe_extract_header(h->inputs[t], &totals[t]);
    if (lengths[t] == 0) {
      Report(Msg::kNoHeader);
      return;
    }
  }
  for (uint32_t t = 1; t < tracks; ++t) {
    // A differing total is reported but does not stop the phrase, which goes by track 0's.
    if (totals[t] != totals[0]) Report(Msg::kHeaderSamples);
  }
  Stages stages;
  uint32_t stepBytes = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    Stage& stage = stages[t];
    if (!stage.Open(static_cast<int32_t>(t), h->inputs[t])) {
      Report(Msg::kHeaderDq);
      GiveBackAll(stages, t);
      return;
    }
    if (!stage.TakeExact(static_cast<int32_t>(lengths[t])) || stage.StagedBytes() != static_cast<int32_t>(lengths[t])) {
      Report(Msg::kHeaderInternal);
      GiveBackAll(stages, t + 1);
      return;
    }
    stepBytes += VUN_PACKET_HEAD_BYTES + lengths[t];
  }
  // Checked for all tracks together, so that a row of packets is not left half written.
  if (!HasRoom(h->output, stepBytes)) {
    GiveBackAll(stages, tracks);
    return;
  }
  for (uint32_t t = 0; t < tracks; ++t) {
    if (!WritePacketHead(h->output, t, tracks, lengths[t], VUN_BLOCK_HEADER) || !stages[t].Commit(h->output)) {
      Report(Msg::kHeaderInternal);
    }
  }
  h->bytesWritten += stepBytes;
  h->phraseSamples = totals[0];
  h->phraseWritten = 0;
  // With no samples there are no blocks, and the end records are expected next.
  h->phraseStep = h->phraseSamples > 0 ? kStepBlocks : kStepFooters;
}

// Gathers up to maxGroups frame groups of one track into its stage. Stops early at the
// track's end record (a group whose first byte is 0x80 or above), which stays in the
// input. False when the next whole group is not there yet. Takes whole runs of groups at
// once; only a group split by the end of the input's ring is taken on its own.
bool GatherGroups(Stage& stage, int32_t groupBytes, uint32_t maxGroups, uint32_t* groups, bool* atEnd) {
  DqHandle in = stage.input();
  *groups = 0;
  *atEnd = false;
  while (*groups < maxGroups) {
    DqChunk run{};
    DQ_TakeChunk(in, DQ_LANE_DATA, static_cast<int32_t>(maxGroups - *groups) * groupBytes, &run);
    // The input ran dry in the middle of a block. Groups gathered so far stay in the stage for the
    // caller to give back.
    if (run.len <= 0 || run.data == nullptr) return false;
    // Counts the whole groups in this contiguous run: with 36-byte groups and a run of 100 bytes,
    // whole is 2, used is 72 and 28 bytes are left over.
    int32_t whole = 0;
    while ((whole + 1) * groupBytes <= run.len && !qel::vok::IsRecordStart(run.data[whole * groupBytes])) ++whole;
    const int32_t used = whole * groupBytes;
    const bool endRecord = used < run.len && qel::vok::IsRecordStart(run.data[used]);
    DqChunk rest{run.data + used, run.len - used};
    // The leftover goes back before anything else is taken, so the next take starts at a group's
    // first byte.
    DQ_ReturnChunk(in, DQ_LANE_DATA, &rest);
    if (!stage.Hold(DqChunk{run.data, used})) {
      // The rest is already back in the input, so returning this part now puts it in front again,
      // in the right order.
      DqChunk back{run.data, used};
      DQ_ReturnChunk(in, DQ_LANE_DATA, &back);
      return false;
    }
    *groups += static_cast<uint32_t>(whole);
    if (endRecord) {
      *atEnd = true;
      return true;
    }
    if (rest.len > 0 && *groups < maxGroups) {
      // A group cut by the ring's end, or not complete yet.
      if (!stage.TakeExact(groupBytes)) return false;
      ++*groups;
    }
  }
  return true;
}

void vundqe_mux_vokdata(VunMuxHandle* h) {
  const uint32_t tracks = h->layout.numTracks;
  Stages stages;
  std::array<uint32_t, VUN_MAX_TRACKS> groups{};
  bool track0AtEnd = false;
  uint32_t stepBytes = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    const VunTrack& track = h->layout.tracks[t];
    Stage& stage = stages[t];
    if (!stage.Open(static_cast<int32_t>(t), h->inputs[t])) {
      Report(Msg::kDataDq);
      GiveBackAll(stages, t);
      return;
    }
    bool atEnd = false;
    int32_t groupBytes = track.channels * VUN_FRAME_BYTES;
    // The channel count sets the group size, so it must match the track's VOK stream, or groups
    // would be cut at the wrong places.
    if (!GatherGroups(stage, groupBytes, track.blockSamples / VUN_SAMPLES_PER_FRAME, &groups[t], &atEnd)) {
      GiveBackAll(stages, t + 1);  // the block is tried again whole at the next call
      return;
    }
    // Track 0 alone decides when the phrase's blocks are over.
    if (t == 0) track0AtEnd = atEnd;
    // A track already at its end record stages 0 bytes but still gets a packet head, so each block
    // has one packet for every track.
    stepBytes += VUN_PACKET_HEAD_BYTES + static_cast<uint32_t>(stage.bytes());
  }
  if (!HasRoom(h->output, stepBytes)) {
    GiveBackAll(stages, tracks);
    return;
  }
  for (uint32_t t = 0; t < tracks; ++t) {
    WritePacketHead(h->output, t, tracks, static_cast<uint32_t>(stages[t].bytes()), h->blockNumber);
    stages[t].Commit(h->output);
  }
  h->bytesWritten += stepBytes;
  // All packets of a block share one number, so it advances once for the whole row.
  h->blockNumber += 1;
  // Counted in whole groups of track 0: at 32 samples a group, a phrase of 100 samples takes 4
  // groups and counts as 128. The sum in samplesWritten can therefore pass totalSamples.
  uint32_t samples = VUN_SAMPLES_PER_FRAME * groups[0];
  h->phraseWritten += samples;
  h->samplesWritten += samples;
  // A track 0 that reached its end record early would otherwise stall the phrase.
  if (h->phraseWritten >= h->phraseSamples || track0AtEnd) h->phraseStep = kStepFooters;
}

bool WriteEndChunk(DqHandle out, uint32_t zeroBytes) {
  // The size field counts the two zero words of the head as well: 100 zero bytes give a size of
  // 108 and a chunk of 116 bytes.
  const uint32_t words[4] = {kEndChunkMagic, zeroBytes + 8, 0, 0};
  return vundqe_write68(out, 4, 4, words) && WriteBytes(out, nullptr, static_cast<int32_t>(zeroBytes));
}

void vundqe_mux_vokft(VunMuxHandle* h) {
  const uint32_t tracks = h->layout.numTracks;
  std::array<uint32_t, VUN_MAX_TRACKS> lengths{};
  for (uint32_t t = 0; t < tracks; ++t) {
    lengths[t] = vundqe_extract_footer(h->inputs[t]);
    if (lengths[t] == 0) {
      Report(Msg::kNoFooter);
      return;
    }
  }
  // Unequal or unusual lengths are only reported; the records are still copied at their own
  // lengths.
  for (uint32_t t = 0; t < tracks; ++t) {
    if (lengths[t] != lengths[0]) Report(Msg::kFooterLengthTrack0);
    if (lengths[t] != VUN_VOK_FOOTER_BYTES) Report(Msg::kFooterLength18);
  }
  Stages stages;
  uint32_t packetBytes = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    Stage& stage = stages[t];
    if (!stage.Open(static_cast<int32_t>(t), h->inputs[t]) || !stage.TakeExact(static_cast<int32_t>(lengths[t])) ||
        stage.StagedBytes() != static_cast<int32_t>(lengths[t])) {
      Report(Msg::kFooterInternal);
      GiveBackAll(stages, t + 1);
      return;
    }
    packetBytes += VUN_PACKET_HEAD_BYTES + lengths[t];
  }
  uint32_t contentEnd = h->bytesWritten + packetBytes;
  // The aligned end must leave space for the end chunk's head, or the subtraction for
  // WriteEndChunk would wrap. With packets ending at 5000 and phraseEnd at 6144, 6144 - 5000 - 16
  // = 1128 zero bytes follow the head.
  uint32_t phraseEnd = VUN_PadEnd(contentEnd, h->layout.align);
  // The padding counts too, so the output needs free room for the packets and the whole end chunk
  // at once.
  if (!HasRoom(h->output, phraseEnd - h->bytesWritten)) {
    Report(Msg::kNoFooterRoom);
    GiveBackAll(stages, tracks);
    return;
  }
  for (uint32_t t = 0; t < tracks; ++t) {
    if (!WritePacketHead(h->output, t, tracks, lengths[t], VUN_BLOCK_FOOTER) || !stages[t].Commit(h->output)) {
      Report(Msg::kFooterInternal);
    }
  }
  if (!WriteEndChunk(h->output, phraseEnd - contentEnd - VUN_END_CHUNK_HEAD_BYTES)) Report(Msg::kNoFooterRoom);
  // Set to the aligned end, where the next phrase starts and where the layout's table expects it.
  h->bytesWritten = phraseEnd;
  h->phraseStep = kStepHeaders;
  h->phraseIndex += 1;
  if (h->phraseIndex >= h->layout.numPhrases) h->state = VUNDQE_STAT_FINISHED;
}

void vundqe_mux_exec(VunMuxHandle* h) {
  // A stop ends the file after the last complete step; no end records or end chunk are added for
  // the open phrase.
  if (h->stopRequest) {
    h->state = VUNDQE_STAT_FINISHED;
    return;
  }
  switch (h->phraseStep) {
    case kStepHeaders: vundqe_mux_vokhd(h); break;
    case kStepBlocks: vundqe_mux_vokdata(h); break;
    default: vundqe_mux_vokft(h); break;
  }
}

// Run by each setter that changes the layout, so that VUNDQE_GetLayout and the header always see
// derived values that match the settings.
void Recompute(VunMuxHandle* h) { VUN_ComputeLayout(&h->layout); }

}  // namespace

extern "C" {

void VUNDQE_Init(void) {
  g_starts.Start([] {
    ClearPool();
    g_errFunc = DefaultErrFunc;
    g_errObj = nullptr;
  });
  // The stages are unified buffers, so that library has to be up before the first step.
  DQUNI_Init();
}

void VUNDQE_Finish(void) {
  if (g_starts.Finish(ClearPool)) DQUNI_Finish();
}

void VUNDQE_SetErrCallback(VunErrFunc func, void* obj) {
  // Null brings back the default, which hands the text to QELERR_Report.
  g_errFunc = func != nullptr ? func : DefaultErrFunc;
  g_errObj = obj;
}

// Takes the first free slot, or returns null when none is left. The handle array is copied, but
// the rings stay the caller's: they must outlive the multiplexer, and Destroy leaves them alone.
VunMuxHandle* VUNDQE_Create(int32_t numInputs, const DqHandle* inputs, DqHandle output) {
  if (numInputs < 1 || numInputs > VUN_MAX_TRACKS || inputs == nullptr || output == nullptr) return nullptr;
  for (VunMuxHandle& h : g_pool) {
    if (h.inUse) continue;
    h = VunMuxHandle{};
    h.numInputs = numInputs;
    std::copy(inputs, inputs + numInputs, h.inputs);
    h.output = output;
    VUN_DefaultLayout(&h.layout);
    h.state = VUNDQE_STAT_CREATED;
    h.inUse = 1;
    return &h;
  }
  return nullptr;
}

void VUNDQE_Destroy(VunMuxHandle* h) {
  VunMuxHandle* rec = Check(h);
  if (rec != nullptr) *rec = VunMuxHandle{};
}

void VUNDQE_SetTrackRate(VunMuxHandle* h, int32_t track, uint32_t rate) {
  VunMuxHandle* rec = Check(h);
  if (rec == nullptr || track < 0 || track >= rec->numInputs) return;
  rec->layout.tracks[track].rate = rate;
  Recompute(rec);
}

void VUNDQE_SetTrackChannels(VunMuxHandle* h, int32_t track, int32_t channels) {
  VunMuxHandle* rec = Check(h);
  if (rec == nullptr || track < 0 || track >= rec->numInputs || channels < 1 || channels > 2) return;
  rec->layout.tracks[track].channels = static_cast<uint8_t>(channels);
  Recompute(rec);
}

void VUNDQE_SetNumTracks(VunMuxHandle* h, int32_t numTracks) {
  VunMuxHandle* rec = Check(h);
  // Limited by the inputs given at creation, so that no step reads an input handle that was not
  // supplied.
  if (rec == nullptr || numTracks < 1 || numTracks > rec->numInputs) return;
  rec->layout.numTracks = static_cast<uint8_t>(numTracks);
  Recompute(rec);
}

void VUNDQE_SetNumPhrases(VunMuxHandle* h, int32_t numPhrases) {
  VunMuxHandle* rec = Check(h);
  if (rec == nullptr || numPhrases < 0 || numPhrases > VUN_MAX_PHRASES) return;
  rec->layout.numPhrases = static_cast<uint32_t>(numPhrases);
  Recompute(rec);
}

void VUNDQE_SetPhrase(VunMuxHandle* h, int32_t phrase, uint32_t samples, uint32_t rate) {
  VunMuxHandle* rec = Check(h);
  // Checked against the table's size and not the current phrase count, so phrases may be filled in
  // before VUNDQE_SetNumPhrases, as the test rig does.
  if (rec == nullptr || phrase < 0 || phrase >= VUN_MAX_PHRASES) return;
  rec->layout.phrases[phrase].samples = samples;
  rec->layout.phrases[phrase].rate = rate;
  Recompute(rec);
}

void VUNDQE_SetNumSongs(VunMuxHandle* h, int32_t numSongs) {
  VunMuxHandle* rec = Check(h);
  if (rec == nullptr || numSongs < 0 || numSongs > VUN_MAX_SONGS) return;
  rec->layout.numSongs = static_cast<uint32_t>(numSongs);
  Recompute(rec);
}

// Resets the progress, so a finished handle can be started again with its layout kept. The
// per-phrase counters are left out because the header step sets them.
void VUNDQE_Start(VunMuxHandle* h) {
  VunMuxHandle* rec = Check(h);
  if (rec == nullptr) return;
  rec->bytesWritten = 0;
  rec->blockNumber = 0;
  rec->phraseIndex = 0;
  rec->stopRequest = 0;
  rec->phraseStep = kStepHeaders;
  rec->samplesWritten = 0;
  rec->totalSamples = 0;
  // The sum of the lengths given to VUNDQE_SetPhrase, taken once here; later changes do not reach
  // it.
  for (uint32_t p = 0; p < rec->layout.numPhrases; ++p) rec->totalSamples += rec->layout.phrases[p].samples;
  rec->state = VUNDQE_STAT_STARTED;
}

void VUNDQE_Stop(VunMuxHandle* h) {
  VunMuxHandle* rec = Check(h);
  // Only sets a flag, which a later VUNDQE_ExecServer acts on. A handle that has just started
  // still writes its file header first.
  if (rec != nullptr) rec->stopRequest = 1;
}

int32_t VUNDQE_GetStat(const VunMuxHandle* h) {
  const VunMuxHandle* rec = Check(h);
  return rec != nullptr ? rec->state : 0;
}

// Has to be called repeatedly, with inputs fed and the output drained in between. One phrase of 3
// blocks takes 1 + 1 + 3 + 1 = 6 calls that find enough data and room.
void VUNDQE_ExecServer(void) {
  for (VunMuxHandle& h : g_pool) {
    if (!h.inUse) continue;
    if (h.state == VUNDQE_STAT_STARTED) {
      WriteHeaderChunk(&h);
    } else if (h.state == VUNDQE_STAT_PHRASES) {
      vundqe_mux_exec(&h);
    }
  }
}

const VunLayout* VUNDQE_GetLayout(const VunMuxHandle* h) {
  const VunMuxHandle* rec = Check(h);
  // Points into the handle's own record: later setters change what it shows, and Destroy clears
  // it.
  return rec != nullptr ? &rec->layout : nullptr;
}

// Includes the file header and the padding, so at the end of a completed run it is the size of the
// file.
uint32_t VUNDQE_GetBytesWritten(const VunMuxHandle* h) {
  const VunMuxHandle* rec = Check(h);
  return rec != nullptr ? rec->bytesWritten : 0;
}

uint32_t VUNDQE_GetSamplesWritten(const VunMuxHandle* h) {
  const VunMuxHandle* rec = Check(h);
  return rec != nullptr ? rec->samplesWritten : 0;
}

uint32_t VUNDQE_GetTotalSamples(const VunMuxHandle* h) {
  const VunMuxHandle* rec = Check(h);
  return rec != nullptr ? rec->totalSamples : 0;
}

}  // extern "C"
