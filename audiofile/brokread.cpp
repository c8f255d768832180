// The reading side of BROK: header check, the RIFF and AIFF chunk walks, validation and
// the frame readers. Every size, count and offset taken from the file is checked against
// the bytes actually there before it is used.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "audiofile/brokimpl.h"
#include "audiofile/brokmsg.h"
#include "platform/endian.h"
#include "runtime/qelerr.h"

namespace qel::brok {
namespace {

namespace msg = qel::brokmsg;

// Both rate limits are accepted values: 10 Hz and 384000 Hz pass, 9 and 384001 are refused by
// FirstFailure.
constexpr int32_t kMinRate = 10;
constexpr int32_t kMaxRate = 384000;
// Integer samples above 32 bits are refused, so Widen meets one to four bytes per sample.
constexpr int32_t kMaxBits = 32;
constexpr int32_t kMaxFloatBits = 64;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// An extensible fmt body: the base 16 bytes, then extension size, valid bits, channel
// mask and the subformat GUID, whose first two bytes are the real tag.
constexpr uint32_t kExtensibleFmtBytes = 40;
// Six 32-bit fields make up one cue point, and likewise one sampler loop. ReadCue and ReadSmpl
// multiply these sizes by the stored count before they read any record.
constexpr int64_t kCuePointBytes = 24;
constexpr int64_t kSamplerLoopBytes = 24;

void Report(const char* text) { QELERR_Report(text); }

// Reads exactly `bytes` at `pos`, all of them below `limit`.
bool ReadAt(BrokObject* h, int64_t pos, void* buffer, int32_t bytes, int64_t limit) {
  // The limit is tested before the stream is touched. A seek that lands elsewhere or a short read
  // also counts as failure, so on success the buffer holds all the bytes asked for.
  if (pos < 0 || pos + bytes > limit) return false;
  if (GLIM_Seek(h->stream, pos, GLIM_SEEK_SET) != pos) return false;
  return GLIM_Read(h->stream, buffer, bytes) == bytes;
}

// The handle's byteOrder must be set before this or Load32 is called. CheckHeader does that from
// the container identifier, ahead of reading the size field.
uint16_t Load16(const BrokObject* h, const uint8_t* p) {
  return h->byteOrder == kBigEndian ? LoadBe16(p) : LoadLe16(p);
}
uint32_t Load32(const BrokObject* h, const uint8_t* p) {
  return h->byteOrder == kBigEndian ? LoadBe32(p) : LoadLe32(p);
}

bool SameId(const uint8_t* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

// A chunk identifier is four bytes of printable ASCII.
bool PrintableId(const uint8_t* id) {
  // The upper bound leaves out 127 (DEL), and the lower one leaves out zero bytes. ChainEnd
  // therefore stops when it meets zero padding.
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 32 || id[i] >= 127) return false;
  }
  return true;
}

// Sequential reads inside one chunk body; never past the body or the file.
class BodyCursor {
 public:
  // The end is the smaller of the body's end and fileSize, so a chunk that claims more than the
  // file holds cannot move the cursor past the file. A refused read or skip leaves pos_ where it
  // was.
  BodyCursor(BrokObject* h, int64_t bodyPos, uint32_t size)
      : h_(h), pos_(bodyPos), end_(bodyPos + size < h->fileSize ? bodyPos + size : h->fileSize) {}
  bool Bytes(uint8_t* out, int32_t n) {
    if (!ReadAt(h_, pos_, out, n, end_)) return false;
    pos_ += n;
    return true;
  }
  bool Skip(int64_t n) {
    if (pos_ + n > end_) return false;
    pos_ += n;
    return true;
  }
  bool U16(uint16_t* v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    *v = Load16(h_, b);
    return true;
  }
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *v = Load32(h_, b);
    return true;
  }

 private:
  BrokObject* h_;
  int64_t pos_;
  int64_t end_;
};

// An AIFF sample rate as an integer. NaN and negative values give -1 and values beyond
// 31 bits the largest int32, so validation refuses them with its own messages instead of
// converting garbage.
int32_t ExtendedToRate(const uint8_t* b) {
  // The minimum is taken in 64 bits before the cast, so a huge rate becomes INT32_MAX, which is
  // above kMaxRate and fails the range check.
  return static_cast<int32_t>(std::min<int64_t>(LoadBeExtendedWhole(b), INT32_MAX));
}

// ---- chunk readers -------------------------------------------------------------------

using BodyReader = bool (*)(BrokObject* h, int64_t bodyPos, uint32_t size);

// One row of a dialect's chunk table. ReadChunk uses getMsg when the identifier cannot be read,
// confirmMsg when it differs from id, and sizeMsg both when the size field cannot be read and when
// its value is out of bounds.
struct ChunkKind {
  char id[5];
  // The smallest body accepted. A smaller one is refused before the body reader is called.
  uint32_t minSize;
  const char* getMsg;
  const char* confirmMsg;
  const char* sizeMsg;
  BodyReader body;  // null: skipped
};

// Fills the format fields that ReadData, Validate and KnownSampleCoding use later. The fields are
// stored before the two consistency checks, but a failed check ends the walk and the open with it.
bool ReadFmt(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  uint16_t tag, channels, blockSize, bits;
  uint32_t rate, byteRate;
  if (!c.U16(&tag) || !c.U16(&channels) || !c.U32(&rate) || !c.U32(&byteRate) ||
      !c.U16(&blockSize) || !c.U16(&bits)) {
    Report(msg::kFmtSize);
    return false;
  }
  h->formatTag = tag;
  // The base fields end at offset 16, and skipping 8 bytes (extension size 2, valid bits 2, mask
  // 4) reaches the subformat at 24. An extensible body under 40 bytes keeps the tag 0xFFFE, which
  // KnownSampleCoding then refuses.
  if (tag == kTagExtensible && size >= kExtensibleFmtBytes) {
    uint16_t subformat;
    if (!c.Skip(8) || !c.U16(&subformat)) {
      Report(msg::kFmtSize);
      return false;
    }
    h->formatTag = subformat;
  }
  h->floatSamples = h->formatTag == kTagFloat;
  h->channels = channels;
  h->sampleRate = static_cast<int32_t>(rate);  // above 2^31 reads as negative: refused
  h->blockSize = blockSize;
  h->bitsPerSample = bits;
  // The product is formed in 64 bits so that a large rate cannot wrap around and match by chance.
  // For 44100 Hz with 4-byte frames the stored value must be 176400.
  if (uint64_t{byteRate} != uint64_t{rate} * blockSize) {
    Report(msg::kByteRate);
    return false;
  }
  // 9..15-bit samples sit in 16-bit words (and likewise up the scale), so the relation
  // uses whole bytes per sample.
  if (uint32_t{blockSize} != uint32_t{channels} * ((uint32_t{bits} + 7) / 8)) {
    Report(msg::kBlockRelation);
    return false;
  }
  return true;
}

