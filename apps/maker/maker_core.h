// The maker dialog's logic without the window: the track list and its buttons, the output
// box, the phrase dialog, Encode / Cancel, the timer that drives the engine, the progress
// and status texts and the enabled states. A window (or a test) implements MakerHost and
// forwards its controls' events here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/maker/maker_engine.h"
#include "apps/maker/maker_text.h"
#include "apps/maker/maker_phrases.h"
#include "apps/maker/maker_tracks.h"

namespace qel::maker {

enum class Icon { kError, kInformation, kQuestion };

class MakerHost {
 public:
  virtual ~MakerHost() = default;
  virtual void ShowMessage(const std::string& text, Icon icon) = 0;
  // "Delete all items?": true for yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The overwrite dialog for path: true for "&Yes".
  virtual bool AskOverwrite(const std::string& path) = 0;
  virtual void ShowPhraseDialog(const std::string& fileName, uint32_t totalSamples,
                                const std::vector<Phrase>& phrases) = 0;
  virtual void ArmTimer(int delayMs) = 0;
  virtual void DisarmTimer() = 0;
};

struct EnabledControls {
  bool outputBox, folderButton, trackList, add, remove, removeAll, up, down, order, play, showPhrase, encode;
  const char* encodeLabel;  // "&Encode" or "&Cancel"
};

class MakerCore {
 public:
  explicit MakerCore(MakerHost& host) : host_(host) {}

  // Add button and dropped files (drops are ignored while encoding).
  void AddFiles(const std::vector<std::string>& paths);
  void DropFiles(const std::vector<std::string>& paths);
  void Select(int row) { selected_ = row >= 0 && row < tracks_.size() ? row : -1; }
  int selected() const { return selected_; }
  void DeleteSelected();
  void DeleteAll();
  void MoveUp();
  void MoveDown();
  void Order();
  void ShowPhrases();

  void SetOutputPath(const std::string& path) { outputPath_ = path; }
  const std::string& outputPath() const { return outputPath_; }
  void ChooseFolder(const std::string& folder) { outputPath_ = JoinFolder(folder, outputPath_); }
  // Where the folder dialog starts: the box's folder, or the file system's root.
  std::string FolderDialogStart() const;

  // Encode while idle, Cancel while encoding.
  void EncodeButton();
  // The engine's timer.
  void OnTimer();
  // Escape or closing while idle: true when the window may go (asked first when tracks
  // are in the list, which nothing keeps).
  bool MayClose();

  bool encoding() const { return encoding_; }
  EnabledControls Enabled() const;
  std::string ProgressText() const { return PercentText(percent_); }
  int ProgressBar() const { return static_cast<int>(percent_); }
  const std::string& StatusText() const { return status_; }
  const TrackList& tracks() const { return tracks_; }
  const EncodeEngine& engine() const { return engine_; }

 private:
  bool StartEncoding();
  void BackToIdle();

  MakerHost& host_;
  TrackList tracks_;
  EncodeEngine engine_;
  std::string outputPath_;
  std::string status_;
  double percent_ = 0;
  int selected_ = -1;
  bool encoding_ = false;
};

}  // namespace qel::maker
