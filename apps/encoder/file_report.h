// What the info tool reports of a file the suite reads or writes: WAV and AIFF (what the
// reader accepts and whether the encoder would take it), VOK and VEM headers, VUN files
// (tracks and phrases), KOB archives (the slot table and what each inside file is) and VYR
// containers (the entries). Every kind shares one set of facts (kind, rate, channels,
// frames, duration, loop); the rest is the kind's own. Bytes come through a ByteSource, so
// the same code reads a file, a part of an archive or a fuzzer's input.
//
// Threads: one inspection at a time (the wave reader's file table and the loop scan's
// marker table are process-wide).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/encoder/stream_info.h"
#include "audiofile/glim_source.h"

namespace qel::encoder {

using qel::ByteSource;
using qel::MemorySource;

// An open file (the caller keeps the descriptor).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd);
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t offset, void* out, uint64_t n) const override;

 private:
  int fd_;
  uint64_t size_ = 0;
};

// length bytes of another source from base on (cut at the other's end).
class WindowSource final : public ByteSource {
 public:
  WindowSource(const ByteSource& outer, uint64_t base, uint64_t length);
  uint64_t Size() const override { return length_; }
  int64_t ReadAt(uint64_t offset, void* out, uint64_t n) const override;

 private:
  const ByteSource& outer_;
  uint64_t base_;
  uint64_t length_;
};

enum class FileKind { kUnknown, kEmpty, kWav, kAiff, kVok, kVem, kVun, kKob, kVyr };
// "wav", "vok", ...; "other" for kUnknown, "empty" for kEmpty.
const char* KindName(FileKind kind);
// "WAV", "VOK", ...
const char* KindTitle(FileKind kind);

// A loop in samples (per channel); a stream's loop also has its byte positions.
struct LoopFacts {
  uint64_t start = 0;
  uint64_t end = 0;
  bool inStream = false;
  uint32_t startByte = 0;
  uint32_t endByte = 0;
  uint32_t insertSamples = 0;
};

// What the reader found in a WAV or AIFF file.
struct WaveHeader {
  int32_t bits = 0;
  std::vector<std::pair<int32_t, int64_t>> markers;       // id, position
  std::vector<std::pair<int64_t, int64_t>> samplerLoops;  // start, end
  // Why the encoder would refuse the file for VOK and for VEM output (empty: it takes it).
  std::vector<std::string> vokRefusals;
  std::vector<std::string> vemRefusals;
  bool scanned = false;  // the loop proposal was looked for
};

// The facts every kind shares, and those of one sound (a file, an inside file, an entry).
struct SoundFacts {
  FileKind kind = FileKind::kUnknown;
  bool accepted = false;
  std::vector<std::string> messages;  // why it was refused
  std::optional<int64_t> rate;
  std::optional<int64_t> channels;
  std::optional<int64_t> frames;
  std::optional<LoopFacts> loop;
  StreamInfo stream;  // VOK, VEM
  WaveHeader wave;    // WAV, AIFF
  std::optional<double> Duration() const;
};

struct VunTrackFacts {
  uint32_t rate = 0;
  uint32_t channels = 0;
};
struct VunPhraseFacts {
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t samples = 0;
  uint32_t rate = 0;
};
struct VunSongFacts {
  uint16_t begin = 0, end = 0, loopStart = 0, loopEnd = 0;
};

// A KOB slot or a VYR entry.
struct EntryFacts {
  uint32_t index = 0;
  uint64_t offset = 0;
  std::optional<uint64_t> size;     // KOB only: a VYR entry does not record one
  std::optional<std::string> name;  // KOB: the name record's file name
  SoundFacts sound;                 // its kind, and its header when it is a sound
};

struct Report : SoundFacts {
  std::string file;
  // VUN
  uint32_t alignment = 0;
  uint32_t blockRate = 0;
  std::vector<VunTrackFacts> tracks;
  std::vector<VunPhraseFacts> phrases;
  std::vector<VunSongFacts> songs;
  // KOB and VYR
  int64_t slots = 0;  // KOB: N; VYR: the stored count
  std::vector<EntryFacts> entries;
  std::optional<std::pair<uint32_t, uint32_t>> nameTable;  // KOB: offset, length
};

// Inspects the file at path; a file that is not a regular file or cannot be opened is
// refused with a message.
Report InspectFile(const std::string& path);
// Inspects bytes that came under the name `name` (the name tells a VYR container, which
// has no mark of its own, by its extension).
Report InspectBytes(const ByteSource& source, const std::string& name);

// One JSON object (no line end); a file-name byte that is not UTF-8 appears as \udcXX.
std::string ReportJson(const Report& report);
// The text lines of a report, each ending in a line end.
std::string ReportText(const Report& report);
// The one-line reason a refused report gives (messages joined with "; ").
std::string RefusalLine(const Report& report);

// A JSON string of any bytes: well-formed UTF-8 is kept, every other byte becomes \udcXX.
std::string JsonString(const std::string& text);

}  // namespace qel::encoder
