/*
 * Holds the rows to encode and turns an offered path into one. Offer filters by name, makes the
 * path absolute, drops it if Find already has it, then formats the engine's probe result as text.
 * Since rows keep display text, SampleCount and TypeIsMono parse it back. Inserting or deleting
 * rows shifts indices, so an index taken earlier no longer names the same row.
 */
#include "apps/encoder/target_list.h"

#include <cstdio>

#include "apps/encoder/text_util.h"
#include "loop/type_text.h"
#include "platform/folder.h"

namespace qel::encoder {

int64_t TargetRow::SampleCount() const { return ToInt(StripCommas(samples)); }

bool IsAcceptedTargetName(std::string_view path) {
  return EndsWithNoCase(path, ".WAV") || EndsWithNoCase(path, ".AIF") || EndsWithNoCase(path, "AIFF");
}

bool TypeIsMono(std::string_view type) {
  // Without "KHz" the inner find gives npos, the outer one then finds nothing, and "Unknown" is
  // not mono.
  const size_t space = type.find(' ', type.find("KHz"));
  return space != std::string_view::npos && type.substr(space + 1) == "MONO";
}

bool TargetList::Offer(const std::string& path, EncoderEngine& engine) {
  if (path.empty() || !IsAcceptedTargetName(path)) return false;
  const std::string full = PlatAbsolutePath(path);
  if (Find(full) >= 0) return false;
  // An unreadable file still gets a row, with zero samples.
  const WaveFacts facts = engine.Probe(full);
  TargetRow row;
  row.filename = FileNamePart(full);
  row.path = DirectoryPart(full);
  row.type = facts.readable ? WaveTypeText(facts.sampleRate, facts.channels) : kTypeTextUnknown;
  row.samples = GroupThousands(facts.readable ? facts.frames : 0);
  rows_.insert(rows_.begin(), std::move(row));
  // The new front row pushes the others down, so mark 2 becomes 3 and stays on its row; -1 stays
  // none.
  if (selectionMark_ >= 0) ++selectionMark_;
  return true;
}

int TargetList::Find(std::string_view fullPath) const {
  // Compared in its two parts: each offer of a long list asks for every row.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TargetRow& row = rows_[i];
    // The length test makes the tail exactly as long as the filename.
    if (fullPath.size() == row.path.size() + row.filename.size() && fullPath.starts_with(row.path) &&
        fullPath.substr(row.path.size()) == row.filename) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TargetList::Clear() {
  rows_.clear();
  selectionMark_ = -1;
}

void TargetList::DeleteSelected() {
  std::erase_if(rows_, [](const TargetRow& row) { return row.selected; });
  selectionMark_ = -1;
}

void TargetList::SelectAll() {
  for (auto& row : rows_) row.selected = true;
}

std::vector<size_t> TargetList::SelectedRows() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].selected) out.push_back(i);
  }
  return out;
}

std::string TargetList::TotalText() const {
  char text[48];
  std::snprintf(text, sizeof text, "Total %3d file(s)", static_cast<int>(rows_.size()));
  return text;
}

}  // namespace qel::encoder