bool ReadData(BrokObject* h, int64_t bodyPos, uint32_t size) {
  // The frame count is a division by blockSize, so a fmt chunk has to come before the data chunk.
  if (h->blockSize == 0) {
    Report(msg::kUnknownBlockSize);
    return false;
  }
  // Only the place and the claimed length are recorded here. DecodeHeader later cuts the length
  // down to the bytes the file really has.
  h->firstSampleByte = bodyPos;
  h->dataBytes = size;
  // A count beyond 2^31 reads as negative and is refused by validation.
  h->numSamples = static_cast<int32_t>(size / static_cast<uint32_t>(h->blockSize));
  return true;
}

bool ReadCue(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  uint32_t count;
  // The body must have room for every point it claims: two points need 4 + 2 * 24 = 52 bytes. The
  // 64-bit sum keeps a huge count from wrapping to a small size.
  if (!c.U32(&count) || 4 + int64_t{count} * kCuePointBytes > int64_t{size}) {
    Report(msg::kCueSize);
    return false;
  }
  h->markerCount = 0;
  // Points beyond BROK_MAX_MARKERS are dropped without an error. Leaving them unread does no harm,
  // because WalkChunks moves on by the chunk size and not by the cursor.
  const uint32_t kept = count < BROK_MAX_MARKERS ? count : BROK_MAX_MARKERS;
  for (uint32_t i = 0; i < kept; ++i) {
    uint32_t id, position, chunkId, chunkStart, blockStart, sampleOffset;
    if (!c.U32(&id) || !c.U32(&position)) {
      Report(msg::kCueSize);
      return false;
    }
    if (!c.U32(&chunkId)) {
      Report(msg::kCueChunkName);
      return false;
    }
    if (!c.U32(&chunkStart) || !c.U32(&blockStart) || !c.U32(&sampleOffset)) {
      Report(msg::kCueSize);
      return false;
    }
    // The count rises only after all six fields were read, so it covers complete markers only.
    Marker& m = h->markers[static_cast<size_t>(h->markerCount++)];
    m.id = static_cast<int32_t>(id);
    m.position = sampleOffset != position ? sampleOffset : position;
  }
  return true;
}

bool ReadSmpl(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  uint32_t count, samplerData;
  // Seven 32-bit fields are passed over, which puts the loop count at offset 28, the sampler data
  // size at 32 and the first loop at 36. That is also the minimum size in kRiffKinds.
  if (!c.Skip(7 * 4) || !c.U32(&count) || !c.U32(&samplerData) ||
      36 + int64_t{count} * kSamplerLoopBytes > int64_t{size}) {
    Report(msg::kSmplSize);
    return false;
  }
  h->loopCount = 0;
  const uint32_t kept = count < BROK_MAX_MARKERS ? count : BROK_MAX_MARKERS;
  for (uint32_t i = 0; i < kept; ++i) {
    uint32_t id, type, start, end, fraction, playCount;
    if (!c.U32(&id) || !c.U32(&type) || !c.U32(&start) || !c.U32(&end) || !c.U32(&fraction) ||
        !c.U32(&playCount)) {
      Report(msg::kSmplSize);
      return false;
    }
    Loop& loop = h->loops[static_cast<size_t>(h->loopCount++)];
    loop.start = start;
    // The stored end becomes exclusive: a loop over samples 0 to 99 is kept as start 0, end 100.
    // Widening first keeps 0xFFFFFFFF + 1 from wrapping to 0.
    loop.end = int64_t{end} + 1;  // the file stores the last sample of the loop
  }
  return true;
}

// The four fields take 2 + 4 + 2 + 10 = 18 bytes, the minimum size in kAiffKinds. No block size is
// stored in this chunk; DecodeHeader works it out after validation.
bool ReadComm(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  uint16_t channels, bits;
  uint32_t frames;
  uint8_t rate[10];
  if (!c.U16(&channels) || !c.U32(&frames) || !c.U16(&bits) || !c.Bytes(rate, 10)) {
    Report(msg::kCommSize);
    return false;
  }
  // The 16-bit fields are taken as signed, so 0x8000 and above turn negative and Validate refuses
  // them. A frame count above 2^31 - 1 is caught in the same way.
  h->channels = static_cast<int16_t>(channels);
  h->numSamples = static_cast<int32_t>(frames);
  h->bitsPerSample = static_cast<int16_t>(bits);
  h->sampleRate = ExtendedToRate(rate);
  return true;
}

bool ReadMark(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  uint16_t count;
  if (!c.U16(&count)) {
    Report(msg::kMarkSize);
    return false;
  }
  h->markerCount = 0;
  // Marker records vary in length, so the size cannot be checked up front as in ReadCue. Each read
  // is checked instead, and a list cut short fails the open.
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t id;
    uint32_t position;
    if (!c.U16(&id) || !c.U32(&position)) {
      Report(msg::kMarkSize);
      return false;
    }
    // The name: a length byte and the text, padded to an even total.
    uint8_t length;
    // A 3-character name takes 1 + 3 = 4 bytes and needs no pad, so 3 bytes are skipped. A
    // 4-character name takes 5, so its pad byte is skipped too, 5 in all. Missing the pad would
    // put every later marker one byte off.
    if (!c.Bytes(&length, 1) || !c.Skip(length + ((length + 1) & 1))) {
      Report(msg::kMarkName);
      return false;
    }
    // Markers past the limit are still parsed, so a broken entry there is an error too, but they
    // are not stored.
    if (h->markerCount < BROK_MAX_MARKERS) {
      Marker& m = h->markers[static_cast<size_t>(h->markerCount++)];
      m.id = static_cast<int16_t>(id);
      m.position = position;
    }
  }
  return true;
}

