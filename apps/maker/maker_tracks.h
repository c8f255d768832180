// The maker's track list: up to 32 sound files of equal length and rate, one per track,
// with the rows' texts and the edits of the dialog (add, delete, up, down, order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::maker {

struct TrackRow {
  std::string path;
  std::string name;        // file name part
  std::string directory;   // folder part (empty for a bare name)
  bool readable = false;   // false: the file could not be read ("Unknown" type)
  uint32_t rate = 0;       // Hz
  int channels = 0;        // 1 or 2 (a file of more channels gives its first two)
  int fileChannels = 0;    // the file's own channel count (the command line refuses over 2)
  uint32_t samples = 0;    // sample frames
  std::string typeText;    // "44KHz STEREO" or "Unknown"
  std::string samplesText; // "1,234,567"
};

enum class AddResult {
  kAdded,
  kPassedOver,  // not a ".wav", ".aif" or "aiff" name: skipped without a message
  kDifferent,   // another length or rate than the first track: kMsgDifferentTrack + path
  kFull,        // 32 tracks already
};

// Reads a sound file's header into a row (readable false when it cannot be read).
TrackRow ProbeTrack(const std::string& path);

bool HasSoundExtension(const std::string& path);
std::string FileNamePart(const std::string& path);
std::string DirectoryPart(const std::string& path);  // with its trailing separator
// True when the path ends in ".vun", in any letter case.
bool EndsWithVun(const std::string& path);
// The first track's path with its extension replaced by ".vun".
std::string OutputPathFor(const std::string& trackPath);
// The folder button: folder (a trailing separator added) in front of the box's file name.
std::string JoinFolder(const std::string& folder, const std::string& outputBox);

class TrackList {
 public:
  static constexpr int kMaxTracks = 32;

  AddResult Add(const std::string& path);
  // Adds an already probed row under the same rules.
  AddResult AddRow(const TrackRow& row);
  void Remove(int index);
  void Clear();
  bool MoveUp(int index);
  bool MoveDown(int index);
  // The order button: re-adds every track, reversed on the first press, unchanged on the
  // next, alternately.
  void Reorder();
  // The order button's first half: empties the list and hands back its paths in the order
  // they are to be added again.
  std::vector<std::string> TakeInNextOrder();

  int size() const { return static_cast<int>(rows_.size()); }
  bool empty() const { return rows_.empty(); }
  const TrackRow& at(int index) const { return rows_[static_cast<size_t>(index)]; }
  const std::vector<TrackRow>& rows() const { return rows_; }
  std::string CountText() const;

  // Taken when the first track is added.
  uint32_t firstRate() const { return firstRate_; }
  uint32_t firstSamples() const { return firstSamples_; }
  int firstChannels() const { return firstChannels_; }

 private:
  std::vector<TrackRow> rows_;
  uint32_t firstRate_ = 0;
  uint32_t firstSamples_ = 0;
  int firstChannels_ = 0;
  bool reverseNext_ = true;
};

}  // namespace qel::maker
