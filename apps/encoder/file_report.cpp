/*
 * Identifies an audio file or container from its bytes, gathers its facts and the reasons for
 * refusing it into a Report, and renders that Report as JSON or text. InspectFile and InspectBytes
 * reset the scan budget and pass a byte source to Inspect, which picks one reader by the leading
 * bytes or, failing that, by the .vyr extension. The KOB and VYR readers wrap an entry in a
 * WindowSource and send it through InsideSound, so entries share the stream and WAV/AIFF readers
 * with top-level files. The scan budget and the message collector are plain globals, so one
 * inspection has to finish before another starts. The renderers only read the finished Report.
 */
#include "apps/encoder/file_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "audiofile/brok.h"
#include "audiofile/glim.h"
#include "kob/kob.h"
#include "loop/rondo.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "runtime/qelerr.h"
#include "vun/vunfmt.h"

namespace qel::encoder {

// ---- sources ----

FileSource::FileSource(int fd) : fd_(fd) {
  // InspectFile opens the descriptor and closes it after Inspect. A size of zero or below, as from
  // a failed query, makes an empty source, so ReadAt then returns 0 without touching the file.
  const int64_t size = PlatFileSize(fd);
  size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
}

int64_t FileSource::ReadAt(uint64_t offset, void* out, uint64_t n) const {
  // This test has to come before the subtraction below, which would wrap for an offset past the
  // end. With size_ 100, offset 90 and n 64, the read is cut to 10 bytes.
  if (offset >= size_) return 0;
  return PlatFileReadAt(fd_, out, static_cast<int64_t>(std::min<uint64_t>(n, size_ - offset)),
                        static_cast<int64_t>(offset));
}

// The base is clamped first and the length then limited to what is left behind it: an outer source
// of 1000 bytes with base 900 and length 500 gives a window of 100. The length_ initializer reads
// base_, so base_ must be declared before length_ in the class.
WindowSource::WindowSource(const ByteSource& outer, uint64_t base, uint64_t length)
    : outer_(outer), base_(std::min(base, outer.Size())), length_(std::min(length, outer.Size() - base_)) {}

int64_t WindowSource::ReadAt(uint64_t offset, void* out, uint64_t n) const {
  if (offset >= length_) return 0;
  return outer_.ReadAt(base_ + offset, out, std::min<uint64_t>(n, length_ - offset));
}

namespace {

// Bytes [offset, offset + n) of a source, fewer at its end; empty after a fault.
std::vector<uint8_t> ReadBytes(const ByteSource& source, uint64_t offset, uint64_t n) {
  if (offset >= source.Size()) return {};
  // Callers pass lengths taken from file headers, so n is cut to the source before the vector is
  // allocated. A forged length can't ask for more memory than the source has bytes.
  n = std::min<uint64_t>(n, source.Size() - offset);
  std::vector<uint8_t> bytes(n);
  const int64_t got = source.ReadAt(offset, bytes.data(), n);
  // A short read shrinks the result and a negative return empties it. Callers therefore compare
  // the size they got with the size they need instead of looking at an error code.
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

constexpr uint32_t kMinRate = 100;  // what the player plays
constexpr uint32_t kMaxRate = 200000;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kMaxPacketBytes = 8192;  // the largest packet the interleaved player takes
// WAV and AIFF inside files are scanned for their loops up to this many bytes in all (each
// is read whole for it), so an archive whose slots all name one large region cannot hold
// the tool up; a file beyond it gets no proposal.
constexpr uint64_t kScanBudget = uint64_t{64} << 20;
// Set to kScanBudget at the start of an inspection and counted down in ReadWave for files read
// through a source. A file scanned by its path doesn't draw on it.
uint64_t g_scanLeft = 0;

// ---- messages of the libraries ----

std::vector<std::string>* g_collect = nullptr;

// The callback stays registered after a Collecting has ended, so the null test is what drops
// messages that arrive outside one.
void Collect(void*, const char* text) {
  if (g_collect != nullptr) g_collect->emplace_back(text);
}

// Library messages go into `into` while it lives.
class Collecting {
 public:
  explicit Collecting(std::vector<std::string>* into) {
    g_collect = into;
    QELERR_SetCallback(&Collect, nullptr);
  }
  // Clearing the pointer keeps a later library message from being written into a vector that may
  // be gone. Two of these must not overlap: the end of the inner one would silence the outer one
  // too.
  ~Collecting() { g_collect = nullptr; }
  // A copy's destructor would end the collecting while the first object still lives.
  Collecting(const Collecting&) = delete;
  Collecting& operator=(const Collecting&) = delete;
};

// What the encoder would refuse of a file the reader accepted (its channel and frame
// rules, checked before it writes anything).
void EncoderRules(SoundFacts& s) {
  // A missing count is treated as 0 and so refused. Two channels leave VOK open and give VEM a
  // reason; six channels or no frames give both a reason. An empty list later reads as "accepts".
  const int64_t channels = s.channels.value_or(0);
  const int64_t frames = s.frames.value_or(0);
  if (channels < 1 || channels > 2) {
    s.wave.vokRefusals.push_back("only mono or stereo files are encoded; the file has " + std::to_string(channels) +
                                 " channels");
  }
  if (channels != 1) {
    s.wave.vemRefusals.push_back("VEM is mono only; the file has " + std::to_string(channels) + " channels");
  }
  if (frames <= 0) {
    s.wave.vokRefusals.emplace_back("no sample frames");
    s.wave.vemRefusals.emplace_back("no sample frames");
  }
}

// The loop the encoder proposes (its auto loop), from one scan.
void TakeProposal(SoundFacts& s, const RondoScan& scan) {
  // Set even when no loop comes out below, so a scan that found nothing can be told from one that
  // was never made.
  s.wave.scanned = true;
  char text[64] = {};
  RONDO_AutoLoopText(&scan, text, sizeof text);
  unsigned long start = 0;
  unsigned long end = 0;
  // Both numbers must parse: "1000-5000" becomes a loop from 1000 to 5000, while any text without
  // that form leaves s.loop unset and is reported as no proposal.
  if (std::sscanf(text, "%lu-%lu", &start, &end) == 2) s.loop = LoopFacts{start, end};
}

// The reader's view of a WAV or AIFF file: opened by path (a file on disk) or through
// the source (an inside file, a fuzzer's input).
void ReadWave(SoundFacts& s, const std::string* path, const ByteSource& source) {
  // The list becomes the refusal reasons if the open fails, so it has to start with nothing from
  // before.
  s.messages.clear();
  BrokHandle h = nullptr;
  {
    // Messages are gathered only during the open. Those from the marker and loop calls further
    // down find no collector and are dropped.
    Collecting collect(&s.messages);
    if (path != nullptr) {
      h = BROK_OpenRead(path->c_str());
    } else {
      GlimReadFrom from(source);  // an open file keeps the table it was opened with
      h = BROK_OpenRead("inside file");
    }
  }
  if (h == nullptr) {
    // Guarantees a reason, since an empty refusal list would be shown as acceptance by the encoder
    // lines.
    if (s.messages.empty()) s.messages.emplace_back("not a WAV or AIFF file");
    s.wave.vokRefusals = s.messages;
    s.wave.vemRefusals = s.messages;
    return;
  }
  s.accepted = true;
  s.kind = BROK_GetFileFormat(h) == BROK_FORMAT_AIFF ? FileKind::kAiff : FileKind::kWav;
  s.rate = BROK_GetSampleRate(h);
  s.channels = BROK_GetNumChannels(h);
  s.wave.bits = BROK_GetBitsPerSample(h);
  s.frames = BROK_GetNumSamples(h);
  for (int32_t i = 0; i < BROK_GetNumMarkers(h); ++i) {
    int32_t id = 0;
    int64_t position = 0;
    // An entry the library can't return is left out, so the list may be shorter than the marker
    // count. The sampler loops below follow the same rule.
    if (BROK_GetMarker(h, i, &id, &position) == 0) s.wave.markers.emplace_back(id, position);
  }
  for (int32_t i = 0; i < BROK_GetNumLoops(h); ++i) {
    int64_t start = 0;
    int64_t end = 0;
    if (BROK_GetLoop(h, i, &start, &end) == 0) s.wave.samplerLoops.emplace_back(start, end);
  }
  // Everything needed from the handle has been copied into s by now. The scan that follows works
  // from the path or from the bytes, not from this handle.
  BROK_Close(h);
  EncoderRules(s);
  RondoScan scan{};
  if (path != nullptr) {
    RONDO_ScanFile(path->c_str(), &scan);
  } else if (source.Size() <= g_scanLeft) {
    // The size is taken off before the file is read. With a budget of 64 MB, two inside files of
    // 30 MB are scanned and leave 4 MB; a third of 30 MB is skipped, yet a later one of 3 MB still
    // fits.
    g_scanLeft -= source.Size();
    const std::vector<uint8_t> bytes = ReadBytes(source, 0, source.Size());
    scan.count = RONDO_ReadLoopMarkersMem(bytes.data(), bytes.size(), &scan.loopStart, &scan.loopEnd);
    // These calls name neither a file nor a buffer, so they depend on the read just above; nothing
    // should be put between them.
    RONDO_GetMarker(0, &scan.markerStarts[0], nullptr);
    RONDO_GetMarker(1, &scan.markerStarts[1], nullptr);
  } else {
    // Leaves before TakeProposal, so the facts stay accepted but neither the scanned mark nor a
    // loop is set.
    return;
  }
  TakeProposal(s, scan);
}

// ---- streams ----

void ReadStream(SoundFacts& s, const ByteSource& source) {
  // The header's own offset field says how far it reaches (the slack covers what the
  // header reader looks at behind it); a header of 40 bytes is not read as 64 KB.
  const std::vector<uint8_t> mark = ReadBytes(source, 0, 4);
  // Bytes 2 and 3 are a big-endian offset, and the header ends 4 bytes behind it. An offset field
  // of 36 gives 36 + 4 + 256 = 296 bytes to read. With fewer than 4 bytes present, 256 are asked
  // for and ReadBytes returns what there is.
  const size_t reach = mark.size() == 4 ? (size_t{mark[2]} << 8 | mark[3]) + 4 + 256 : 256;
  const std::vector<uint8_t> head = ReadBytes(source, 0, std::min(reach, kMaxStreamHeaderBytes));
  // The whole source size goes along because head holds only the beginning of the stream.
  s.stream = ReadStreamInfoBytes(head.data(), head.size(), static_cast<int64_t>(source.Size()));
  // A header that doesn't parse is still called VOK. ReadVyr relies on this to tell a damaged
  // stream from data that is no stream.
  s.kind = s.stream.valid && s.stream.vem ? FileKind::kVem : FileKind::kVok;
  const std::string refusal = StreamRefusal(s.stream);
  if (!refusal.empty()) {
    s.messages.push_back(refusal);
    // Rate, channels and frames are not filled in for a refused stream, so its JSON shows them as
    // null unless they were set before.
    return;
  }
  s.accepted = true;
  s.rate = s.stream.sampleRate;
  s.channels = s.stream.channels;
  s.frames = s.stream.totalSamples;
  if (s.stream.looped) {
    // The true marks a loop stored in the stream itself, for which LoopJson also writes the byte
    // positions and inserted samples. A loop proposed by TakeProposal has only its two sample
    // positions.
    s.loop = LoopFacts{s.stream.loopStartSample, s.stream.loopEndSample, true,
                       s.stream.loopStartByte,   s.stream.loopEndByte,   s.stream.insertSamples};
  }
}

bool StartsWith(const std::vector<uint8_t>& head, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  // The length test comes first, so a head cut short by the end of the file is a mismatch and not
  // a read past the vector. The terminating zero of text is not compared.
  return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

bool IsStreamMark(const std::vector<uint8_t>& head) { return head.size() >= 2 && head[0] == 0x80 && head[1] == 0; }

// The kind an inside file's first bytes show.
FileKind SniffInside(const std::vector<uint8_t>& head) {
  if (IsStreamMark(head)) return FileKind::kVok;  // VOK or VEM: the header decides
  if (StartsWith(head, 0, "RIFF") && StartsWith(head, 8, "WAVE")) return FileKind::kWav;
  if (StartsWith(head, 0, "FORM") && (StartsWith(head, 8, "AIFF") || StartsWith(head, 8, "AIFC")))
    return FileKind::kAiff;
  // No message goes with this. A KOB slot may hold other data without being at fault; ReadVyr adds
  // its own fault for such an entry.
  return FileKind::kUnknown;
}

// The kind and header of an inside file or entry.
SoundFacts InsideSound(const ByteSource& inside) {
  SoundFacts s;
  if (inside.Size() == 0) {
    s.kind = FileKind::kEmpty;
    return s;
  }
  // Twelve bytes serve the longest test: a 4-byte tag, 4 bytes that are skipped, and the 4-byte
  // form type at offset 8.
  s.kind = SniffInside(ReadBytes(inside, 0, 12));
  if (s.kind == FileKind::kVok) {
    ReadStream(s, inside);
  } else if (s.kind == FileKind::kWav || s.kind == FileKind::kAiff) {
    const FileKind sniffed = s.kind;
    ReadWave(s, nullptr, inside);
    if (!s.accepted) s.kind = sniffed;
  }
  return s;
}

// ---- VUN ----

void ReadVun(Report& r, const ByteSource& source) {
  // Set before any check, so a refused header is still reported as VUN.
  r.kind = FileKind::kVun;
  const std::vector<uint8_t> head = ReadBytes(source, 0, VUN_HEADER_BYTES);
  VunLayout layout{};
  if (head.size() < VUN_HEADER_BYTES) {
    r.messages.emplace_back("shorter than the 6144-byte VUN header");
    return;
  }
  if (VUN_ParseHeader(head.data(), static_cast<int32_t>(head.size()), &layout) != 0) {
    r.messages.emplace_back("not a well-formed VUN header");
    return;
  }
  r.alignment = layout.align;
  r.blockRate = static_cast<uint32_t>(layout.blockRate);
  int64_t channels = 0;
  for (uint32_t t = 0; t < layout.numTracks; ++t) {
    const VunTrack& k = layout.tracks[t];
    // Facts are stored before they are judged. A track or phrase at fault still shows up in the
    // report next to its reason.
    r.tracks.push_back(VunTrackFacts{k.rate, k.channels});
    channels += k.channels;
    const std::string track = "track " + std::to_string(t) + ": ";
    if (k.channels < 1 || k.channels > 2) {
      r.messages.push_back(track + std::to_string(k.channels) + " channels (1 or 2 play)");
    }
    // At most one of these three faults is named for a track, while the channel fault above is
    // independent. If track 0 has 48000 Hz and track 1 has 44100, track 1 is the one reported. The
    // block size is widened to 64 bits so that adding the packet head can't wrap.
    if (k.rate < kMinRate || k.rate > kMaxRate) {
      r.messages.push_back(track + "unsupported sample rate " + std::to_string(k.rate));
    } else if (k.rate != layout.tracks[0].rate) {
      r.messages.push_back(track + "rate " + std::to_string(k.rate) + " differs from track 0's " +
                           std::to_string(layout.tracks[0].rate));
    } else if (uint64_t{k.blockBytes} + VUN_PACKET_HEAD_BYTES > kMaxPacketBytes) {
      r.messages.push_back(track + "interleave blocks too large for a packet");
    }
  }
  if (layout.numTracks == 0) r.messages.emplace_back("no track");
  for (uint32_t i = 0; i < layout.numSongs; ++i) {
    const VunSong& g = layout.songs[i];
    r.songs.push_back(VunSongFacts{g.beginPhrase, g.endPhrase, g.loopStart, g.loopEnd});
  }
  // Phrases are found by sectors: each behind the header, on sector boundaries, inside
  // the file (its last sector counted whole) and after the one before.
  const uint64_t limit = (source.Size() + kSector - 1) / kSector * kSector;
  // Summed in 64 bits, as the phrase counts together may exceed what one 32-bit field holds.
  uint64_t frames = 0;
  for (uint32_t i = 0; i < layout.numPhrases; ++i) {
    const VunPhrase& p = layout.phrases[i];
    r.phrases.push_back(VunPhraseFacts{p.offset, p.size, p.samples, p.rate});
    frames += p.samples;
    const std::string phrase = "phrase " + std::to_string(i) + ": ";
    // In a file of 10000 bytes the limit is 10240, so a phrase at 8192 with 2048 bytes passes
    // although its last sector is cut short. Only the first fault that applies to a phrase is
    // named.
    if (p.offset < VUN_HEADER_BYTES || p.size == 0 || p.offset % kSector != 0 || p.size % kSector != 0) {
      r.messages.push_back(phrase + "not on sector boundaries behind the header");
    } else if (uint64_t{p.offset} + p.size > limit) {
      r.messages.push_back(phrase + "lies past the end of the file");
    } else if (i > 0 && p.offset < uint64_t{layout.phrases[i - 1].offset} + layout.phrases[i - 1].size) {
      // Only the direct predecessor is compared, so phrases must stand in ascending order. One
      // that starts ahead of its predecessor gets this message too.
      r.messages.push_back(phrase + "overlaps the phrase before");
    }
  }
  if (layout.numPhrases == 0) r.messages.emplace_back("no phrase");
  if (layout.numTracks > 0) r.rate = layout.tracks[0].rate;
  // The sum over the tracks: one stereo and one mono track make 3. The rate is that of track 0 and
  // the frames are those of the phrases together, which is what Duration divides.
  r.channels = channels;
  r.frames = static_cast<int64_t>(frames);
  // Any message refuses the file, so nothing merely informative may be added to the list in this
  // reader. ReadKob and ReadVyr decide the same way.
  r.accepted = r.messages.empty();
}

// A container's own list names the first few entries at fault and counts the rest; each
// entry keeps its own reason.
constexpr size_t kNamedFaults = 8;

void EntryFault(Report& r, size_t* faults, const std::string& text) {
  // The count goes up even when the text is no longer stored, because CountFaults needs the full
  // number.
  if (++*faults <= kNamedFaults) r.messages.push_back(text);
}

void CountFaults(Report& r, size_t faults, const char* what) {
  // Eleven faults give eight named ones and then "and 3 more". The first fault is itself stored,
  // so a container with any fault ends up with a message and is refused.
  if (faults > kNamedFaults) r.messages.push_back("and " + std::to_string(faults - kNamedFaults) + " more " + what);
}

// ---- KOB ----

void ReadKob(Report& r, const ByteSource& source) {
  r.kind = FileKind::kKob;
  const uint64_t size = source.Size();
  const std::vector<uint8_t> head = ReadBytes(source, 0, 8);
  if (head.size() < 8) {
    r.messages.emplace_back("shorter than a KOB header");
    return;
  }
  const uint32_t n = LoadLe32(head.data() + 4);
  // Kept before the limit is checked, so the report of a refused archive still gives the count it
  // claims.
  r.slots = n;
  // Bounds n before it is used to work out the table size and the offsets below.
  if (n > KOB_MAX_SLOTS) {
    r.messages.push_back("slot count " + std::to_string(n) + " above " + std::to_string(KOB_MAX_SLOTS));
    return;
  }
  const uint64_t headerSize = KOB_HeaderSize(n);
  const std::vector<uint8_t> table = ReadBytes(source, 0, headerSize);
  // ReadBytes stops at the end of the source, so a short result is how a truncated table shows.
  if (table.size() < headerSize) {
    r.messages.push_back("the slot table (" + std::to_string(headerSize) + " bytes) reaches past the end of the file");
    return;
  }
  // The name locator follows the slot entries of 8 bytes each: with 3 slots its offset is at byte
  // 32 and its length at byte 36. KOB_HeaderSize has to take in these 8 bytes for the loads to
  // stay inside the table.
  const uint32_t namesAt = LoadLe32(table.data() + 8 + 8ull * n);
  const uint32_t namesLength = LoadLe32(table.data() + 12 + 8ull * n);
  r.nameTable = std::make_pair(namesAt, namesLength);
  // The name records, when the locator points at a whole table inside the file.
  std::vector<uint8_t> names;
  if (namesLength == uint64_t{KOB_NAME_RECORD_SIZE} * n && uint64_t{namesAt} + namesLength <= size) {
    // A locator that fails the test above leaves names empty without a message: the archive loses
    // its names but is not refused for it.
    names = ReadBytes(source, namesAt, namesLength);
  }
  size_t faults = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const KobEntry e = KOB_LoadEntry(table.data(), i);
    // An empty slot is 0/0 (slot 0 may keep the first data offset with length 0).
    if (e.lengthInBytes == 0 && (e.offset == 0 || i == 0)) continue;
    EntryFacts entry;
    // Empty slots are not listed, so the position in r.entries can differ from the slot number
    // kept here. A later slot with length 0 but an offset, such as 4096/0, is listed and comes out
    // as empty.
    entry.index = i;
    entry.offset = e.offset;
    entry.size = e.lengthInBytes;
    // A short read of the name table drops the names altogether, so the record offset below can't
    // run past the buffer.
    if (names.size() == namesLength && !names.empty()) {
      const char* field = reinterpret_cast<const char*>(names.data() + uint64_t{KOB_NAME_RECORD_SIZE} * i);
      // A name may fill its field with no terminating zero, so the search for one is bounded by
      // the field size.
      entry.name = std::string(field, strnlen(field, KOB_NAME_FIELD_SIZE));
    }
    if (uint64_t{e.offset} + e.lengthInBytes > size) {
      EntryFault(r, &faults, "slot " + std::to_string(i) + " lies past the end of the file");
      entry.sound.messages.emplace_back("lies past the end of the file");
    } else {
      // What is wrong inside the file stays in entry.sound. Only a slot lying outside the archive
      // counts against the archive itself.
      entry.sound = InsideSound(WindowSource(source, e.offset, e.lengthInBytes));
    }
    r.entries.push_back(std::move(entry));
  }
  CountFaults(r, faults, r.kind == FileKind::kKob ? "slots" : "entries");
  r.accepted = r.messages.empty();
}

// ---- VYR ----

constexpr int32_t kMaxVyrEntries = 65535;

void ReadVyr(Report& r, const ByteSource& source) {
  r.kind = FileKind::kVyr;
  const uint64_t size = source.Size();
  const std::vector<uint8_t> head = ReadBytes(source, 0, 8);
  if (head.size() < 8) {
    r.messages.emplace_back("shorter than a VYR header");
    return;
  }
  // The count is read as signed, so a field of 0x80000000 or more turns negative and is refused by
  // the test for zero or below.
  const auto count = static_cast<int32_t>(LoadBe32(head.data() + 4));
  r.slots = count;
  if (count <= 0) {
    r.messages.push_back("entry count " + std::to_string(count));
    return;
  }
  // As many entries as a KOB archive has slots at most are looked at, so a count of
  // millions in a large file cannot hold the tool up.
  if (count > kMaxVyrEntries) {
    r.messages.push_back("entry count " + std::to_string(count) + " (at most " + std::to_string(kMaxVyrEntries) +
                         " are examined)");
    return;
  }
  const uint64_t tableEnd = 8 + 8 * static_cast<uint64_t>(count);
  if (tableEnd > size) {
    r.messages.push_back("the entry table (" + std::to_string(count) + " entries) reaches past the end of the file");
    return;
  }
  // The table is read without the 8-byte header, so entry i starts at 8 * i. For 3 entries
  // tableEnd is 32 and 24 bytes are read.
  const std::vector<uint8_t> table = ReadBytes(source, 8, tableEnd - 8);
  if (table.size() != tableEnd - 8) {
    r.messages.emplace_back("the entry table cannot be read");
    return;
  }
  size_t faults = 0;
  for (int32_t i = 0; i < count; ++i) {
    EntryFacts entry;
    entry.index = static_cast<uint32_t>(i);
    // Only the offset is taken from an entry. No size is recorded, and both renderers leave it out
    // for that reason.
    entry.offset = LoadBe32(table.data() + 8ull * static_cast<uint32_t>(i));
    // At least two bytes must remain, the length of the mark IsStreamMark looks for.
    if (entry.offset + 2 > size) {
      entry.sound.messages.emplace_back("the entry's stream lies outside the container");
      EntryFault(r, &faults, "entry " + std::to_string(i) + ": the stream lies outside the container");
    } else {
      // The stream runs to its end record, so it may reach to the container's end.
      entry.sound = InsideSound(WindowSource(source, entry.offset, size - entry.offset));
      // A stream with a refused header still has kind VOK here, so it keeps its own reason and the
      // container stays acceptable. Anything else, a WAV included, refuses the container.
      if (entry.sound.kind != FileKind::kVok && entry.sound.kind != FileKind::kVem) {
        entry.sound.messages.emplace_back("not a VOK stream");
        EntryFault(r, &faults, "entry " + std::to_string(i) + ": not a VOK stream");
      }
    }
    r.entries.push_back(std::move(entry));
  }
  CountFaults(r, faults, r.kind == FileKind::kKob ? "slots" : "entries");
  r.accepted = r.messages.empty();
}

bool HasVyrExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Folds only the ASCII capitals, so the result doesn't depend on the locale: "A.VYR" and "a.vyr"
  // both match.
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".vyr";
}

void Inspect(Report& r, const ByteSource& source, const std::string* path) {
  // The marks are tested before the name, so a KOB archive called x.vyr is read as KOB. VYR is
  // chosen by its extension alone, as no mark for it is tested here.
  const std::vector<uint8_t> head = ReadBytes(source, 0, 4);
  if (IsStreamMark(head)) {
    ReadStream(r, source);
  } else if (StartsWith(head, 0, "VUNF")) {
    ReadVun(r, source);
  } else if (StartsWith(head, 0, "KOB") && head.size() >= 4 && head[3] == 0) {
    // StartsWith leaves out the terminating zero, so the fourth byte of the mark is tested by
    // itself.
    ReadKob(r, source);
  } else if (HasVyrExtension(r.file)) {
    ReadVyr(r, source);
  } else {
    ReadWave(r, path, source);  // the reader says why, when it is none of the two
  }
}

}  // namespace

std::optional<double> SoundFacts::Duration() const {
  // A missing or non-positive rate has no duration, while zero frames at a valid rate give 0. For
  // example, 88200 frames at 44100 Hz give 2.0 seconds.
  if (!rate || !frames || *rate <= 0) return std::nullopt;
  return static_cast<double>(*frames) / static_cast<double>(*rate);
}

const char* KindName(FileKind kind) {
  // With no default, a compiler can warn when an enumerator is added but not handled. The return
  // behind the switch covers values outside the enum. KindTitle is built alike and needs the same
  // addition.
  switch (kind) {
    case FileKind::kUnknown: return "other";
    case FileKind::kEmpty: return "empty";
    case FileKind::kWav: return "wav";
    case FileKind::kAiff: return "aiff";
    case FileKind::kVok: return "vok";
    case FileKind::kVem: return "vem";
    case FileKind::kVun: return "vun";
    case FileKind::kKob: return "kob";
    case FileKind::kVyr: return "vyr";
  }
  return "other";
}

// The spelling for the text report; KindName gives the lower-case one written to JSON.
const char* KindTitle(FileKind kind) {
  switch (kind) {
    case FileKind::kUnknown: return "other";
    case FileKind::kEmpty: return "empty";
    case FileKind::kWav: return "WAV";
    case FileKind::kAiff: return "AIFF";
    case FileKind::kVok: return "VOK";
    case FileKind::kVem: return "VEM";
    case FileKind::kVun: return "VUN";
    case FileKind::kKob: return "KOB";
    case FileKind::kVyr: return "VYR";
  }
  return "other";
}

Report InspectBytes(const ByteSource& source, const std::string& name) {
  // Without this the budget would be what the previous inspection left, or 0 on the first one, and
  // inside files would get no loop proposal.
  g_scanLeft = kScanBudget;
  Report r;
  r.file = name;
  // There is no path to reopen, so WAV and AIFF data is read through the source and draws on the
  // budget. The name serves only as a label and for the extension test.
  Inspect(r, source, nullptr);
  return r;
}

Report InspectFile(const std::string& path) {
  g_scanLeft = kScanBudget;
  Report r;
  r.file = path;
  // Only regular files are looked at: a FIFO or a device would hold the tool up for ever.
  PlatOpenError why = PlatOpenError::kNone;
  const int fd = PlatFileOpenRead(path.c_str(), &why);
  if (fd < 0) {
    if (why == PlatOpenError::kNotRegular) {
      r.messages.push_back(path + " is not a regular file");
      return r;
    }
    // With a path given, ReadWave opens the file by that path and never reads the empty source.
    ReadWave(r, &path, MemorySource({}));  // the reader names what it cannot open
    return r;
  }
  const FileSource source(fd);
  Inspect(r, source, &path);
  // The source reads through fd, so the descriptor may be closed only after Inspect has returned.
  PlatFileClose(fd);
  return r;
}

// ---- JSON ----

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the byte there does
// not start one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t Utf8Length(const std::string& text, size_t i) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative.
  const auto at = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  // These bounds hold for the second byte only, and some lead bytes narrow them. ED A0 80 would
  // encode the surrogate U+D800: ED lowers hi to 9F, A0 lies above it, and the result is 0. E0 and
  // F0 raise lo against overlong forms; F4 lowers hi to stay within U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so the bytes of a sequence cut off by the end of the text are
  // never read.
  if (i + n > text.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

// An object's members in order, written as "key":value pairs.
class Obj {
 public:
  // The value must already be JSON and the key must need no escaping, since neither is changed
  // here. Text from files goes through Str.
  Obj& Raw(const char* key, const std::string& value) {
    text_ += (text_.empty() ? "" : ",") + std::string("\"") + key + "\":" + value;
    return *this;
  }
  Obj& Str(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
  Obj& Int(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
  Obj& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  Obj& OptInt(const char* key, const std::optional<int64_t>& value) {
    // A missing value is written as null, so the key is present either way.
    return Raw(key, value ? std::to_string(*value) : "null");
  }
  std::string Done() const { return "{" + text_ + "}"; }

 private:
  std::string text_;
};

// Seconds as printf's %.3f writes them, by the standard library's exact conversion: the
// same text whatever C library the program runs on.
std::string Seconds(const std::optional<double>& seconds) {
  if (!seconds) return "null";
  char text[400];  // a double's integer part has at most 309 digits
  // At most a sign, 309 digits, a point and 3 decimals are written, 314 characters in all, so the
  // buffer can't be too small and the error code is not looked at.
  return std::string(text, std::to_chars(text, text + sizeof text, *seconds, std::chars_format::fixed, 3).ptr);
}

std::string StringList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& m : items) out += (out.empty() ? "" : ",") + JsonString(m);
  return "[" + out + "]";
}

std::string LoopJson(const std::optional<LoopFacts>& loop) {
  if (!loop) return "null";
  Obj o;
  o.Int("start", static_cast<int64_t>(loop->start)).Int("end", static_cast<int64_t>(loop->end));
  if (loop->inStream) {
    o.Int("startByte", loop->startByte).Int("endByte", loop->endByte).Int("insertSamples", loop->insertSamples);
  }
  return o.Done();
}

// The facts every kind shares, then the kind's own.
void SoundJson(Obj& o, const SoundFacts& s) {
  o.Bool("accepted", s.accepted);
  o.Str("kind", KindName(s.kind));
  o.OptInt("rate", s.rate).OptInt("channels", s.channels).OptInt("frames", s.frames);
  o.Raw("duration", Seconds(s.Duration()));
  o.Raw("loop", LoopJson(s.loop));
  o.Raw("messages", StringList(s.messages));
  if (!s.accepted) {
    // Only kinds that could be meant as encoder input get a verdict. A refused stream or container
    // has just its messages.
    if (s.kind == FileKind::kWav || s.kind == FileKind::kAiff || s.kind == FileKind::kUnknown) {
      o.Raw("encoder",
            Obj()
                .Raw("vok", Obj().Bool("accepts", false).Raw("reasons", StringList(s.wave.vokRefusals)).Done())
                .Raw("vem", Obj().Bool("accepts", false).Raw("reasons", StringList(s.wave.vemRefusals)).Done())
                .Done());
    }
    return;
  }
  switch (s.kind) {
    case FileKind::kVok:
    case FileKind::kVem:
      o.Int("version", s.stream.version)
          .Int("encodingType", s.stream.encodingType)
          .Bool("scrambled", s.stream.scrambled);
      break;
    case FileKind::kWav:
    case FileKind::kAiff: {
      std::string markers;
      for (const auto& [id, position] : s.wave.markers) {
        markers += (markers.empty() ? "" : ",") + Obj().Int("id", id).Int("position", position).Done();
      }
      std::string loops;
      for (const auto& [start, end] : s.wave.samplerLoops) {
        loops += (loops.empty() ? "" : ",") + Obj().Int("start", start).Int("end", end).Done();
      }
      o.Int("bits", s.wave.bits).Raw("markers", "[" + markers + "]").Raw("samplerLoops", "[" + loops + "]");
      // Acceptance is nothing but an empty reason list, here as in EncoderLine.
      const auto verdict = [](const std::vector<std::string>& why) {
        return Obj().Bool("accepts", why.empty()).Raw("reasons", StringList(why)).Done();
      };
      o.Raw("encoder", Obj().Raw("vok", verdict(s.wave.vokRefusals)).Raw("vem", verdict(s.wave.vemRefusals)).Done());
      break;
    }
    default: break;
  }
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\udc%02x", c);
      out += esc;
      ++i;
      continue;
    }
    if (n > 1) {
      // Well-formed characters beyond ASCII are copied as they are, not escaped.
      out.append(text, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string ReportJson(const Report& r) {
  Obj o;
  o.Str("file", r.file);
  SoundJson(o, r);
  // A header that was too short or didn't parse leaves both lists empty, and these keys are then
  // left out. A parsed file with faults still gets them.
  if (r.kind == FileKind::kVun && (!r.tracks.empty() || !r.phrases.empty())) {
    std::string tracks;
    for (const auto& t : r.tracks) {
      tracks += (tracks.empty() ? "" : ",") + Obj().Int("rate", t.rate).Int("channels", t.channels).Done();
    }
    std::string phrases;
    for (size_t i = 0; i < r.phrases.size(); ++i) {
      const VunPhraseFacts& p = r.phrases[i];
      // A phrase's duration goes by its own rate, not track 0's, and is null when that rate is 0.
      const std::optional<double> seconds = p.rate > 0 ? std::optional<double>(static_cast<double>(p.samples) / p.rate)
                                                       : std::nullopt;
      phrases += (phrases.empty() ? "" : ",") + Obj()
                                                    .Int("index", static_cast<int64_t>(i))
                                                    .Int("offset", p.offset)
                                                    .Int("size", p.size)
                                                    .Int("frames", p.samples)
                                                    .Int("rate", p.rate)
                                                    .Raw("duration", Seconds(seconds))
                                                    .Done();
    }
    std::string songs;
    for (const auto& g : r.songs) {
      songs +=
          (songs.empty() ? "" : ",") +
          Obj().Int("begin", g.begin).Int("end", g.end).Int("loopStart", g.loopStart).Int("loopEnd", g.loopEnd).Done();
    }
    o.Int("alignment", r.alignment).Int("blockRate", r.blockRate);
    o.Raw("tracks", "[" + tracks + "]").Raw("phrases", "[" + phrases + "]").Raw("songs", "[" + songs + "]");
  }
  if (r.kind == FileKind::kKob || r.kind == FileKind::kVyr) {
    o.Int(r.kind == FileKind::kKob ? "slots" : "count", r.slots);
    if (r.nameTable) {
      o.Raw("nameTable", Obj().Int("offset", r.nameTable->first).Int("size", r.nameTable->second).Done());
    }
    std::string entries;
    for (const EntryFacts& e : r.entries) {
      Obj item;
      item.Int("index", e.index).Int("offset", static_cast<int64_t>(e.offset));
      if (e.size) item.Int("size", static_cast<int64_t>(*e.size));
      if (e.name) item.Str("name", *e.name);
      item.Str("kind", KindName(e.sound.kind));
      // Unknown and empty entries have no header to describe, so header is null and any messages
      // are put on the entry itself.
      const bool sound = e.sound.kind != FileKind::kUnknown && e.sound.kind != FileKind::kEmpty;
      if (sound) {
        Obj header;
        // The same function as for a top-level file, so an entry's header has the same keys in the
        // same order.
        SoundJson(header, e.sound);
        item.Raw("header", header.Done());
      } else {
        item.Raw("header", "null");
        if (!e.sound.messages.empty()) item.Raw("messages", StringList(e.sound.messages));
      }
      entries += (entries.empty() ? "" : ",") + item.Done();
    }
    o.Raw("entries", "[" + entries + "]");
  }
  return o.Done();
}

// ---- text ----

namespace {

// The result is cut at 511 characters. As with printf, arguments must match the format, and
// strings are passed as c_str(); a temporary string lives until the call is over.
std::string Format(const char* format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string Plural(int64_t n, const char* word, const char* words = nullptr) {
  // 1 gives "1 track" and 0 gives "0 tracks"; a plural that doesn't just add an s is passed as the
  // third argument.
  return std::to_string(n) + " " + (n == 1 ? word : words != nullptr ? words : std::string(word) + "s");
}

// "VOK, 44100 Hz, 2 channels, 88200 samples (2.000 s), version 4, not scrambled" and so on.
std::string SoundLine(const SoundFacts& s) {
  // Reached for container entries: ReportText deals with a refused single file before it gets
  // here. Past this test the readers have set rate, channels and frames, which is why they are
  // dereferenced without a check.
  if (!s.accepted) {
    std::string why;
    for (const auto& m : s.messages) why += (why.empty() ? "" : "; ") + m;
    return std::string(KindTitle(s.kind)) + ", refused: " + why;
  }
  const double seconds = s.Duration().value_or(0.0);
  switch (s.kind) {
    case FileKind::kVok:
    case FileKind::kVem:
      return Format("%s, %lld Hz, %s, %lld samples (%s s), version %d, %s", KindTitle(s.kind),
                    static_cast<long long>(*s.rate), Plural(*s.channels, "channel").c_str(),
                    static_cast<long long>(*s.frames), Seconds(seconds).c_str(), s.stream.version,
                    s.stream.scrambled ? "scrambled" : "not scrambled");
    case FileKind::kWav:
    case FileKind::kAiff:
      return Format("%s, %lld Hz, %s, %d bits, %lld sample frames", KindTitle(s.kind), static_cast<long long>(*s.rate),
                    Plural(*s.channels, "channel").c_str(), s.wave.bits, static_cast<long long>(*s.frames));
    default: return KindTitle(s.kind);
  }
}

std::string EncoderLine(const SoundFacts& s) {
  // A stereo file gives "VOK yes, VEM no (VEM is mono only; the file has 2 channels)".
  const auto verdict = [](const char* what, const std::vector<std::string>& why) {
    std::string text = std::string(what) + (why.empty() ? " yes" : " no (");
    for (size_t i = 0; i < why.size(); ++i) text += (i == 0 ? "" : "; ") + why[i];
    return text + (why.empty() ? "" : ")");
  };
  return "  encoder: " + verdict("VOK", s.wave.vokRefusals) + ", " + verdict("VEM", s.wave.vemRefusals) + "\n";
}

}  // namespace

std::string RefusalLine(const Report& r) {
  std::string why;
  for (const auto& m : r.messages) {
    // A library message on one line: its line breaks become blanks, trailing ones go.
    std::string one;
    for (char c : m) one += (c == '\n' || c == '\r') ? ' ' : c;
    while (!one.empty() && one.back() == ' ') one.pop_back();
    why += (why.empty() ? "" : "; ") + one;
  }
  // The caller gets a reason even when no message was stored or they consisted of blanks only.
  if (why.empty()) why = "not a WAV or AIFF file";
  return why;
}

std::string ReportText(const Report& r) {
  std::string out;
  const auto line = [&out](const std::string& text) { out += text + "\n"; };
  // A refused stream is reported on a single line, with its messages flattened by RefusalLine.
  if (!r.accepted && (r.kind == FileKind::kVok || r.kind == FileKind::kVem)) {
    line(r.file + ": " + RefusalLine(r));
    return out;
  }
  // Nothing could be listed, so the reasons alone are printed. A container that was read in part
  // goes on to the full listing and has its reasons added at the end.
  if (!r.accepted && r.tracks.empty() && r.entries.empty() && r.phrases.empty()) {
    line(r.file + ": refused");
    for (const auto& m : r.messages) line("  " + m);
    if (r.kind == FileKind::kUnknown || r.kind == FileKind::kWav || r.kind == FileKind::kAiff) {
      // The reasons are not repeated here, as they are the messages just printed.
      line("  encoder: VOK no, VEM no");
    }
    return out;
  }
  const double seconds = r.Duration().value_or(0.0);
  switch (r.kind) {
    case FileKind::kVok:
    case FileKind::kVem:
      line(r.file + ": " + SoundLine(r));
      if (r.loop) {
        line(Format("  loop: samples %llu-%llu (bytes %u-%u, %u silent samples inserted)",
                    static_cast<unsigned long long>(r.loop->start), static_cast<unsigned long long>(r.loop->end),
                    r.loop->startByte, r.loop->endByte, r.loop->insertSamples));
      }
      break;
    case FileKind::kWav:
    case FileKind::kAiff:
      line(r.file + ": " + SoundLine(r));
      for (const auto& [id, position] : r.wave.markers)
        line(Format("  marker %d at %lld", id, static_cast<long long>(position)));
      for (const auto& [start, end] : r.wave.samplerLoops) {
        line(Format("  sampler loop %lld-%lld", static_cast<long long>(start), static_cast<long long>(end)));
      }
      if (r.loop) {
        line(Format("  proposed loop: %llu-%llu", static_cast<unsigned long long>(r.loop->start),
                    static_cast<unsigned long long>(r.loop->end)));
      } else {
        // Also printed when the scan was skipped for lack of budget; the text doesn't tell the two
        // cases apart.
        line("  proposed loop: none");
      }
      out += EncoderLine(r);
      break;
    case FileKind::kVun:
      line(Format("%s: VUN, %lld Hz, %s (%s), %s, %lld samples (%s s)", r.file.c_str(),
                  static_cast<long long>(r.rate.value_or(0)),
                  Plural(static_cast<int64_t>(r.tracks.size()), "track").c_str(),
                  Plural(r.channels.value_or(0), "channel").c_str(),
                  Plural(static_cast<int64_t>(r.phrases.size()), "phrase").c_str(),
                  static_cast<long long>(r.frames.value_or(0)), Seconds(seconds).c_str()));
      for (size_t t = 0; t < r.tracks.size(); ++t) {
        line(Format("  track %zu: %s, %u Hz", t, Plural(r.tracks[t].channels, "channel").c_str(), r.tracks[t].rate));
      }
      for (size_t i = 0; i < r.phrases.size(); ++i) {
        const VunPhraseFacts& p = r.phrases[i];
        // A phrase without a rate shows 0.000 s here, where the JSON has null.
        line(Format("  phrase %zu: offset %u, %u bytes, %u samples (%s s)", i, p.offset, p.size, p.samples,
                    Seconds(p.rate > 0 ? static_cast<double>(p.samples) / p.rate : 0.0).c_str()));
      }
      break;
    case FileKind::kKob:
    case FileKind::kVyr:
      // For KOB the first number counts the slots in the header and the second the listed ones, as
      // in "8 slots, 3 inside files". ReadVyr lists an entry for each one counted, so a second
      // number would add nothing.
      line(r.file + ": " + KindTitle(r.kind) + ", " +
           (r.kind == FileKind::kKob ? Plural(r.slots, "slot") : Plural(r.slots, "entry", "entries")) +
           (r.kind == FileKind::kKob ? ", " + Plural(static_cast<int64_t>(r.entries.size()), "inside file") : ""));
      for (const EntryFacts& e : r.entries) {
        std::string text = Format("  %s %u: offset %llu", r.kind == FileKind::kKob ? "slot" : "entry", e.index,
                                  static_cast<unsigned long long>(e.offset));
        if (e.size) text += Format(", %llu bytes", static_cast<unsigned long long>(*e.size));
        if (e.name) text += ", " + *e.name;
        const bool sound = e.sound.kind != FileKind::kUnknown && e.sound.kind != FileKind::kEmpty;
        text += ": " + (sound ? SoundLine(e.sound) : std::string(KindTitle(e.sound.kind)));
        // Only the first message is shown, to keep an entry on one line; the JSON has the full
        // list.
        if (!sound && !e.sound.messages.empty()) text += " (" + e.sound.messages.front() + ")";
        line(text);
      }
      break;
    default: break;
  }
  // Only files with something to list come this far when refused, so the reasons follow the
  // tracks, phrases or entries they speak of.
  if (!r.accepted) {
    line("  refused:");
    for (const auto& m : r.messages) line("    " + m);
  }
  return out;
}

}  // namespace qel::encoder