bool ReadAiffInst(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  c.Skip(8);
  // A short chunk simply has no loops.
  for (InstLoop& loop : h->instLoops) {
    uint16_t mode, begin, end;
    // Each loop is stored only when all three of its fields were read; the remaining entries keep
    // the values they had.
    if (!c.U16(&mode) || !c.U16(&begin) || !c.U16(&end)) break;
    loop.playMode = static_cast<int16_t>(mode);
    loop.beginMarker = static_cast<int16_t>(begin);
    loop.endMarker = static_cast<int16_t>(end);
  }
  return true;
}

bool ReadSsnd(BrokObject* h, int64_t bodyPos, uint32_t size) {
  BodyCursor c(h, bodyPos, size);
  uint32_t offset, blockAlign;
  if (!c.U32(&offset) || !c.U32(&blockAlign)) {
    Report(msg::kSsndSize);
    return false;
  }
  // The samples start after the two 32-bit fields and the stored offset. With a chunk size of 1008
  // and offset 0, 1000 data bytes remain.
  h->firstSampleByte = bodyPos + 8 + offset;
  const int64_t bytes = int64_t{size} - 8 - offset;
  // An offset larger than the body gives a negative length, which is held at 0. DecodeHeader then
  // finds no frames there.
  h->dataBytes = bytes > 0 ? bytes : 0;
  return true;
}

// FindKind compares identifiers one by one, so the order of rows does not decide a match as long
// as identifiers stay unique. Rows without a body reader still have their size checked.
constexpr ChunkKind kRiffKinds[] = {
    {"PAD ", 0, msg::kPadGet, msg::kPadConfirm, msg::kPadSize, nullptr},
    {"fmt ", 16, msg::kFmtGet, msg::kFmtConfirm, msg::kFmtSize, &ReadFmt},
    {"fact", 4, msg::kFactGet, msg::kFactConfirm, msg::kFactSize, nullptr},
    {"cue ", 4, msg::kCueGet, msg::kCueConfirm, msg::kCueSize, &ReadCue},
    {"plst", 4, msg::kPlstGet, msg::kPlstConfirm, msg::kPlstSize, nullptr},
    {"adtl", 0, msg::kAdtlGet, msg::kAdtlConfirm, msg::kAdtlSize, nullptr},
    {"smpl", 36, msg::kSmplGet, msg::kSmplConfirm, msg::kSmplSize, &ReadSmpl},
    {"tlst", 4, msg::kTlstGet, msg::kTlstConfirm, msg::kTlstSize, nullptr},
    {"inst", 7, msg::kInstGet, msg::kInstConfirm, msg::kInstSize, nullptr},
    {"labl", 4, msg::kLablGet, msg::kLablConfirm, msg::kLablSize, nullptr},
    {"note", 4, msg::kNoteGet, msg::kNoteConfirm, msg::kNoteSize, nullptr},
    {"ltxt", 20, msg::kLtxtGet, msg::kLtxtConfirm, msg::kLtxtSize, nullptr},
    {"file", 8, msg::kFileGet, msg::kFileConfirm, msg::kFileSize, nullptr},
    {"data", 0, msg::kDataGet, msg::kDataConfirm, msg::kDataSize, &ReadData},
};

constexpr ChunkKind kAiffKinds[] = {
    {"FVER", 4, msg::kFverGet, msg::kFverConfirm, msg::kFverSize, nullptr},
    {"COMM", 18, msg::kCommGet, msg::kCommConfirm, msg::kCommSize, &ReadComm},
    {"MARK", 2, msg::kMarkGet, msg::kMarkConfirm, msg::kMarkSize, &ReadMark},
    {"INST", 8, msg::kAifInstGet, msg::kAifInstConfirm, msg::kAifInstSize, &ReadAiffInst},
    {"MIDI", 0, msg::kMidiGet, msg::kMidiConfirm, msg::kMidiSize, nullptr},
    {"AESD", 24, msg::kAesdGet, msg::kAesdConfirm, msg::kAesdSize, nullptr},
    {"APPL", 4, msg::kApplGet, msg::kApplConfirm, msg::kApplSize, nullptr},
    {"COMT", 0, msg::kComtGet, msg::kComtConfirm, msg::kComtSize, nullptr},
    {"NAME", 0, msg::kNameGet, msg::kNameConfirm, msg::kNameSize, nullptr},
    {"AUTH", 0, msg::kAuthGet, msg::kAuthConfirm, msg::kAuthSize, nullptr},
    {"(c) ", 0, msg::kCopyGet, msg::kCopyConfirm, msg::kCopySize, nullptr},
    {"ANNO", 0, msg::kAnnoGet, msg::kAnnoConfirm, msg::kAnnoSize, nullptr},
    {"SSND", 8, msg::kSsndGet, msg::kSsndConfirm, msg::kSsndSize, &ReadSsnd},
};

// What differs between the two walks.
struct Dialect {
  const char* containerId;  // "RIFF" / "FORM"
  const char* formType;     // "WAVE" / "AIFF"
  int format;
  const ChunkKind* kinds;
  size_t kindCount;
  const char* chunkNameMsg;
  const char* containerGetMsg;
  const char* containerConfirmMsg;
  const char* formGetMsg;
  const char* formConfirmMsg;
  // Used for the size field of a chunk that FindKind does not know.
  const char* unknownSizeMsg;
};

constexpr Dialect kRiff = {"RIFF",        "WAVE",          kFormatWave,       kRiffKinds,
                           std::size(kRiffKinds), msg::kRiffChunkName, msg::kRiffGet,
                           msg::kRiffConfirm, msg::kWaveGet, msg::kWaveConfirm,
                           msg::kRiffUnknownSize};
constexpr Dialect kAiff = {"FORM",        "AIFF",          kFormatAiff,       kAiffKinds,
                           std::size(kAiffKinds), msg::kAifChunkName, msg::kFormGet,
                           msg::kFormConfirm, msg::kAiffGet, msg::kAiffConfirm,
                           msg::kAifUnknownSize};

