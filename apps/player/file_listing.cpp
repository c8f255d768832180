/*
 * Reads headers to describe a player file in text lines and to check a start position before
 * playing. ListFile picks a lister by the file's type; the KOB, VYR and VUN listers append a head
 * line and then rows, while other known types get one line with no look inside. The listers,
 * ContainerEntries and ReadVunSummary go through ReadAt, which opens and closes the file per call,
 * so nothing stays open between steps. StartProblem and VunInfo reuse the same header readers,
 * which keeps their limits in line with the listing.
 */
#include "apps/player/file_listing.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "apps/player/player_text.h"
#include "apps/player/vyr.h"
#include "kob/kob.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "vun/vunfmt.h"

namespace vokplayer {

namespace {

// A stream's header needs far less; a VOK loop block included.
constexpr int64_t kStreamHead = 2048;

// `bytes` bytes at `offset`, fewer at the file's end; empty when unreadable.
std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, int64_t bytes) {
  std::vector<uint8_t> out;
  const int fd = qel::PlatFileOpenRead(path.c_str());
  if (fd < 0) return out;
  // Sized for the full request first, then trimmed to what was really read. A failed read gives a
  // negative count, which the clamp turns into an empty result, so callers need only check the
  // size.
  out.resize(static_cast<size_t>(bytes));
  const int64_t got = qel::PlatFileReadAt(fd, out.data(), bytes, offset);
  qel::PlatFileClose(fd);
  out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return out;
}

int64_t SizeOf(const std::string& path) {
  const int fd = qel::PlatFileOpenRead(path.c_str());
  if (fd < 0) return -1;
  const int64_t size = qel::PlatFileSize(fd);
  qel::PlatFileClose(fd);
  return size;
}

const char* ChannelWord(int32_t channels) { return channels == 1 ? "mono" : channels == 2 ? "stereo" : "channels?"; }

// "VOK 22050 Hz stereo 0:01.50" from a stream's fixed header fields (mark, encoding
// type, channels, rate, total samples), or why it is no stream.
std::string StreamText(const std::vector<uint8_t>& head) {
  // The 16-byte minimum covers the furthest field read below, the four sample-count bytes at
  // offset 12. An empty or short read therefore ends here as "not VOK data".
  if (head.size() < 16 || head[0] != 0x80 || head[1] != 0x00) return "not VOK data";
  const uint32_t rate = qel::LoadBe32(head.data() + 8);
  const uint32_t samples = qel::LoadBe32(head.data() + 12);
  char text[96];
  std::snprintf(text, sizeof text, "%s %u Hz %s %s", head[4] >= 5 ? "VEM" : "VOK", rate, ChannelWord(head[7]),
                LengthText(samples, static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX))).c_str());
  return text;
}

std::string Row(int64_t index, const std::string& text) { return "  " + std::to_string(index) + "  " + text; }

bool ListKob(const std::string& path, std::vector<std::string>* lines) {
  const std::string name = FileNameOf(path);
  const std::vector<uint8_t> head = ReadAt(path, 0, 8);
  // Comparing four bytes takes in the literal's closing zero, so the magic must be K, O, B and
  // then 0.
  if (head.size() < 8 || std::memcmp(head.data(), "KOB", 4) != 0) {
    lines->push_back(name + ": not a KOB archive");
    return false;
  }
  // The stored count is capped before it sizes the table read, so a damaged header cannot ask for
  // a huge buffer.
  const uint32_t slots = std::min(qel::LoadLe32(head.data() + 4), KOB_MAX_SLOTS);
  const std::vector<uint8_t> table = ReadAt(path, 0, static_cast<int64_t>(KOB_HeaderSize(slots)));
  if (table.size() < KOB_HeaderSize(slots)) {
    lines->push_back(name + ": the archive's table is cut short");
    return false;
  }
  lines->push_back(name + ": KOB, " + std::to_string(slots) + (slots == 1 ? " slot" : " slots"));
  const int64_t fileSize = SizeOf(path);
  // The names block's offset and length follow the 8-byte head and the 8-byte slot entries: with 2
  // slots they are at bytes 24 and 28.
  const uint32_t namesAt = qel::LoadLe32(table.data() + 8 + 8ull * slots);
  const uint32_t namesLength = qel::LoadLe32(table.data() + 12 + 8ull * slots);
  std::vector<uint8_t> names;
  // Names are optional. A block too short for a record per slot, or one running past the file, is
  // ignored and the rows appear without names. The sums are 64-bit so that a large offset plus
  // length cannot wrap round and pass.
  if (namesLength >= uint64_t{KOB_NAME_RECORD_SIZE} * slots && namesAt + uint64_t{namesLength} <= uint64_t(fileSize)) {
    names = ReadAt(path, namesAt, int64_t{KOB_NAME_RECORD_SIZE} * slots);
  }
  for (uint32_t i = 0; i < slots; ++i) {
    const KobEntry entry = KOB_LoadEntry(table.data(), i);
    std::string text;
    if (names.size() >= uint64_t{KOB_NAME_RECORD_SIZE} * (i + 1)) {
      const KobNameRecord record = KOB_LoadNameRecord(names.data() + uint64_t{KOB_NAME_RECORD_SIZE} * i);
      // The length is bounded by the field size because a name that fills its field has no closing
      // zero.
      const std::string slotName(record.name, strnlen(record.name, KOB_NAME_FIELD_SIZE));
      if (!slotName.empty()) text = slotName + "  ";
    }
    if (entry.lengthInBytes == 0) {
      text += "empty";
    } else if (entry.offset + uint64_t{entry.lengthInBytes} > uint64_t(fileSize)) {
      text += "past the archive's end";
    } else {
      text += StreamText(ReadAt(path, entry.offset, std::min<int64_t>(entry.lengthInBytes, kStreamHead)));
    }
    lines->push_back(Row(i, text));
  }
  return true;
}

