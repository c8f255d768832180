// VunMaker's window: a thin shell over MakerCore. The controls show the core's state and
// forward their events to it; the core's questions become dialogs, and its engine advances
// from a single-shot 0 ms timer that each tick arms again. Window thread only.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "apps/maker/maker_core.h"
#include "apps/qtcommon/desktop.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace qel::maker::gui {

class MakerWindow : public QDialog, public MakerHost {
 public:
  explicit MakerWindow(qtui::Desktop& desktop, QWidget* parent = nullptr);

  MakerCore& Core() { return core_; }
  qtui::Desktop& Desktop() { return desktop_; }

  // The buttons' commands (the menu and the keys run the same).
  void AddFiles();
  void AddPaths(const std::vector<std::string>& paths);
  void ChooseFolder();
  void DeleteSelected();
  void DeleteAll();
  void MoveUp();
  void MoveDown();
  void Order();
  void Play();
  void ShowPhrases();
  void Encode();
  // Shows the rows, texts and enabled states again.
  void Refresh();

  // MakerHost
  void ShowMessage(const std::string& text, Icon icon) override;
  bool AskYesNo(const std::string& text) override;
  bool AskOverwrite(const std::string& path) override;
  void ShowPhraseDialog(const std::string& fileName, uint32_t totalSamples,
                        const std::vector<Phrase>& phrases) override;
  void ArmTimer(int delayMs) override;
  void DisarmTimer() override;

 protected:
  void reject() override;  // Escape and closing: cancels an encoding first
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPushButton* MakeButton(const char* name, const QString& text, int icon, void (MakerWindow::*handler)());
  void Tick();
  void ShowProgress();
  void TakeSelection();
  void ShowListMenu(const QPoint& at);

  qtui::Desktop& desktop_;
  MakerCore core_;
  QTimer timer_;
  QLineEdit* output_ = nullptr;
  QPushButton* folder_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* removeAll_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
  QPushButton* order_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* phrases_ = nullptr;
  QPushButton* encode_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* status_ = nullptr;
  bool refreshing_ = false;
};

// The windows of the screenshot tour: the main window and each dialog.
std::vector<std::pair<QString, std::function<QWidget*()>>> ScreenshotList(MakerWindow& window);

}  // namespace qel::maker::gui