// The container chunk: the form type decides the format. Always 12 bytes.
bool ReadContainerChunk(BrokObject* h, int64_t pos, const Dialect& d) {
  uint8_t id[4];
  if (!ReadAt(h, pos, id, 4, h->fileSize)) {
    Report(d.containerGetMsg);
    return false;
  }
  if (!SameId(id, d.containerId)) {
    Report(d.containerConfirmMsg);
    return false;
  }
  uint8_t form[4];
  // The size field at pos + 4 is passed over, since CheckHeader has already read it and settled
  // fileSize.
  if (!ReadAt(h, pos + 8, form, 4, h->fileSize)) {
    Report(d.formGetMsg);
    return false;
  }
  if (!SameId(form, d.formType)) {
    Report(d.formConfirmMsg);
    return false;
  }
  h->format = d.format;
  return true;
}

// Any other chunk: identifier, size within the file, body. Returns the chunk's size.
bool ReadChunk(BrokObject* h, int64_t pos, const ChunkKind* kind, const Dialect& d,
               uint32_t* size) {
  // The identifier is read again and compared with the table row, so a read that fails or returns
  // other bytes stops the walk. For an unknown chunk there is nothing to compare and only the size
  // is checked.
  if (kind != nullptr) {
    uint8_t id[4];
    if (!ReadAt(h, pos, id, 4, h->fileSize)) {
      Report(kind->getMsg);
      return false;
    }
    if (!SameId(id, kind->id)) {
      Report(kind->confirmMsg);
      return false;
    }
  }
  const char* sizeMsg = kind != nullptr ? kind->sizeMsg : d.unknownSizeMsg;
  uint8_t sizeBytes[4];
  if (!ReadAt(h, pos + 4, sizeBytes, 4, h->fileSize)) {
    Report(sizeMsg);
    return false;
  }
  *size = Load32(h, sizeBytes);
  const uint32_t minSize = kind != nullptr ? kind->minSize : 0;
  if (*size < minSize || pos + int64_t{*size} > h->fileSize) {
    Report(sizeMsg);
    return false;
  }
  // Unknown chunks and rows without a reader succeed here, and the walk steps over their bodies.
  // The body starts 8 bytes in, after identifier and size.
  return kind == nullptr || kind->body == nullptr || kind->body(h, pos + 8, *size);
}

const ChunkKind* FindKind(const Dialect& d, const uint8_t* id) {
  for (size_t i = 0; i < d.kindCount; ++i) {
    if (SameId(id, d.kinds[i].id)) return &d.kinds[i];
  }
  return nullptr;  // unknown, "LIST" and lowercase "pad " among them
}

// Visits the chunks from offset 0 and lets the body readers fill the handle. Each round moves on
// by at least 8 bytes, so even a run of empty chunks comes to an end. The first chunk that fails
// ends the walk.
bool WalkChunks(BrokObject* h, const Dialect& d) {
  int64_t pos = 0;
  // More than 8 bytes must remain for another round. With fileSize 1044, a walk standing at 1036
  // stops there without an error.
  while (pos + 8 < h->fileSize) {
    if ((pos & 1) != 0) ++pos;  // the pad byte after an odd-sized chunk
    uint8_t id[4];
    if (!ReadAt(h, pos, id, 4, h->fileSize)) {
      Report(d.chunkNameMsg);
      return false;
    }
    h->chunkPosition = pos;
    if (SameId(id, d.containerId)) {
      if (!ReadContainerChunk(h, pos, d)) return false;
      // The container is entered, not stepped over: its own size covers the whole file, so moving
      // by that size would miss every chunk inside.
      pos += 12;
      continue;
    }
    uint32_t size = 0;
    if (!ReadChunk(h, pos, FindKind(d, id), d, &size)) return false;
    pos += int64_t{size} + 8;
  }
  return true;
}

// ---- validation ----------------------------------------------------------------------

struct Checks {
  int container;
  int byteOrder;
  int format;
  const char* noContainer;
  const char* endian;
  const char* notFormat;
  const char* rate;
  const char* rateRange;
  const char* channels;
  const char* bits;
  const char* bitsRange;
  const char* samples;
};

constexpr Checks kWaveChecks = {kContainerRiff, kLittleEndian,     kFormatWave,
                                msg::kNoRiff,   msg::kWavEndian,   msg::kNotWave,
                                msg::kWavRate,  msg::kWavRateRange, msg::kWavChannels,
                                msg::kWavBits,  msg::kWavBitsRange, msg::kWavSamples};
constexpr Checks kAiffChecks = {kContainerForm, kBigEndian,        kFormatAiff,
                                msg::kNoForm,   msg::kAifEndian,   msg::kNotAiff,
                                msg::kAifRate,  msg::kAifRateRange, msg::kAifChannels,
                                msg::kAifBits,  msg::kAifBitsRange, msg::kAifSamples};

// The order matters for the message. Container, byte order and format come first, and a rate of 0
// or below gets its own text before the range test can claim it.
const char* FirstFailure(const BrokObject* h, const Checks& c) {
  if (h->container != c.container) return c.noContainer;
  if (h->byteOrder != c.byteOrder) return c.endian;
  if (h->format != c.format) return c.notFormat;
  if (h->sampleRate <= 0) return c.rate;
  if (h->sampleRate < kMinRate || h->sampleRate > kMaxRate) return c.rateRange;
  if (h->channels <= 0) return c.channels;
  if (h->bitsPerSample <= 0) return c.bits;
  // Float samples may have up to 64 bits here. KnownSampleCoding later narrows that to exactly 32
  // or 64.
  if (h->bitsPerSample > (h->floatSamples ? kMaxFloatBits : kMaxBits)) return c.bitsRange;
  if (h->numSamples < 0) return c.samples;
  return nullptr;
}

// Reports at most one message, the first rule broken, and has no side effect on the handle.
bool Validate(const BrokObject* h, const Checks& c) {
  const char* failure = FirstFailure(h, c);
  if (failure != nullptr) Report(failure);
  return failure == nullptr;
}

// ---- header check --------------------------------------------------------------------

