// VokEncoder's main window: a thin shell over EncoderApp. Every control shows the core's
// state and every action calls the core's handler; the core's questions become dialogs.
// The job runs on a worker thread while the progress window is shown. Window thread only.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/encoder/encoder_app.h"
#include "apps/encoder/gui/encoder_dialogs.h"
#include "apps/encoder/gui/thread_bridge.h"
#include "apps/qtcommon/desktop.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace qel::encoder::gui {

class EncoderWindow;
class ProgressDialog;

// The user of the core on the window thread: message boxes, the overwrite question, the
// progress window, the desktop's dialogs and the loop settings dialog.
class WindowUi : public EncoderWindowUi {
 public:
  WindowUi(EncoderWindow& window, qtui::Desktop& desktop) : window_(window), desktop_(desktop) {}

  void ShowMessage(std::string_view text, MessageIcon icon) override;
  bool AskYesNo(std::string_view text) override;
  OverwriteAnswer AskOverwrite(std::string_view outputPath) override;
  void TotalProgress(int percent, std::string_view percentText, std::string_view countText) override;
  void FileStarted(std::string_view inputPath) override;
  void FileProgress(int percent, std::string_view percentText) override;
  void JobCompleted(std::string_view title) override;
  void Console(std::string_view text) override;
  void LibraryMessage(std::string_view text) override;
  std::vector<std::string> AskOpenFiles(std::string_view filter) override;
  std::optional<std::string> AskOpenFile(std::string_view filter) override;
  std::optional<std::string> AskSaveFile(std::string_view defaultName, std::string_view filter) override;
  std::optional<std::string> AskFolder(std::string_view title) override;
  bool OpenWithAssociatedProgram(std::string_view path) override;
  std::optional<LoopDialog> EditLoopDialog(const LoopDialog& initial) override;

  void SetProgress(ProgressDialog* progress) { progress_ = progress; }

 private:
  QWidget* DialogParent() const;

  EncoderWindow& window_;
  qtui::Desktop& desktop_;
  ProgressDialog* progress_ = nullptr;
};

class EncoderWindow : public QMainWindow {
 public:
  EncoderWindow(EncoderEngine& engine, qtui::Desktop& desktop, QWidget* parent = nullptr);
  ~EncoderWindow() override;

  EncoderApp& App() { return app_; }
  qtui::Desktop& Desktop() { return desktop_; }

  // Settings file: read at start, written when the window closes.
  void LoadSettings(const std::string& path);
  void SaveSettings() const;

  // A command line that named anything starts the job at once (see main).
  CommandLineResult ParseCommandLine(const std::vector<std::string>& tokens, const std::string& currentDir);

  // Encode: the checks of the core, then the job on its worker thread with the progress
  // window. Returns when the progress window has closed; nullopt when no job ran.
  std::optional<JobReport> Encode();
  // Shows the core's state in every control.
  void Refresh();
  // The help page opened by Help.
  void SetHelpPath(const std::string& path) { helpPath_ = path; }
  // Called with each progress window as it opens (screenshots, tests).
  void SetProgressObserver(std::function<void(ProgressDialog&)> observer) { progressObserver_ = std::move(observer); }

  // What the loop dialog plays on: made by `make` when a dialog first plays (the program:
  // the default sound device; tests: the capture device), kept until the window goes.
  void SetAuditionMaker(std::function<std::unique_ptr<LoopAudition>()> make) { makeAudition_ = std::move(make); }
  LoopDialogTools LoopTools();

  void DropPaths(const std::vector<std::string>& paths);
  // Files a later "Open with" start handed over: added as if dropped, once no job and no
  // dialog is in the way (a job owns the list; a dialog may be in the middle of an action
  // on its rows). Until then they wait.
  void TakeHandedFiles(const std::vector<std::string>& paths);
  void OpenOptionDialog();
  void OpenAboutBox();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  QWidget* BuildControls();
  void RefreshList();
  void RefreshPattern();
  void TakeSelection();
  void ClearFailedMarks();
  // A row that ran loses its old mark; the rows that failed now are marked and selected.
  void MarkJobResults(const JobReport& report);
  // Takes every edit a job or a file reads, with the keycode box's check when it still has
  // the focus; false when the check refused the keycode (the action must not start).
  bool TakeTexts();
  bool CheckKeycode(bool leaving);
  void TakeOutputDirectory();
  void AddHandedFiles();
  void Act(void (EncoderApp::*action)());
  void ShowListMenu(const QPoint& at);
  void OnDigitKey(int box, char key);

  EncoderEngine& engine_;
  qtui::Desktop& desktop_;
  WindowUi ui_;
  ThreadBridgeUi bridge_;
  EncoderApp app_;
  std::string settingsPath_;
  std::string helpPath_;
  std::function<void(ProgressDialog&)> progressObserver_;
  bool refreshing_ = false;
  bool jobRunning_ = false;
  bool checkingKeycode_ = false;
  std::vector<std::string> handed_;
  std::function<std::unique_ptr<LoopAudition>()> makeAudition_;
  std::unique_ptr<LoopAudition> audition_;
  bool auditionTried_ = false;

  QComboBox* outputDir_ = nullptr;
  QLabel* total_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QRadioButton* vok_ = nullptr;
  QRadioButton* vem_ = nullptr;
  QLineEdit* keycode_ = nullptr;
  QWidget* patternGroup_ = nullptr;
  QButtonGroup* presets_ = nullptr;
  std::array<QLineEdit*, kPatternLength> digits_{};
  QCheckBox* dc_ = nullptr;
};

// Listens beside the instance lock for later starts that hand over files (false: the
// window runs without; a later start then says the files were not added).
bool ListenForLaterStarts(EncoderWindow& window, const std::string& lockPath);

// The windows of the screenshot tour: the main window and each dialog, filled as in use.
std::vector<std::pair<QString, std::function<QWidget*()>>> ScreenshotList(EncoderWindow& window, EncoderEngine& engine);

}  // namespace qel::encoder::gui
