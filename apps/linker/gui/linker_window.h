// KobLink's window: the slot list, menus, toolbar and dialogs over KobLinkDoc. The job
// advances from a 10 ms timer with its progress in the title. Window thread only.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "apps/linker/koblinkdoc.h"
#include "apps/qtcommon/desktop.h"

class QAction;
class QTreeWidget;

namespace koblink::gui {

class LinkerWindow : public QMainWindow {
 public:
  LinkerWindow(qel::qtui::Desktop& desktop, QWidget* parent = nullptr);

  KobLinkDoc& Doc() { return doc_; }
  qel::qtui::Desktop& Desktop() { return desktop_; }
  // Settings file: read at start, written when the window closes.
  void LoadSettings(const std::string& path);
  void SaveSettings() const;
  void SetHelpPath(const std::string& path) { helpPath_ = path; }

  // The commands as the menus, keys and toolbar run them.
  void AddFiles();
  void AddPaths(const std::vector<std::string>& paths);
  void CutSelection();
  void PasteCut();
  void DeleteSelection();
  void SetIndex();
  void JumpTo();
  void Options();
  void MakeArchive();
  void CancelJob();
  // Shows the slots again (and the state of every command).
  void Refresh();
  QAction* CommandAction(Command command) const { return actions_.at(command); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildActions();
  void UpdateCommands();
  void TakeSelection();
  void ShowListMenu(const QPoint& at);
  void Tick();
  void Show(const QString& text, QMessageBox::Icon icon) const;

  qel::qtui::Desktop& desktop_;
  KobLinkDoc doc_;
  std::string settingsPath_;
  std::string helpPath_;
  QTreeWidget* list_ = nullptr;
  QTimer timer_;
  std::map<Command, QAction*> actions_;
  bool refreshing_ = false;
  std::string jobArchive_;
};

// The windows of the screenshot tour: the main window and each dialog.
std::vector<std::pair<QString, std::function<QWidget*()>>> ScreenshotList(LinkerWindow& window);

}  // namespace koblink::gui