// Where a walk of plain chunk heads from offset 12 stops: at the first identifier that is
// missing or not printable (no pad bytes in this walk).
int64_t ChainEnd(BrokObject* h, int64_t realSize) {
  // With a 16-byte fmt body at 12 the next head is at 12 + 16 + 8 = 36, and a 1000-byte data chunk
  // there ends at 1044. Only heads are read, so the result can lie beyond realSize when the last
  // chunk claims more than is there.
  int64_t pos = 12;
  for (;;) {
    uint8_t head[8];
    if (!ReadAt(h, pos, head, 4, realSize) || !PrintableId(head)) return pos;
    if (!ReadAt(h, pos + 4, head + 4, 4, realSize)) return pos;
    pos += int64_t{Load32(h, head + 4)} + 8;
  }
}

// Sets container, byteOrder and fileSize, which everything after it relies on. It has to run
// before DecodeHeader, and its own reads are limited by realSize because fileSize is not known
// yet.
bool CheckHeader(BrokObject* h, int64_t realSize) {
  uint8_t id[4];
  if (!ReadAt(h, 0, id, 4, realSize)) {
    Report(msg::kNoIdentifier);
    return false;
  }
  if (SameId(id, "RIFF")) {
    h->container = kContainerRiff;
    h->byteOrder = kLittleEndian;
  } else if (SameId(id, "FORM")) {
    h->container = kContainerForm;
    h->byteOrder = kBigEndian;
  } else {
    Report(msg::kBadIdentifier);
    return false;
  }
  uint8_t sizeBytes[4];
  if (!ReadAt(h, 4, sizeBytes, 4, realSize)) {
    Report(msg::kNoDataSize);
    return false;
  }
  // The stored size leaves out the identifier and the size field, so a 1044-byte file stores 1036.
  const int64_t headerSize = int64_t{Load32(h, sizeBytes)} + 8;
  if (headerSize == realSize) {
    h->fileSize = realSize;
    return true;
  }
  // The two sizes disagree, so the chunk chain decides. If it ends exactly at the real end, the
  // stored size is ignored; if it ends where the header says, the header is believed; otherwise
  // the file is refused.
  const int64_t chainEnd = ChainEnd(h, realSize);
  if (chainEnd == realSize) {
    h->fileSize = realSize;
  } else if (chainEnd == headerSize) {
    // This also admits a file cut inside its last chunk. With 1500 real bytes and both header and
    // chain giving 2044, fileSize becomes 2044, which is why DecodeHeader compares with the stream
    // size again.
    h->fileSize = headerSize;  // trailing bytes after the chain are not ours
  } else {
    Report(msg::kHeaderSize);
    return false;
  }
  return true;
}

// ---- frame readers -------------------------------------------------------------------

// Pulls more sample bytes into the cache; true when at least `need` bytes wait there.
bool Refill(BrokObject* h, int32_t need) {
  int32_t waiting = h->cacheLen - h->cachePos;
  if (waiting > 0 && h->cachePos > 0) std::memmove(h->cache, h->cache + h->cachePos, static_cast<size_t>(waiting));
  h->cachePos = 0;
  h->cacheLen = waiting;
  while (h->cacheLen < need && h->unreadDataBytes > 0) {
    int64_t want = kCacheBytes - h->cacheLen;
    // The request stops at the end of the sample data, so chunks that follow it never enter the
    // cache as samples.
    if (want > h->unreadDataBytes) want = h->unreadDataBytes;
    const int32_t got = GLIM_Read(h->stream, h->cache + h->cacheLen, static_cast<int32_t>(want));
    if (got <= 0) {
      h->unreadDataBytes = 0;  // the file ends early: the rest reads as silence
      break;
    }
    h->cacheLen += got;
    h->unreadDataBytes -= got;
  }
  return h->cacheLen >= need;
}

// The frame's bytes, or null at the end of the sample data. Leaves readyFrames at the
// number of further frames of this size the cache holds.
const uint8_t* TakeFrameBytes(BrokObject* h, int32_t bytes) {
  if (h->framesLeft <= 0) return nullptr;
  // A last frame that is only partly there is not delivered. Setting framesLeft to 0 makes every
  // later call return at the first test.
  if (h->cacheLen - h->cachePos < bytes && !Refill(h, bytes)) {
    h->framesLeft = 0;
    h->readyFrames = 0;
    return nullptr;
  }
  // The pointer stays good only until the next Refill, so callers decode before they ask for more
  // bytes.
  const uint8_t* p = h->cache + h->cachePos;
  h->cachePos += bytes;
  --h->framesLeft;
  const int64_t inCache = (h->cacheLen - h->cachePos) / bytes;
  // The smaller of the two counts is kept: bytes in the cache may outnumber the frames the header
  // allows. The inline paths rely on this and make no checks of their own.
  h->readyFrames = static_cast<int32_t>(inCache < h->framesLeft ? inCache : h->framesLeft);
  return p;
}

void Silence(int16_t* ch0, int16_t* ch1) {
  *ch0 = 0;
  *ch1 = 0;
}

// Keeps the upper 16 bits and drops the rest without rounding, so 0x12345600 becomes 0x1234.
int16_t Top(uint32_t widened) { return static_cast<int16_t>(widened >> 16); }

template <int kFormat, int kBytes>
int16_t FastSample(const uint8_t* s) {
  if constexpr (kBytes == 1) {
    // 8-bit WAVE is unsigned with its midpoint at 128: 0 gives -32768, 128 gives 0 and 255 gives
    // 32512. 8-bit AIFF is signed already and is only scaled.
    return kFormat == kFormatWave ? static_cast<int16_t>(s[0] * 256 - 32768)
                                  : static_cast<int16_t>(static_cast<int8_t>(s[0]) * 256);
  } else {
    return static_cast<int16_t>(kFormat == kFormatWave ? LoadLe16(s) : LoadBe16(s));
  }
}

// A mono sample goes to both outputs.
template <int kFormat, int kBytes, int kChannels>
void DecodeFast(const uint8_t* p, int16_t* ch0, int16_t* ch1) {
  *ch0 = FastSample<kFormat, kBytes>(p);
  *ch1 = kChannels == 2 ? FastSample<kFormat, kBytes>(p + kBytes) : *ch0;
}

