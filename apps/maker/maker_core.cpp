/*
 * Decides what each command does to the track list, the selection and the output path, and when an
 * encoding may start, advance or stop. EncodeButton either cancels or runs StartEncoding, whose
 * checks must pass before the engine starts and the timer is armed. From then on OnTimer performs
 * one engine step per call and arms the timer again until the engine completes or fails. Meanwhile
 * encoding_ blocks the commands that change the list, except AddFiles, where the caller has to
 * check.
 */
#include "apps/maker/maker_core.h"

#include <cctype>

#include "apps/maker/maker_text.h"
#include "platform/folder.h"
#include "platform/outfile.h"

namespace qel::maker {

void MakerCore::AddFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    AddResult result = tracks_.Add(path);
    if (result == AddResult::kDifferent) host_.ShowMessage(kMsgDifferentTrack + path, Icon::kError);
    // The result matters as well as the size: a refused second track also leaves the size at 1 and
    // must not reset the output path. The first track replaces even a path already typed.
    if (result == AddResult::kAdded && tracks_.size() == 1) outputPath_ = OutputPathFor(tracks_.at(0).path);
  }
}

void MakerCore::DropFiles(const std::vector<std::string>& paths) {
  if (!encoding_) AddFiles(paths);
}

void MakerCore::DeleteSelected() {
  if (encoding_ || selected_ < 0) return;
  tracks_.Remove(selected_);
  // The index stays and so falls on the following track. Removing index 2 of 3 leaves size 2 and
  // selects 1; removing the sole track gives 0 - 1 = -1, no selection.
  if (selected_ >= tracks_.size()) selected_ = tracks_.size() - 1;
}

void MakerCore::DeleteAll() {
  if (encoding_ || tracks_.empty()) return;
  if (!host_.AskYesNo(kMsgDeleteAll)) return;
  tracks_.Clear();
  selected_ = -1;
}

void MakerCore::MoveUp() {
  if (!encoding_ && tracks_.MoveUp(selected_)) --selected_;
}

void MakerCore::MoveDown() {
  if (!encoding_ && tracks_.MoveDown(selected_)) ++selected_;
}

void MakerCore::Order() {
  // Re-added like chosen files: the output box follows the new first track, and a track
  // that no longer matches it is reported.
  if (!encoding_ && !tracks_.empty()) AddFiles(tracks_.TakeInNextOrder());
}

void MakerCore::ShowPhrases() {
  if (tracks_.empty()) {
    host_.ShowMessage(kMsgNoSoundFile, Icon::kError);
    return;
  }
  const TrackRow& first = tracks_.at(0);
  host_.ShowPhraseDialog(first.name, first.samples, ComputePhrases(first.path, first.samples));
}

std::string MakerCore::FolderDialogStart() const {
  if (outputPath_.empty()) return "/";
  std::string dir = DirectoryPart(outputPath_);
  return dir.empty() ? std::string(".") : dir;
}

EnabledControls MakerCore::Enabled() const {
  bool idle = !encoding_;
  bool any = !tracks_.empty();
  bool row = selected_ >= 0 && selected_ < tracks_.size();
  // Filled by position, so the order must follow the fields of EnabledControls. While encoding,
  // just the last flag is true, which keeps Cancel usable.
  return EnabledControls{idle,        idle,        idle,       idle,       idle && row, idle && any,
                         idle && row, idle && row, idle && any, idle && row, idle && any, any || encoding_,
                         encoding_ ? "&Cancel" : "&Encode"};
}

void MakerCore::EncodeButton() {
  if (encoding_) {
    // The timer stops before the message, as a box that runs its own event loop would otherwise
    // let the engine tick on behind it.
    host_.DisarmTimer();
    host_.ShowMessage(kMsgCanceled, Icon::kError);
    engine_.Cancel();
    BackToIdle();
    status_.clear();
    return;
  }
  if (tracks_.empty()) return;
  StartEncoding();
}

bool MakerCore::StartEncoding() {
  status_ = kStatusPreparing;
  if (FileNamePart(outputPath_).empty()) {
    host_.ShowMessage(kMsgNoOutputName, Icon::kError);
    return false;
  }
  // Done before the file checks so that they and the overwrite question see the final name: "mix"
  // is tested as "mix.vun".
  if (!EndsWithVun(outputPath_)) outputPath_ += ".vun";
  std::vector<std::string> inputs;
  for (const TrackRow& row : tracks_.rows()) inputs.push_back(row.path);
  if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(outputPath_.c_str(), inputs);
      refusal != qel::PlatOutRefusal::kNone) {
    host_.ShowMessage(qel::PlatOutRefusalText(outputPath_, refusal), Icon::kError);
    return false;
  }
  if (qel::PlatExists(outputPath_) && !host_.AskOverwrite(outputPath_)) return false;
  const TrackRow& first = tracks_.at(0);
  std::vector<Phrase> phrases = ComputePhrases(first.path, first.samples);
  if (!engine_.Start(tracks_.rows(), phrases, outputPath_)) {
    host_.ShowMessage(engine_.error(), Icon::kError);
    engine_.Reset();
    BackToIdle();
    return false;
  }
  encoding_ = true;
  percent_ = 0;
  host_.ArmTimer(0);
  return true;
}

void MakerCore::OnTimer() {
  host_.DisarmTimer();
  if (!encoding_) return;
  EncodeEngine::State state = engine_.Tick();
  percent_ = engine_.progress();
  status_ = EncodingStatus(outputPath_, engine_.bytesWritten());
  if (state == EncodeEngine::State::kCompleted) {
    // Set before the message so the host can show the finished state while the box is open;
    // BackToIdle then zeroes the percentage but leaves the done text.
    percent_ = 100.0;
    status_ = DoneStatus(outputPath_, engine_.bytesWritten());
    host_.ShowMessage(kMsgCompleted, Icon::kInformation);
    engine_.Reset();
    BackToIdle();
  } else if (state == EncodeEngine::State::kFailed) {
    status_.clear();
    host_.ShowMessage(engine_.error(), Icon::kError);
    engine_.Reset();
    BackToIdle();
  } else {
    host_.ArmTimer(0);
  }
}

bool MakerCore::MayClose() {
  if (encoding_) return false;
  return tracks_.empty() || host_.AskYesNo(kMsgQuitWithTracks);
}

void MakerCore::BackToIdle() {
  encoding_ = false;
  percent_ = 0;
}

}  // namespace qel::maker
