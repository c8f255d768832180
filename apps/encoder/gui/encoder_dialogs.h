// The encoder window's own dialogs: the overwrite question, the progress window, the loop
// settings, the option dialog and the about box. Window thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "apps/encoder/engine.h"
#include "apps/encoder/loop_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace qel::qtui {
class PathLabel;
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

// The loop settings of the selected rows, opened from the row's state and returned as
// the user confirmed it.
class LoopSettingsDialog : public QDialog {
 public:
  LoopSettingsDialog(QWidget* parent, const LoopDialog& initial);
  LoopDialog Result() const;

 private:
  void UpdateBoxes();

  LoopDialog dialog_;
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