// The size of a frame is a compile-time constant here. It equals blockSize for the layouts
// ChooseFastKind selects, so this and TryInlineFrame move the cache by the same amount.
template <int kFormat, int kBytes, int kChannels>
void FastFrame(BrokObject* h, int16_t* ch0, int16_t* ch1) {
  const uint8_t* p = TakeFrameBytes(h, kBytes * kChannels);
  if (p == nullptr) return Silence(ch0, ch1);
  DecodeFast<kFormat, kBytes, kChannels>(p, ch0, ch1);
}

// One sample widened to a left-justified 32-bit value.
uint32_t Widen(const uint8_t* s, int bytes, bool wave) {
  switch (bytes) {
    case 1:
      // Flipping the top bit turns the unsigned WAVE byte into a signed one: 0xFF becomes
      // 0x7F000000, and Top gives 32512, the same as FastSample.
      return uint32_t{static_cast<uint8_t>(wave ? s[0] ^ 0x80 : s[0])} << 24;
    case 2:
      return uint32_t{wave ? LoadLe16(s) : LoadBe16(s)} << 16;
    case 3:
      return (wave ? LoadLe24(s) : LoadBe24(s)) << 8;
    default:
      return wave ? LoadLe32(s) : LoadBe32(s);
  }
}

// Skips `bytes` of sample data (channels beyond the second).
void SkipDataBytes(BrokObject* h, int64_t bytes) {
  while (bytes > 0) {
    int32_t waiting = h->cacheLen - h->cachePos;
    if (waiting == 0) {
      // No more data: the skip ends early, and the next TakeFrameBytes finds the end by itself.
      if (!Refill(h, 1)) return;
      waiting = h->cacheLen - h->cachePos;
    }
    // Takes what the cache holds and comes back for the rest, so a frame with many channels may be
    // larger than the whole cache.
    const int32_t n = waiting < bytes ? waiting : static_cast<int32_t>(bytes);
    h->cachePos += n;
    bytes -= n;
  }
}

