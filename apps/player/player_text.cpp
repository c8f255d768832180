/*
 * Sorts paths into file kinds by their last four characters, splits and joins them at separators,
 * and formats the player's counts and times. TypeOf looks a path up in one suffix table and
 * FilterShows judges through it, so a row added there reaches both. FileNameOf and FolderOf cut at
 * the same index, so folder plus name gives the path back. Nothing here keeps state between calls.
 */
#include "apps/player/player_text.h"

#include <cstdio>

#include "platform/system.h"

namespace vokplayer {

namespace {

struct SuffixRow {
  const char* suffix;
  FileType type;
};

// The comparison is exact, so each suffix needs a lower-case and an upper-case row; ".Wav" matches
// neither and gives kNone.
constexpr SuffixRow kSuffixes[] = {
    {".wav", FileType::kWav}, {".WAV", FileType::kWav},  {".aif", FileType::kAiff}, {".AIF", FileType::kAiff},
    {".iff", FileType::kAiff}, {".IFF", FileType::kAiff}, {".vok", FileType::kVok},  {".VOK", FileType::kVok},
    {".mez", FileType::kVok},  {".MEZ", FileType::kVok},  {".vem", FileType::kVem},  {".VEM", FileType::kVem},
    {".kob", FileType::kKob},  {".KOB", FileType::kKob},  {".vyr", FileType::kVyr},  {".VYR", FileType::kVyr},
    {".vun", FileType::kVun},  {".VUN", FileType::kVun},
};

bool IsSeparator(char c) { return qel::PlatIsPathSeparator(c); }

// Index just past the last separator: 2 for "a/b.vok", the full length for "a/". Counting down to
// i = 1 and testing i - 1 keeps the unsigned index from wrapping.
size_t NameStart(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

FileType TypeOf(const std::string& path) {
  // Without this check size() - 4 would wrap round for a shorter path.
  if (path.size() < 4) return FileType::kNone;
  const std::string tail = path.substr(path.size() - 4);
  for (const SuffixRow& row : kSuffixes) {
    if (tail == row.suffix) return row.type;
  }
  return FileType::kNone;
}

const char* TypeText(FileType type) {
  switch (type) {
    case FileType::kWav: return "WAV";
    case FileType::kAiff: return "AIFF";
    case FileType::kVok: return "VOK";
    case FileType::kVem: return "VEM";
    case FileType::kKob: return "KOB";
    case FileType::kVyr: return "VYR";
    case FileType::kVun: return "VUN";
    case FileType::kNone: break;
  }
  return "";
}

bool FilterShows(int32_t filter, const std::string& path) {
  const FileType type = TypeOf(path);
  switch (filter) {
    // KOB, VYR and VUN files have no filter of their own and show up under kFilterAll alone.
    case kFilterAll: return type != FileType::kNone;
    case kFilterVok: return type == FileType::kVok;
    case kFilterVem: return type == FileType::kVem;
    case kFilterWav: return type == FileType::kWav || type == FileType::kAiff;
    default: return false;
  }
}

std::string FileNameOf(const std::string& path) { return path.substr(NameStart(path)); }

std::string FolderOf(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
}

std::string Thousands(int64_t value) {
  const bool negative = value < 0;
  // Work on the unsigned magnitude so the smallest value has one too.
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits left are a multiple of three: in "1234567" before the 2 (6
    // left) and the 5 (3 left).
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string FileCountText(int64_t files) { return " " + Thousands(files) + " file(s)"; }

std::string LengthText(int64_t samples, int32_t rate) {
  const int64_t perCsec = rate / 100;
  // At 44100 a hundredth is 441 samples, so 2712150 samples give t = 6150 and the text "1:01.50".
  const int64_t t = perCsec > 0 ? samples / perCsec : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(t / 6000),
                static_cast<long long>(t / 100 % 60), static_cast<long long>(t % 100));
  return text;
}

const char* ChannelText(int32_t channels) {
  if (channels == 1) return "MONO";
  if (channels == 2) return "STEREO";
  return "-----";
}

std::string PaneTimeText(int64_t csec) {
  if (csec < 0) csec = 0;
  char text[48];
  std::snprintf(text, sizeof text, "  %2lld:%02lld.%02lld", static_cast<long long>(csec / 6000),
                static_cast<long long>(csec / 100 % 60), static_cast<long long>(csec % 100));
  return text;
}

}  // namespace vokplayer
