/*
 * Keeps the maker's list of tracks and derives file names from their paths. ProbeTrack reads a
 * file's header into a TrackRow, and TrackList takes the row if its length and rate match those of
 * the first one. Add is the path that probes for itself, while AddRow accepts a row the caller has
 * probed and checked already. Reordering goes through Add again, so the files are probed anew.
 */
#include "apps/maker/maker_tracks.h"

#include <algorithm>
#include <cctype>

#include "apps/maker/maker_text.h"
#include "audiofile/brok.h"
#include "loop/type_text.h"

namespace qel::maker {

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  // Comparing from the back lines up the two endings; the size check above keeps text from running
  // out first.
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Index of the first character after the last '/', or 0 for a bare name; a path ending in '/'
// gives its size, so the name part is empty.
size_t NamePos(const std::string& path) {
  size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? 0 : sep + 1;
}

}  // namespace

bool HasSoundExtension(const std::string& path) {
  return EndsWithNoCase(path, ".wav") || EndsWithNoCase(path, ".aif") || EndsWithNoCase(path, "aiff");
}

std::string FileNamePart(const std::string& path) { return path.substr(NamePos(path)); }
std::string DirectoryPart(const std::string& path) { return path.substr(0, NamePos(path)); }

bool EndsWithVun(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".vun";
}

std::string OutputPathFor(const std::string& trackPath) {
  size_t name = NamePos(trackPath);
  size_t dot = trackPath.find_last_of('.');
  // A dot before the name belongs to a folder: "/a.b/song" becomes "/a.b/song.vun", not "/a.vun".
  std::string stem = dot != std::string::npos && dot >= name ? trackPath.substr(0, dot) : trackPath;
  return stem + ".vun";
}

std::string JoinFolder(const std::string& folder, const std::string& outputBox) {
  std::string dir = folder;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + FileNamePart(outputBox);
}

TrackRow ProbeTrack(const std::string& path) {
  TrackRow row;
  row.path = path;
  row.name = FileNamePart(path);
  row.directory = DirectoryPart(path);
  // These texts are set before the open, so a row returned early can still be shown.
  row.typeText = kTypeTextUnknown;
  row.samplesText = GroupDigits(0);
  BrokHandle file = BROK_OpenRead(path.c_str());
  if (file == nullptr) return row;
  int32_t rate = BROK_GetSampleRate(file);
  int32_t channels = BROK_GetNumChannels(file);
  int32_t samples = BROK_GetNumSamples(file);
  // Closed before the values are checked, so the early return below leaks no handle.
  BROK_Close(file);
  if (rate <= 0 || channels <= 0 || samples < 0) return row;
  row.readable = true;
  row.rate = static_cast<uint32_t>(rate);
  // The track uses two channels at most, while fileChannels keeps the real count for callers that
  // want to refuse the file.
  row.channels = std::min(channels, 2);
  row.fileChannels = channels;
  row.samples = static_cast<uint32_t>(samples);
  row.typeText = WaveTypeText(row.rate, row.channels);
  row.samplesText = GroupDigits(row.samples);
  return row;
}

AddResult TrackList::Add(const std::string& path) {
  if (!HasSoundExtension(path)) return AddResult::kPassedOver;
  return AddRow(ProbeTrack(path));
}

AddResult TrackList::AddRow(const TrackRow& row) {
  if (!HasSoundExtension(row.path)) return AddResult::kPassedOver;
  // An empty list skips this test, so first values left over from before a Clear have no effect.
  // They are replaced just below.
  if (!rows_.empty() && (row.samples != firstSamples_ || row.rate != firstRate_)) return AddResult::kDifferent;
  if (rows_.empty()) {
    firstRate_ = row.rate;
    firstSamples_ = row.samples;
    firstChannels_ = row.channels;
  }
  // Comes after the match test, so a differing file offered to a full list is reported as
  // kDifferent.
  if (size() >= kMaxTracks) return AddResult::kFull;
  rows_.push_back(row);
  return AddResult::kAdded;
}

void TrackList::Remove(int index) {
  if (index < 0 || index >= size()) return;
  rows_.erase(rows_.begin() + index);
}

void TrackList::Clear() { rows_.clear(); }

bool TrackList::MoveUp(int index) {
  if (index <= 0 || index >= size()) return false;
  std::swap(rows_[static_cast<size_t>(index)], rows_[static_cast<size_t>(index - 1)]);
  return true;
}

bool TrackList::MoveDown(int index) {
  if (index < 0 || index + 1 >= size()) return false;
  std::swap(rows_[static_cast<size_t>(index)], rows_[static_cast<size_t>(index + 1)]);
  return true;
}

// With a, b, c in the list the first call returns c, b, a and later calls alternate between the
// list's order and its reverse. Clear does not reset that alternation.
std::vector<std::string> TrackList::TakeInNextOrder() {
  std::vector<std::string> paths;
  for (const TrackRow& row : rows_) paths.push_back(row.path);
  rows_.clear();
  if (reverseNext_) std::reverse(paths.begin(), paths.end());
  reverseNext_ = !reverseNext_;
  return paths;
}

void TrackList::Reorder() {
  // The paths were copied out and the list emptied first, because Add appends to that same list.
  for (const std::string& path : TakeInNextOrder()) Add(path);
}

std::string TrackList::CountText() const { return Format(kTrackCountFormat, size()); }

}  // namespace qel::maker
