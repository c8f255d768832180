// The encoder window's own dialogs: the overwrite question, the progress window, the loop
// settings, the option dialog and the about box. Window thread only.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/encoder/engine.h"
#include "apps/encoder/loop_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTemporaryDir;

namespace qel::qtui {
class PathLabel;
class SeamView;
class WaveformView;
}  // namespace qel::qtui
namespace qel::seam {
class PeakSummary;
}

namespace qel::encoder::gui {

inline constexpr const char* kProgramName = "VokEncoder";

// "This file has already existed. Overwrite?" with the output's name and four answers;
// closing the dialog answers Cancel.
class OverwriteDialog : public QDialog {
 public:
  OverwriteDialog(QWidget* parent, const QString& outputName);
  OverwriteAnswer Answer() const { return answer_; }

 private:
  OverwriteAnswer answer_ = OverwriteAnswer::Cancel;
};

// "Encoding Now...": total and file progress, Open Output Directory, OK and Cancel. It
// stays open until the job has ended (Cancel and the window's close button only ask the
// job to stop).
class ProgressDialog : public QDialog {
 public:
  ProgressDialog(QWidget* parent, std::function<void()> openOutputFolder, std::function<void()> requestStop);

  void TotalProgress(int percent, const QString& percentText, const QString& countText);
  void FileStarted(const QString& inputPath);
  void FileProgress(int percent, const QString& percentText);
  // All rows done: title, OK enabled and focused, Cancel disabled.
  void Completed(const QString& title);
  // The job has returned; closes after `delayMs` unless it completed and waits for OK.
  void JobEnded(bool waitForOk, int delayMs);
  bool Running() const { return running_; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QProgressBar* totalBar_;
  QLabel* totalPercent_;
  QLabel* totalCount_;
  qtui::PathLabel* filePath_;
  QProgressBar* fileBar_;
  QLabel* filePercent_;
  QPushButton* ok_;
  QPushButton* cancel_;
  std::function<void()> requestStop_;
  bool running_ = true;
};

class LoopAudition;

// What the loop dialog listens with: the encoder's engine (Play with Intro encodes the row
// with its loop) and the playback of the sound (made on first use; null: no sound device).
struct LoopDialogTools {
  EncoderEngine* engine = nullptr;
  std::function<LoopAudition*()> audition;
};

// The loop settings of the selected rows, opened from the row's state and returned as
// the user confirmed it. Beside the boxes, the row's file as a waveform with the loop's
// begin and end as markers (dragged or moved with the arrow keys, the boxes following and
// the reverse), the heard seam at sample scale, snapping to the analysis' suggested ends
// and zero crossings, and listening to the seam or the whole file as the game plays it.
class LoopSettingsDialog : public QDialog {
 public:
  LoopSettingsDialog(QWidget* parent, const LoopDialog& initial, LoopDialogTools tools = {});
  ~LoopSettingsDialog() override;
  LoopDialog Result() const;

  // The buttons' actions.
  void SnapToSuggestion();
  void SnapToZeroCrossing();
  void AuditionSeam();
  void PlayWithIntro();
  void StopPlaying();

 protected:
  void done(int result) override;

 private:
  void UpdateBoxes();
  // The boxes' numbers (commas removed); false when one is not a number.
  bool TypedLoop(uint32_t* start, uint32_t* end) const;
  void BoxEdited();
  void MarkerMoved(int marker, int64_t frame);
  void ShowLoop();
  void Say(const QString& text);
  LoopAudition* Audition();

  LoopDialog dialog_;
  LoopDialogTools tools_;
  std::shared_ptr<const seam::PeakSummary> summary_;
  qtui::WaveformView* wave_ = nullptr;
  qtui::SeamView* seam_ = nullptr;
  QLabel* heard_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<QPushButton*> loopButtons_;
  QPushButton* intro_ = nullptr;
  QPushButton* stop_ = nullptr;
  QTimer serveTimer_;
  bool syncing_ = false;
  // The suggestions of the last analysis and the loop they were made for; a further
  // click takes the next one while the loop is the one the last click gave.
  std::vector<uint32_t> suggestions_;
  uint32_t suggestedFor_[2] = {};
  size_t nextSuggestion_ = 0;
  uint32_t lastSnapped_ = 0;
  std::unique_ptr<QTemporaryDir> introFolder_;  // the encoded row Play with Intro plays
  QRadioButton* none_;
  QRadioButton* all_;
  QRadioButton* bySample_;
  QLineEdit* begin_;
  QLineEdit* end_;
};

// "Deletes since the end of loop position.(VOK)".
class OptionDialog : public QDialog {
 public:
  OptionDialog(QWidget* parent, bool truncateChecked);
  bool TruncateChecked() const;

 private:
  QCheckBox* truncate_;
};

// "Version information": the program's name and version.
class AboutBox : public QDialog {
 public:
  explicit AboutBox(QWidget* parent);
};

}  // namespace qel::encoder::gui
