// The encode target list: one row per sound file, newest first, each full path once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/encoder/engine.h"

namespace qel::encoder {

inline constexpr std::string_view kLoopNone = "---";
inline constexpr std::string_view kLoopAll = "ALL";

struct TargetRow {
  std::string filename;  // "Filename": name with extension
  std::string type;      // "Type": "44KHz STEREO", "22KHz MONO" or "Unknown"
  std::string samples;   // "Samples": sample frames with thousands commas
  std::string loop{kLoopNone};  // "Loop": "---", "ALL" or "start-end"
  std::string path;      // "Path": directory with a trailing separator
  std::string output;    // the output file a command line named for this row ("": the folder's)
  bool selected = false;
  bool failed = false;   // marked by a job that ended on this row

  std::string FullPath() const { return path + filename; }
  int64_t SampleCount() const;
};

// Only names ending (upper-cased) in ".WAV", ".AIF" or "AIFF" are targets.
bool IsAcceptedTargetName(std::string_view path);
// True when the channel part of a "Type" text is "MONO".
bool TypeIsMono(std::string_view type);

class TargetList {
 public:
  // Adds path as the first row when its name is acceptable and the list does not hold
  // it yet; the path is made absolute first so "a.wav" and "./a.wav" are one target.
  bool Offer(const std::string& path, EncoderEngine& engine);

  const std::vector<TargetRow>& Rows() const { return rows_; }
  std::vector<TargetRow>& Rows() { return rows_; }
  bool Empty() const { return rows_.empty(); }
  size_t Size() const { return rows_.size(); }
  int Find(std::string_view fullPath) const;  // row index or -1

  void Clear();
  void DeleteSelected();
  void SelectAll();
  std::vector<size_t> SelectedRows() const;

  // The row that keyboard and Play act on (-1: none).
  int SelectionMark() const { return selectionMark_; }
  void SetSelectionMark(int row) { selectionMark_ = row; }

  // "Total %3d file(s)".
  std::string TotalText() const;

 private:
  std::vector<TargetRow> rows_;
  int selectionMark_ = -1;
};

}  // namespace qel::encoder