bool ListVyr(const std::string& path, std::vector<std::string>* lines) {
  const std::string name = FileNameOf(path);
  const int64_t size = SizeOf(path);
  const std::vector<uint8_t> head = ReadAt(path, 0, kVyrHeaderBytes);
  VyrHeader header;
  // A negative size must be turned away here: the offset check below casts the size to unsigned,
  // where -1 would become an enormous limit.
  if (size < 0 || VyrReadHeader(head, &header) != VyrFault::kNone) {
    lines->push_back(name + ": not a VYR container");
    return false;
  }
  const int32_t count = std::max(header.count, 0);
  lines->push_back(name + ": VYR, " + std::to_string(count) + (count == 1 ? " entry" : " entries"));
  // The rows the table holds: a count beyond the file is said once, not row by row.
  const int64_t held = std::clamp<int64_t>((size - kVyrHeaderBytes) / kVyrEntryBytes, 0, count);
  const std::vector<uint8_t> table = ReadAt(path, 0, kVyrHeaderBytes + int64_t{kVyrEntryBytes} * held);
  // The table's real size is tested again for each row, since the read may return fewer bytes than
  // the file size promised.
  for (int64_t i = 0; i < held && table.size() >= static_cast<size_t>(kVyrHeaderBytes + kVyrEntryBytes * (i + 1));
       ++i) {
    // As playing checks an entry: its stream's two-byte mark inside the container.
    const uint32_t offset = qel::LoadBe32(table.data() + kVyrHeaderBytes + kVyrEntryBytes * i);
    lines->push_back(Row(i, uint64_t{offset} + 2 <= uint64_t(size) ? StreamText(ReadAt(path, offset, kStreamHead))
                                                                   : VyrFaultText(VyrFault::kOffsetOutside)));
  }
  // With a count of 10 and room for 4 table entries, rows 0 to 3 are listed and this adds one line
  // for "4 to 9". The listing still counts as a success.
  if (held < count) {
    lines->push_back("  " + std::to_string(held) + " to " + std::to_string(count - 1) + "  " +
                     VyrFaultText(VyrFault::kTableOutside));
  }
  return true;
}

bool ListVun(const std::string& path, std::vector<std::string>* lines) {
  const std::string name = FileNameOf(path);
  VunSummary vun;
  if (!ReadVunSummary(path, &vun)) {
    lines->push_back(name + ": not a VUN file");
    return false;
  }
  char text[160];
  const auto phrases = static_cast<int32_t>(vun.phraseSamples.size());
  std::snprintf(text, sizeof text, "%s: VUN, %d track%s, %d Hz %s, %d phrase%s, %s", name.c_str(), vun.tracks,
                vun.tracks == 1 ? "" : "s", vun.rate, ChannelWord(vun.channels), phrases, phrases == 1 ? "" : "s",
                LengthText(vun.SamplesFrom(0), vun.rate).c_str());
  lines->push_back(text);
  for (int32_t p = 0; p < phrases; ++p) {
    lines->push_back("  phrase " + std::to_string(p) + "  " +
                     LengthText(vun.phraseSamples[static_cast<size_t>(p)], vun.rate));
  }
  return true;
}

}  // namespace

