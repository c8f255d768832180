// The loop-point scan. It walks the raw bytes itself rather than through the wave reader:
// files with odd or damaged chunk layouts that the reader refuses still give their
// markers. Every size, count and offset taken from the file is checked against the bytes
// present before it is used.
#include "loop/rondo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "platform/endian.h"
#include "platform/file.h"

namespace qel {
namespace {

// ---- byte sources ----

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies n bytes (n <= kWindowSize) at offset; false when they are not all present.
  virtual bool Read(uint64_t offset, size_t n, uint8_t* out) = 0;
};

constexpr size_t kWindowSize = 2048;

// Reads the file in windows of 2048 bytes, so huge sample data is skipped, never read.
// Only a regular file opens (a FIFO would hold the scan up for ever).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const char* path) : fd_(PlatFileOpenRead(path)) {
    const int64_t size = fd_ >= 0 ? PlatFileSize(fd_) : -1;
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  ~FileSource() override {
    if (fd_ >= 0) PlatFileClose(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const override { return size_; }

  bool Read(uint64_t offset, size_t n, uint8_t* out) override {
    if (n > kWindowSize || offset > size_ || size_ - offset < n) return false;
    if (offset < windowStart_ || offset + n > windowStart_ + windowLen_) {
      if (!Load(offset)) return false;
    }
    std::memcpy(out, window_.data() + (offset - windowStart_), n);
    return true;
  }

 private:
  bool Load(uint64_t offset) {
    windowLen_ = 0;
    const auto want = static_cast<int64_t>(std::min<uint64_t>(kWindowSize, size_ - offset));
    if (PlatFileReadAt(fd_, window_.data(), want, static_cast<int64_t>(offset)) != want) return false;
    windowStart_ = offset;
    windowLen_ = static_cast<size_t>(want);
    return true;
  }

  int fd_;
  uint64_t size_ = 0;
  std::array<uint8_t, kWindowSize> window_{};
  uint64_t windowStart_ = 0;
  size_t windowLen_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, size_t n, uint8_t* out) override {
    if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
    if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// ---- the table ----

struct Table {
  std::array<LoopMarker, RONDO_MARKER_COUNT> slots{};
  int32_t cueCount = 0;
  int32_t loopCount = 0;
  uint32_t commFrames = 0;
};

Table g_table;

bool IsSlot(uint32_t id) { return id < RONDO_MARKER_COUNT; }

void SetName(LoopMarker& slot, const uint8_t* text, size_t len) {
  size_t n = 0;
  while (n < len && n < RONDO_NAME_SIZE - 1 && text[n] != 0) ++n;
  std::memcpy(slot.name, text, n);
  slot.name[n] = '\0';
}

void SetName(LoopMarker& slot, const char* text) {
  SetName(slot, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
  uint64_t sum = uint64_t{a} + b;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(sum);
}

// ---- the scan ----

// A chunk identifier is four bytes from 32 to 127 (bytes of 128 and above do not count).
bool IsIdByte(uint8_t b) { return b >= 32 && b < 128; }

bool Is(const uint8_t* id, const char* upper, const char* lower) {
  return std::memcmp(id, upper, 4) == 0 || (lower != nullptr && std::memcmp(id, lower, 4) == 0);
}

class Scanner {
 public:
  Scanner(ByteSource& src, Table& table) : src_(src), t_(table) {}

  void Run() {
    uint64_t pos = 0;
    while (FindId(pos) && Step()) pos = next_;
  }

 private:
  // Accepts the first of four successive positions that holds an identifier.
  bool FindId(uint64_t pos) {
    for (uint64_t k = 0; k < 4; ++k) {
      if (!src_.Read(pos + k, 4, id_)) return false;
      if (IsIdByte(id_[0]) && IsIdByte(id_[1]) && IsIdByte(id_[2]) && IsIdByte(id_[3])) {
        at_ = pos + k;
        return true;
      }
    }
    return false;
  }

  // Acts on the chunk at at_ and sets next_; false ends the scan. RIFF chunk sizes are
  // little-endian and AIFF ones big-endian; an unknown chunk follows the file (big-endian
  // once a FORM was seen). The pad byte after an odd-sized chunk is not skipped here: the
  // identifier search steps over it, and so still finds chunks of files that lack it.
  bool Step() {
    const uint8_t* id = id_;
    if (Is(id, "RIFF", "riff") || Is(id, "LIST", "list")) return StepInto();
    if (Is(id, "FORM", "form")) {
      aiff_ = true;
      return StepInto();
    }
    if (Is(id, "fmt ", "FMT ")) return Format();
    if (Is(id, "data", "DATA") || Is(id, "pad ", "PAD ") || Is(id, "plst", "PLST")) return Skip(kLittle);
    if (Is(id, "SSND", nullptr)) return Skip(kBig);
    if (Is(id, "COMM", nullptr)) return Comm();
    if (Is(id, "cue ", "CUE ")) return Cue();
    if (Is(id, "labl", "LABL")) return Label();
    if (Is(id, "ltxt", "LTXT")) return LabelledText();
    if (Is(id, "smpl", "SMPL")) return Sampler();
    if (Is(id, "MARK", "mark")) return Markers();
    if (aiff_ && Is(id, "INST", "inst")) return Instrument();
    return Skip(aiff_ ? kBig : kLittle);
  }

  enum Order { kLittle, kBig };

  bool U32(uint64_t offset, Order order, uint32_t& v) {
    uint8_t b[4];
    if (!src_.Read(offset, 4, b)) return false;
    v = order == kBig ? LoadBe32(b) : LoadLe32(b);
    return true;
  }
  bool U16(uint64_t offset, Order order, uint16_t& v) {
    uint8_t b[2];
    if (!src_.Read(offset, 2, b)) return false;
    v = order == kBig ? LoadBe16(b) : LoadLe16(b);
    return true;
  }

  // Reads the chunk's size and sets body_ and end_: the body's bytes that are really
  // there, inside both the chunk and the file.
  bool Head(Order order) {
    if (!U32(at_ + 4, order, size_)) return false;
    body_ = at_ + 8;
    end_ = std::min(body_ + size_, src_.Size());
    next_ = body_ + size_;
    return true;
  }
  bool Has(uint64_t offset, uint64_t n) const { return offset <= end_ && end_ - offset >= n; }

  bool StepInto() {
    next_ = at_ + 12;
    return true;
  }

  bool Skip(Order order) { return Head(order); }

  // The body is taken as 16 bytes. A larger size that the file holds (an extensible format
  // body) is skipped whole, else the scan would end inside the format extension.
  bool Format() {
    next_ = at_ + 24;
    uint32_t size = 0;
    if (U32(at_ + 4, kLittle, size) && size > 16 && at_ + 8 + size <= src_.Size()) next_ = at_ + 8 + size;
    return true;
  }

  bool Comm() {
    if (!Head(kBig)) return false;
    uint32_t frames = 0;
    if (Has(body_ + 2, 4) && U32(body_ + 2, kBig, frames)) t_.commFrames = frames;
    return true;
  }

  // Count, then points of 24 bytes: identifier, position, chunk id, chunk start, block
  // start, sample offset. The point's position becomes the start of its slot.
  bool Cue() {
    if (!Head(kLittle)) return false;
    uint32_t count = 0;
    if (!Has(body_, 4) || !U32(body_, kLittle, count)) {
      t_.cueCount = 0;
      return true;
    }
    int32_t present = 0;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t point = body_ + 4 + i * 24;
      if (!Has(point, 24)) break;
      uint32_t ident = 0, position = 0;
      if (!U32(point, kLittle, ident) || !U32(point + 4, kLittle, position)) break;
      if (IsSlot(ident)) t_.slots[ident].start = position;
      ++present;
    }
    t_.cueCount = present;
    return true;
  }

  // Copies up to 63 characters of text at offset (the rest of the body) into the slot.
  void CopyName(LoopMarker& slot, uint64_t offset) {
    uint8_t text[RONDO_NAME_SIZE - 1];
    size_t len = Has(offset, 0) ? static_cast<size_t>(std::min<uint64_t>(end_ - offset, sizeof text)) : 0;
    if (!src_.Read(offset, len, text)) len = 0;
    SetName(slot, text, len);
  }

  bool Label() {
    if (!Head(kLittle)) return false;
    uint32_t ident = 0;
    if (Has(body_, 4) && U32(body_, kLittle, ident) && IsSlot(ident)) CopyName(t_.slots[ident], body_ + 4);
    return true;
  }

  // Cue identifier, sample length, purpose, country, language, dialect, code page, text.
  bool LabelledText() {
    if (!Head(kLittle)) return false;
    uint32_t ident = 0, length = 0;
    if (!Has(body_, 8) || !U32(body_, kLittle, ident) || !U32(body_ + 4, kLittle, length)) return true;
    if (!IsSlot(ident)) return true;
    LoopMarker& slot = t_.slots[ident];
    CopyName(slot, body_ + 20);
    slot.end = SaturatingAdd(slot.start, length);
    return true;
  }

  // Loop count at body offset 28, loops of 24 bytes from offset 36: identifier, type,
  // start, inclusive end, fraction, play count.
  bool Sampler() {
    if (!Head(kLittle)) return false;
    uint32_t count = 0;
    if (!Has(body_ + 28, 4) || !U32(body_ + 28, kLittle, count)) return true;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t loop = body_ + 36 + i * 24;
      if (!Has(loop, 16)) break;
      uint32_t ident = 0, start = 0, end = 0;
      if (!U32(loop, kLittle, ident) || !U32(loop + 8, kLittle, start) || !U32(loop + 12, kLittle, end)) break;
      LoopMarker& slot = t_.slots[IsSlot(ident) ? ident : 0];
      SetName(slot, "Loop");
      slot.start = start;
      slot.end = SaturatingAdd(end, 1);
      ++t_.loopCount;
    }
    return true;
  }

  // Count, then markers: identifier (16 bit), position (32 bit), name as a counted string
  // padded to an even length. The first two markers make the loop.
  bool Markers() {
    if (!Head(kBig)) return false;
    uint16_t count = 0;
    if (!Has(body_, 2) || !U16(body_, kBig, count) || count < 2) return true;
    uint64_t first = body_ + 2;
    uint8_t nameLen = 0;
    if (!Has(first, 7) || !src_.Read(first + 6, 1, &nameLen)) return true;
    uint64_t second = first + 6 + ((uint64_t{nameLen} + 2) & ~uint64_t{1});
    uint32_t a = 0, b = 0;
    if (!Has(second, 6) || !U32(first + 2, kBig, a) || !U32(second + 2, kBig, b)) return true;
    LoopMarker& slot = t_.slots[0];
    SetName(slot, "Loop");
    slot.start = std::min(a, b);
    slot.end = std::max(a, b);
    ++t_.loopCount;
    return true;
  }

  // A sustain loop that does not loop (play mode 0) clears the loop.
  bool Instrument() {
    if (!Head(kBig)) return false;
    uint16_t playMode = 0;
    if (Has(body_ + 8, 2) && U16(body_ + 8, kBig, playMode) && playMode == 0) {
      t_.slots[0].start = 0;
      t_.slots[0].end = 0;
    }
    return true;
  }

  ByteSource& src_;
  Table& t_;
  bool aiff_ = false;
  uint8_t id_[4] = {};
  uint64_t at_ = 0;    // where the current identifier starts
  uint64_t next_ = 0;  // where the search for the next identifier starts
  uint32_t size_ = 0;
  uint64_t body_ = 0;
  uint64_t end_ = 0;
};

int32_t Finish(uint32_t* loopStart, uint32_t* loopEnd) {
  if (loopStart != nullptr) *loopStart = g_table.slots[0].start;
  if (loopEnd != nullptr) *loopEnd = g_table.slots[0].end;
  if (g_table.loopCount == 0) {
    // Without a loop the cue points are the markers, in order of position.
    int32_t last = std::min(g_table.cueCount, RONDO_MARKER_COUNT - 1);
    auto first = g_table.slots.begin() + 1;
    std::stable_sort(first, first + last,
                     [](const LoopMarker& x, const LoopMarker& y) { return x.start < y.start; });
  }
  return static_cast<int32_t>(std::min<int64_t>(int64_t{g_table.cueCount} + g_table.loopCount,
                                                std::numeric_limits<int32_t>::max()));
}

// Every scan starts from an empty table; a source that cannot be opened gives nothing.
int32_t ScanSource(ByteSource* src, uint32_t* loopStart, uint32_t* loopEnd) {
  g_table = Table{};
  if (src != nullptr) Scanner(*src, g_table).Run();
  return Finish(loopStart, loopEnd);
}

}  // namespace
}  // namespace qel