// An IEEE float sample (full scale +-1.0) to 16 bits, rounded and clamped; NaN is silence.
int16_t FloatTo16(const uint8_t* s, int bytes) {
  double value = 0.0;
  if (bytes == 4) {
    const uint32_t bits = LoadLe32(s);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    value = f;
  } else {
    // Float samples come from WAVE files only, since ReadFmt alone sets floatSamples. The low half
    // is therefore stored first.
    const uint64_t bits = uint64_t{LoadLe32(s)} | (uint64_t{LoadLe32(s + 4)} << 32);
    std::memcpy(&value, &bits, sizeof value);
  }
  // NaN is the one value unequal to itself. It has to be caught here, because clamp would let it
  // through and converting it to an integer is undefined.
  if (!(value == value)) return 0;
  // 0.5 gives 16384. 1.0 gives 32768, which is one too many for 16 bits and is clamped to 32767.
  const double scaled = std::nearbyint(value * 32768.0);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

void FloatFrame(BrokObject* h, int16_t* ch0, int16_t* ch1) {
  // Exact division, as KnownSampleCoding has admitted only 32 and 64 bits.
  const int bytes = h->bitsPerSample / 8;
  const int delivered = h->channels < 2 ? h->channels : 2;
  const uint8_t* p = TakeFrameBytes(h, bytes * delivered);
  if (p == nullptr) return Silence(ch0, ch1);
  *ch0 = FloatTo16(p, bytes);
  *ch1 = delivered == 2 ? FloatTo16(p + bytes, bytes) : 0;
  // Runs after both samples are decoded, because it may refill the cache and move the bytes p
  // points at.
  SkipDataBytes(h, int64_t{h->blockSize} - bytes * delivered);
}

// Handles the integer layouts without a fast reader, such as 12 or 24 bits or more than two
// channels. Only the first two channels are fetched as a unit, and the others are skipped
// afterwards.
void GeneralFrame(BrokObject* h, int16_t* ch0, int16_t* ch1) {
  const int bytes = (h->bitsPerSample + 7) / 8;
  const int delivered = h->channels < 2 ? h->channels : 2;
  const uint8_t* p = TakeFrameBytes(h, bytes * delivered);
  if (p == nullptr) return Silence(ch0, ch1);
  const bool wave = h->format == kFormatWave;
  *ch0 = Top(Widen(p, bytes, wave));
  *ch1 = delivered == 2 ? Top(Widen(p + bytes, bytes, wave)) : 0;
  // For six channels of 24 bits blockSize is 18 and 6 bytes were decoded, so 12 are skipped.
  SkipDataBytes(h, int64_t{h->blockSize} - bytes * delivered);
}

FastKind ChooseFastKind(const BrokObject* h) {
  const bool wave = h->format == kFormatWave;
  const bool mono = h->channels == 1;
  if (h->channels != 1 && h->channels != 2) return FastKind::kNone;
  // The match is on the exact bit count, so 12-bit samples in 16-bit words take GeneralFrame
  // instead.
  if (h->bitsPerSample == 8) {
    if (wave) return mono ? FastKind::kWave8Mono : FastKind::kWave8Stereo;
    return mono ? FastKind::kAiff8Mono : FastKind::kAiff8Stereo;
  }
  if (h->bitsPerSample == 16) {
    if (wave) return mono ? FastKind::kWave16Mono : FastKind::kWave16Stereo;
    return mono ? FastKind::kAiff16Mono : FastKind::kAiff16Stereo;
  }
  return FastKind::kNone;
}

FrameReader FastReaderFor(FastKind kind) {
  switch (kind) {
    case FastKind::kWave8Mono: return &FastFrame<kFormatWave, 1, 1>;
    case FastKind::kWave8Stereo: return &FastFrame<kFormatWave, 1, 2>;
    case FastKind::kWave16Mono: return &FastFrame<kFormatWave, 2, 1>;
    case FastKind::kWave16Stereo: return &FastFrame<kFormatWave, 2, 2>;
    case FastKind::kAiff8Mono: return &FastFrame<kFormatAiff, 1, 1>;
    case FastKind::kAiff8Stereo: return &FastFrame<kFormatAiff, 1, 2>;
    case FastKind::kAiff16Mono: return &FastFrame<kFormatAiff, 2, 1>;
    case FastKind::kAiff16Stereo: return &FastFrame<kFormatAiff, 2, 2>;
    case FastKind::kNone: break;
  }
  // Null tells DecodeHeader to fall back on the general reader.
  return nullptr;
}

// The fast path without a call: a frame the cache already holds. False when the frame
// needs the reader (cache empty, end of data, or not a fast layout).
inline bool TryInlineFrame(BrokObject* h, int16_t* ch0, int16_t* ch1) {
  // readyFrames above 0 means a whole frame is in the cache and framesLeft allows it, so no
  // further test is needed below.
  if (h->readyFrames <= 0) return false;
  const uint8_t* p = h->cache + h->cachePos;
  switch (h->fastKind) {
    case FastKind::kWave8Mono: DecodeFast<kFormatWave, 1, 1>(p, ch0, ch1); break;
    case FastKind::kWave8Stereo: DecodeFast<kFormatWave, 1, 2>(p, ch0, ch1); break;
    case FastKind::kWave16Mono: DecodeFast<kFormatWave, 2, 1>(p, ch0, ch1); break;
    case FastKind::kWave16Stereo: DecodeFast<kFormatWave, 2, 2>(p, ch0, ch1); break;
    case FastKind::kAiff8Mono: DecodeFast<kFormatAiff, 1, 1>(p, ch0, ch1); break;
    case FastKind::kAiff8Stereo: DecodeFast<kFormatAiff, 1, 2>(p, ch0, ch1); break;
    case FastKind::kAiff16Mono: DecodeFast<kFormatAiff, 2, 1>(p, ch0, ch1); break;
    case FastKind::kAiff16Stereo: DecodeFast<kFormatAiff, 2, 2>(p, ch0, ch1); break;
    // The general and float readers also set readyFrames through TakeFrameBytes, but count only
    // the delivered bytes. This case keeps that number from being used to decode.
    case FastKind::kNone: return false;
  }
  // These three fields change together, as in TakeFrameBytes; if one were missed, the next frame
  // would come from the wrong place or the end would be misjudged.
  h->cachePos += h->blockSize;
  --h->readyFrames;
  --h->framesLeft;
  return true;
}

// `n` frames the cache already holds (n <= readyFrames), decoded in one tight loop.
template <int kFormat, int kBytes, int kChannels>
void DecodeFastRun(BrokObject* h, int16_t* ch0, int16_t* ch1, int32_t n) {
  const uint8_t* p = h->cache + h->cachePos;
  for (int32_t i = 0; i < n; ++i, p += kBytes * kChannels) {
    // Both channels are decoded into locals because ch1 may be null in a block read.
    int16_t a = 0;
    int16_t b = 0;
    DecodeFast<kFormat, kBytes, kChannels>(p, &a, &b);
    ch0[i] = a;
    if (ch1 != nullptr) ch1[i] = b;
  }
  h->cachePos += n * kBytes * kChannels;
  h->readyFrames -= n;
  h->framesLeft -= n;
}

// As TryInlineFrame for up to `n` frames at once; the frames taken (0 when the reader is
// needed).
int32_t TryInlineFrames(BrokObject* h, int16_t* ch0, int16_t* ch1, int32_t n) {
  // A request for 1000 frames with 300 ready takes 300. BROK_ReadFrames then calls the reader for
  // one frame, which refills the cache.
  n = std::min(n, h->readyFrames);
  if (n <= 0) return 0;
  switch (h->fastKind) {
    case FastKind::kWave8Mono: DecodeFastRun<kFormatWave, 1, 1>(h, ch0, ch1, n); break;
    case FastKind::kWave8Stereo: DecodeFastRun<kFormatWave, 1, 2>(h, ch0, ch1, n); break;
    case FastKind::kWave16Mono: DecodeFastRun<kFormatWave, 2, 1>(h, ch0, ch1, n); break;
    case FastKind::kWave16Stereo: DecodeFastRun<kFormatWave, 2, 2>(h, ch0, ch1, n); break;
    case FastKind::kAiff8Mono: DecodeFastRun<kFormatAiff, 1, 1>(h, ch0, ch1, n); break;
    case FastKind::kAiff8Stereo: DecodeFastRun<kFormatAiff, 1, 2>(h, ch0, ch1, n); break;
    case FastKind::kAiff16Mono: DecodeFastRun<kFormatAiff, 2, 1>(h, ch0, ch1, n); break;
    case FastKind::kAiff16Stereo: DecodeFastRun<kFormatAiff, 2, 2>(h, ch0, ch1, n); break;
    case FastKind::kNone: return 0;
  }
  return n;
}

// A last look at the finished handle before any sample is read; DecodeHeader calls it once the
// reader is chosen.
bool CheckHandle(const BrokObject* h) {
  const char* failure = nullptr;
  if (h->stream == nullptr) {
    failure = msg::kNoStream;
  } else if (h->container != kContainerRiff && h->container != kContainerForm) {
    failure = msg::kBadContainer;
  } else if (h->byteOrder != kLittleEndian && h->byteOrder != kBigEndian) {
    failure = msg::kBadEndian;
  } else if (h->format != kFormatWave && h->format != kFormatAiff) {
    failure = msg::kBadFormat;
  } else if (h->reader == nullptr) {
    failure = msg::kNoReader;
  }
  if (failure != nullptr) Report(failure);
  return failure == nullptr;
}

// PCM, and IEEE float of 32 or 64 bits, are read; other codings (A-law, mu-law, ADPCM
// and the rest) would read as noise.
bool KnownSampleCoding(const BrokObject* h) {
  // For an extensible fmt body, formatTag already holds the subformat, so PCM and float in that
  // form are accepted as well.
  if (h->formatTag == kTagPcm && !h->floatSamples) return true;
  if (h->floatSamples && (h->bitsPerSample == 32 || h->bitsPerSample == 64)) return true;
  if (h->floatSamples) {
    QELERR_ReportFmt("Unsupported WAV sample coding: %d-bit IEEE float (only 32 and 64 bits can be read).",
                     h->bitsPerSample);
  } else {
    QELERR_ReportFmt("Unsupported WAV sample coding: format tag %u (only PCM and IEEE float can be read).",
                     static_cast<unsigned>(h->formatTag));
  }
  return false;
}

// Walk, validation and reader choice after the header check.
bool DecodeHeader(BrokObject* h) {
  if (h->container == kContainerRiff) {
    if (!WalkChunks(h, kRiff) || !Validate(h, kWaveChecks) || !KnownSampleCoding(h)) return false;
  } else if (h->container == kContainerForm) {
    if (!WalkChunks(h, kAiff) || !Validate(h, kAiffChecks)) return false;
    // COMM gives no block size, so it is computed once channels and bits are known to be positive.
    // That also keeps the division by blockSize below from dividing by zero.
    h->blockSize = h->channels * ((h->bitsPerSample + 7) / 8);
  } else {
    Report(msg::kUnknownContainer);
    return false;
  }
  const FastKind fastKind = h->floatSamples ? FastKind::kNone : ChooseFastKind(h);
  h->fastReader = FastReaderFor(fastKind);
  h->generalReader = h->floatSamples ? &FloatFrame : &GeneralFrame;
  h->reader = h->fastReader != nullptr ? h->fastReader : h->generalReader;
  // Without a fast reader the kind stays kNone, which makes TryInlineFrame and TryInlineFrames
  // decline every frame.
  h->fastKind = h->fastReader != nullptr ? fastKind : FastKind::kNone;
  if (!CheckHandle(h)) return false;

  // Sample data ends at the data chunk or the file, whichever comes first; a cut file's
  // header may claim more than the bytes there.
  int64_t bytes = h->dataBytes;
  // The stream size counts as well as fileSize, because CheckHeader can accept a fileSize beyond
  // the real end of a cut file.
  const int64_t inFile = std::min(h->fileSize, GLIM_Size(h->stream)) - h->firstSampleByte;
  if (bytes > inFile) bytes = inFile > 0 ? inFile : 0;
  h->unreadDataBytes = bytes;
  // Whole frames only: with 2402 bytes there and 4-byte frames the result is 600, and the 2 odd
  // bytes are never delivered. If the header claimed 1000, numSamples becomes 600 and
  // claimedFrames 1000.
  const int64_t framesThere = bytes / h->blockSize;
  if (framesThere < h->numSamples) {
    // The data ends early: only the frames there count, so nothing is padded with silence.
    h->claimedFrames = h->numSamples;
    h->numSamples = static_cast<int32_t>(framesThere);
  }
  // An AIFF header may state fewer frames than its sound chunk holds, and then the stated number
  // wins.
  h->framesLeft = h->numSamples < framesThere ? h->numSamples : framesThere;
  // The walk left the stream somewhere else, and Refill reads on from the current position without
  // seeking. If this seek fails the handle still opens, but every read gives silence.
  if (h->framesLeft > 0 && GLIM_Seek(h->stream, h->firstSampleByte, GLIM_SEEK_SET) != h->firstSampleByte) {
    h->framesLeft = 0;
  }
  return true;
}

}  // namespace
}  // namespace qel::brok

