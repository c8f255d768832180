/*
 * Keeps every added path in master_, in order of adding, and derives rows_ from it by filtering
 * and sorting. Add, and AddFolder through it, change only master_, so the caller must call Refresh
 * before the rows show new files; this lets many files be added with one rebuild. Removing a row,
 * setting the filter and sorting refresh by themselves. Row indexes are valid only until the next
 * rebuild.
 */
#include "apps/player/player_list.h"

#include <algorithm>
#include <cctype>

#include "platform/folder.h"

namespace vokplayer {

namespace {

// Case-insensitive order of two column texts.
int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast matters: tolower is undefined for negative values, which bytes above 127 can be in
    // a plain char.
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the start of the other, the shorter comes first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

const std::string& ColumnText(const ListRow& row, int32_t column) {
  if (column == kColumnType) return row.type;
  if (column == kColumnPath) return row.folder;
  return row.fileName;
}

}  // namespace

bool PlayerList::Add(const std::string& path) {
  if (TypeOf(path) == FileType::kNone) return false;
  // Compares exact text, so two spellings of one file's path count as two entries.
  if (std::find(master_.begin(), master_.end(), path) != master_.end()) return false;
  master_.push_back(path);
  return true;
}

int32_t PlayerList::AddFolder(const std::string& folder, const std::function<bool(const std::string&)>& ask) {
  return SearchFolder(folder, true, &ask);
}

// Runs at two levels only: the dropped folder with deeper set, then its direct sub-folders without
// it. Folders inside those are skipped before ask is used, which is why the inner call may pass
// nullptr.
int32_t PlayerList::SearchFolder(const std::string& folder, bool deeper,
                                 const std::function<bool(const std::string&)>* ask) {
  std::vector<qel::PlatFolderEntry> entries;
  qel::PlatListFolder(folder, &entries);  // an unreadable folder adds what was read, often nothing
  int32_t added = 0;
  // Asked at most once per dropped folder; the answer holds for every later sub-folder.
  enum { kNotAsked, kYes, kNo } answer = kNotAsked;
  for (const qel::PlatFolderEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.name);
    if (!entry.isFolder) {
      if (Add(path)) ++added;
      continue;
    }
    if (!deeper) continue;
    // Asked when the first sub-folder turns up, so files listed before it are already added, and a
    // No does not take them back.
    if (answer == kNotAsked) answer = (*ask)(kSubFolderQuestion + path) ? kYes : kNo;
    if (answer == kYes) added += SearchFolder(path, false, nullptr);
  }
  return added;
}

bool PlayerList::RemoveRow(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return false;
  // Looked up by path, because the row's index follows the filter and sort while master_ keeps the
  // order of adding. Add refuses duplicates, so one erase is enough.
  const auto at = std::find(master_.begin(), master_.end(), rows_[static_cast<size_t>(row)].path);
  if (at != master_.end()) master_.erase(at);
  Refresh();
  return true;
}

void PlayerList::Clear() {
  master_.clear();
  rows_.clear();
}

void PlayerList::SetFilter(int32_t filter) {
  filter_ = filter;
  Refresh();
}

void PlayerList::SortBy(int32_t column) {
  if (column < kColumnFilename || column > kColumnPath) return;
  // A different column starts ascending; clicking it again flips the direction.
  sortDescending_ = column == sortColumn_ ? !sortDescending_ : false;
  sortColumn_ = column;
  Refresh();
}

void PlayerList::Refresh() {
  rows_.clear();
  for (const std::string& path : master_) {
    if (!FilterShows(filter_, path)) continue;
    rows_.push_back(ListRow{path, FileNameOf(path), TypeText(TypeOf(path)), FolderOf(path)});
  }
  if (sortColumn_ < 0) return;
  // Stable, so rows with equal texts keep their master order.
  std::stable_sort(rows_.begin(), rows_.end(), [this](const ListRow& a, const ListRow& b) {
    const int order = CompareNoCase(ColumnText(a, sortColumn_), ColumnText(b, sortColumn_));
    // Descending swaps the strict comparison rather than negating it. Negating would call equal
    // rows less than each other, which the sort does not allow.
    return sortDescending_ ? order > 0 : order < 0;
  });
}

}  // namespace vokplayer