extern "C" {

int32_t ReadLoopMarkers(const char* path, uint32_t* loopStart, uint32_t* loopEnd) {
  if (path == nullptr) return qel::ScanSource(nullptr, loopStart, loopEnd);
  qel::FileSource file(path);
  return qel::ScanSource(file.IsOpen() ? &file : nullptr, loopStart, loopEnd);
}

int32_t RONDO_ReadLoopMarkersMem(const uint8_t* bytes, size_t size, uint32_t* loopStart, uint32_t* loopEnd) {
  qel::MemorySource mem(bytes != nullptr ? std::span<const uint8_t>(bytes, size) : std::span<const uint8_t>());
  return qel::ScanSource(&mem, loopStart, loopEnd);
}

int32_t RONDO_GetMarker(int32_t index, uint32_t* start, uint32_t* end) {
  if (index != 0 && index != 1) return -1;
  const LoopMarker& m = qel::g_table.slots[qel::g_table.loopCount == 0 ? index + 1 : index];
  if (start != nullptr) *start = m.start;
  if (end != nullptr) *end = m.end;
  return 0;
}

const LoopMarker* RONDO_GetSlot(int32_t slot) {
  if (slot < 0 || slot >= RONDO_MARKER_COUNT) return nullptr;
  return &qel::g_table.slots[static_cast<size_t>(slot)];
}

int32_t RONDO_GetCuePointCount(void) { return qel::g_table.cueCount; }
int32_t RONDO_GetLoopCount(void) { return qel::g_table.loopCount; }
uint32_t RONDO_GetCommFrames(void) { return qel::g_table.commFrames; }

}  // extern "C"