// A negative `first` counts from phrase 0, and one past the end gives 0. For phrases of 100, 200
// and 300 samples, 1 gives 500 and -1 gives 600.
int64_t VunSummary::SamplesFrom(int32_t first) const {
  int64_t total = 0;
  for (size_t p = static_cast<size_t>(std::max(first, 0)); p < phraseSamples.size(); ++p) total += phraseSamples[p];
  return total;
}

bool ReadVunSummary(const std::string& path, VunSummary* summary) {
  const std::vector<uint8_t> head = ReadAt(path, 0, VUN_HEADER_BYTES);
  if (head.size() < VUN_HEADER_BYTES) return false;
  static VunLayout layout;  // large; the terminal player reads one header at a time
  // At least one track is required because the rate and channels below come from track 0.
  // `summary` is untouched until this check has passed.
  if (VUN_ParseHeader(head.data(), static_cast<int32_t>(head.size()), &layout) != 0 || layout.numTracks == 0) {
    return false;
  }
  summary->tracks = layout.numTracks;
  summary->rate = static_cast<int32_t>(layout.tracks[0].rate);
  summary->channels = layout.tracks[0].channels;
  // Cleared so that a summary used twice does not keep the earlier file's phrases.
  summary->phraseSamples.clear();
  for (uint32_t p = 0; p < layout.numPhrases; ++p) summary->phraseSamples.push_back(layout.phrases[p].samples);
  return true;
}

bool ListFile(const std::string& path, std::vector<std::string>* lines) {
  switch (TypeOf(path)) {
    case FileType::kKob: return ListKob(path, lines);
    case FileType::kVyr: return ListVyr(path, lines);
    case FileType::kVun: return ListVun(path, lines);
    case FileType::kNone:
      lines->push_back(FileNameOf(path) + ": not a file kind the player knows (by its name)");
      return false;
    default: break;
  }
  // For the remaining types, opening the file is the only test; the contents are not examined.
  if (SizeOf(path) < 0) {
    lines->push_back(FileNameOf(path) + ": cannot be read");
    return false;
  }
  lines->push_back(FileNameOf(path) + ": " + TypeText(TypeOf(path)));
  return true;
}

std::string StartProblem(const std::string& path, int32_t entry, int32_t phrase) {
  const FileType type = TypeOf(path);
  // The bound is exclusive: in a container of 2 entries, 1 passes and 2 is refused. A count of -1
  // (unreadable) falls through to the empty answer.
  if (entry >= 0 && (type == FileType::kKob || type == FileType::kVyr)) {
    const int32_t entries = ContainerEntries(path);
    if (entries >= 0 && entry >= entries) {
      return "there is no entry " + std::to_string(entry) + " (entries 0 to " + std::to_string(entries - 1) + ")";
    }
  }
  VunSummary vun;
  // The order matters: a negative phrase is ruled out before the unsigned cast, and the header is
  // read only for a VUN file with a phrase asked for.
  if (phrase >= 0 && type == FileType::kVun && ReadVunSummary(path, &vun) &&
      static_cast<size_t>(phrase) >= vun.phraseSamples.size()) {
    return "there is no phrase " + std::to_string(phrase) + " (phrases 0 to " +
           std::to_string(static_cast<int64_t>(vun.phraseSamples.size()) - 1) + ")";
  }
  return "";
}

void VunInfo(const std::string& path, int32_t phrase, StreamInfo* info) {
  VunSummary vun;
  if (!ReadVunSummary(path, &vun)) return;
  // The total is summed in 64 bits and held at INT32_MAX to fit the field.
  info->samples = static_cast<int32_t>(std::min<int64_t>(vun.SamplesFrom(phrase), INT32_MAX));
  info->rate = vun.rate;
  info->channels = vun.channels;
}

int32_t ContainerEntries(const std::string& path) {
  const std::vector<uint8_t> head = ReadAt(path, 0, 8);
  if (head.size() < 8) return -1;
  if (TypeOf(path) == FileType::kKob) {
    if (std::memcmp(head.data(), "KOB", 4) != 0) return -1;
    // Capped as in ListKob, so both give the same number of slots.
    return static_cast<int32_t>(std::min(qel::LoadLe32(head.data() + 4), KOB_MAX_SLOTS));
  }
  VyrHeader header;
  if (VyrReadHeader(head, &header) != VyrFault::kNone) return -1;
  // This is the header's count, not compared with the file's size, so StartProblem can accept an
  // entry that ListVyr reports as outside the table.
  return std::max(header.count, 0);
}

}  // namespace vokplayer