using namespace qel::brok;
namespace msg = qel::brokmsg;

extern "C" {

// Returns a handle ready for reading, or null after a message. Once the handle exists, each
// failure passes it to Release before returning.
BrokHandle BROK_OpenRead(const char* path) {
  if (path == nullptr) {
    Report(msg::kOpenNullPath);
    return nullptr;
  }
  BrokObject* h = NewHandle(kModeRead, msg::kOpenNoHandle);
  if (h == nullptr) return nullptr;
  h->stream = GLIM_OpenRead(path);
  if (h->stream == nullptr) {
    Report(msg::kCannotOpen);
    Report(msg::kOpenCannotOpen);
    Release(h);
    return nullptr;
  }
  const int64_t realSize = GLIM_Size(h->stream);
  // The container head alone takes 12 bytes, so a file this short has no room for a chunk.
  if (realSize <= 12) {
    Report(msg::kTooSmall);
    Report(msg::kOpenCannotOpen);
    Release(h);
    return nullptr;
  }
  // CheckHeader goes first because DecodeHeader needs the container, byte order and fileSize it
  // sets.
  if (!CheckHeader(h, realSize) || !DecodeHeader(h)) {
    Report(msg::kOpenNoHeader);
    Release(h);
    return nullptr;
  }
  // claimedFrames exceeds numSamples only where DecodeHeader cut the count. This is a notice, and
  // the open still succeeds.
  if (h->claimedFrames > h->numSamples) {
    QELERR_ReportFmt("%s: the sample data ends after %d of %d sample frames; only those are read.", path,
                     h->numSamples, h->claimedFrames);
  }
  return h;
}

// Gives one frame as two 16-bit samples. Past the end it writes silence and still returns 0, so
// the caller must know the frame count to see the end; -1 means a bad argument or handle.
int32_t BROK_ReadFrame(BrokHandle handle, int16_t* ch0, int16_t* ch1) {
  // IsLive comes before the mode test, so the fields of a handle that is no longer live are not
  // read.
  if (handle == nullptr || ch0 == nullptr || ch1 == nullptr || !IsLive(handle) ||
      handle->mode != kModeRead) [[unlikely]] {
    Report(msg::kReadFrameNull);
    return -1;
  }
  if (TryInlineFrame(handle, ch0, ch1)) [[likely]] return 0;
  handle->reader(handle, ch0, ch1);
  return 0;
}

// Unlike BROK_ReadFrame, this accepts a null ch1 and drops the second channel. The result is the
// full count even when part of it is silence past the end, and a count of 0 returns 0.
int32_t BROK_ReadFrames(BrokHandle handle, int16_t* ch0, int16_t* ch1, int32_t count) {
  if (handle == nullptr || ch0 == nullptr || count < 0 || !IsLive(handle) || handle->mode != kModeRead) [[unlikely]] {
    Report(msg::kReadFrameNull);
    return -1;
  }
  int32_t done = 0;
  // For the fast layouts this alternates between one frame from the reader and a run from the
  // cache. For the others each round delivers a single frame through the reader.
  while (done < count) {
    const int32_t taken = TryInlineFrames(handle, ch0 + done, ch1 != nullptr ? ch1 + done : nullptr, count - done);
    if (taken > 0) {
      done += taken;
      continue;
    }
    // The reader refills the cache (or gives the silence past the end), one frame.
    int16_t a = 0;
    int16_t b = 0;
    handle->reader(handle, &a, &b);
    ch0[done] = a;
    if (ch1 != nullptr) ch1[done] = b;
    ++done;
  }
  return count;
}

}  // extern "C"
