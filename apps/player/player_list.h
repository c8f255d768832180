// The player's file list: the master list of every added path and the shown rows that
// pass the filter, sorted by a column.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/player/player_text.h"

namespace vokplayer {

// One shown row: "Filename", "Type", "Path" (the folder, ending in a separator).
struct ListRow {
  std::string path;  // the full path
  std::string fileName;
  std::string type;
  std::string folder;
};

enum Column : int32_t { kColumnFilename = 0, kColumnType = 1, kColumnPath = 2 };

class PlayerList {
 public:
  // Adds a path whose last four characters are a known suffix and which is not in the
  // master list yet (exact text). True when it was added.
  bool Add(const std::string& path);
  // Searches a dropped folder: its files are added; at the first sub-folder `ask` gets the
  // question text with the sub-folder's path; on yes every sub-folder of this folder is
  // searched one level deep without asking again. Returns the number of files added.
  int32_t AddFolder(const std::string& folder, const std::function<bool(const std::string&)>& ask);
  // Removes the master entry of shown row `row`, refreshes; false for no such row.
  bool RemoveRow(int32_t row);
  void Clear();
  void SetFilter(int32_t filter);
  // A click on a column header: the same column again reverses the order.
  void SortBy(int32_t column);
  // Rebuilds the shown rows from the master list with the filter and sorts them.
  void Refresh();

  const std::vector<std::string>& master() const { return master_; }
  const std::vector<ListRow>& rows() const { return rows_; }
  int32_t filter() const { return filter_; }
  int32_t sortColumn() const { return sortColumn_; }
  bool sortDescending() const { return sortDescending_; }
  // Pane 2's text for the master list.
  std::string CountText() const { return FileCountText(static_cast<int64_t>(master_.size())); }

 private:
  int32_t SearchFolder(const std::string& folder, bool deeper, const std::function<bool(const std::string&)>* ask);

  std::vector<std::string> master_;
  std::vector<ListRow> rows_;
  int32_t filter_ = kFilterAll;
  int32_t sortColumn_ = -1;  // none clicked yet: master order
  bool sortDescending_ = false;
};

}  // namespace vokplayer
