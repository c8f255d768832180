/*
 * Shows the slots in a list and turns menu, toolbar, keyboard and drop input into calls on doc_,
 * which holds the state. After a change, Refresh rebuilds the list from doc_, while UpdateCommands
 * brings just the title and the enabled actions up to date. The selection goes the other way, from
 * the list into doc_ through TakeSelection. A link job begun in MakeArchive is driven by timer_,
 * whose Tick calls doc_ until the job ends and then reports a failure.
 */
#include "apps/linker/gui/linker_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>

#include "apps/linker/gui/linker_dialogs.h"
#include "apps/qtcommon/window_tools.h"

namespace koblink::gui {

using qel::qtui::FromPath;
using qel::qtui::ToPath;

LinkerWindow::LinkerWindow(qel::qtui::Desktop& desktop, QWidget* parent) : QMainWindow(parent), desktop_(desktop) {
  setObjectName("linkerWindow");
  setAcceptDrops(true);
  // doc_ passes the text before the title, while Message takes the title first.
  doc_.SetMessageSink([this](const std::string& text, const std::string& title) {
    qel::qtui::Message(this, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Warning);
  });
  // Where the creation dialog starts: "noname" in the user's home folder.
  doc_.SetRememberedName(ToPath(QDir::homePath()) + "/noname");

  list_ = new QTreeWidget;
  list_->setObjectName("slotList");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setHeaderLabels({"Index", "Filename", "Path", "Size", "Date"});
  const int widths[] = {72, 108, 216, 144, 108};
  for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, widths[c]);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &LinkerWindow::TakeSelection);
  connect(list_, &QTreeWidget::customContextMenuRequested, this, &LinkerWindow::ShowListMenu);
  setCentralWidget(list_);

  // Needs list_, to which it adds the Delete action, and must come before Refresh, whose
  // UpdateCommands walks the actions made here.
  BuildActions();
  statusBar()->showMessage(QString::fromStdString(ProgramTitle()));
  // Sets the interval only; MakeArchive starts the timer once a job runs.
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &LinkerWindow::Tick);
  resize(720, 420);
  Refresh();
}

void LinkerWindow::BuildActions() {
  QStyle* style = QApplication::style();
  // Records the action in actions_ under its command, where UpdateCommands and ShowListMenu find
  // it. A null handler leaves the action unconnected.
  auto make = [&](Command command, const QString& text, QList<QKeySequence> keys, QStyle::StandardPixmap icon,
                  void (LinkerWindow::*handler)()) {
    auto* action = new QAction(style->standardIcon(icon), text, this);
    action->setShortcuts(keys);
    if (handler != nullptr) connect(action, &QAction::triggered, this, handler);
    actions_[command] = action;
    return action;
  };
  QAction* add = make(Command::AddFiles, "File Registration(&O)...", {QKeySequence("Ctrl+O")},
                      QStyle::SP_DialogOpenButton, &LinkerWindow::AddFiles);
  QAction* cut = make(Command::Cut, "Cut(&T)", {QKeySequence("Ctrl+X"), QKeySequence("Shift+Del")},
                      QStyle::SP_DialogDiscardButton, &LinkerWindow::CutSelection);
  cut->setIcon(qel::qtui::CutIcon());
  QAction* paste = make(Command::Paste, "Paste(&P)", {QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")},
                        QStyle::SP_DialogApplyButton, &LinkerWindow::PasteCut);
  paste->setIcon(qel::qtui::ThemeIcon("edit-paste", QStyle::SP_DialogApplyButton));
  QAction* del = make(Command::Delete, "Delete(&D)", {QKeySequence(Qt::Key_Delete)}, QStyle::SP_TrashIcon,
                      &LinkerWindow::DeleteSelection);
  del->setIcon(qel::qtui::ThemeIcon("edit-delete", QStyle::SP_TrashIcon));
  QAction* setIndex = make(Command::SetIndex, "Set Index(&I)", {}, QStyle::SP_ArrowRight, &LinkerWindow::SetIndex);
  QAction* jump = make(Command::Jump, "Jump(&J)...", {QKeySequence("Ctrl+J")}, QStyle::SP_ArrowDown,
                       &LinkerWindow::JumpTo);
  QAction* options = make(Command::Options, "Option(&P)...", {}, QStyle::SP_FileDialogDetailedView,
                          &LinkerWindow::Options);
  QAction* makeKob = make(Command::Make, "Make(&M)...", {QKeySequence(Qt::Key_F5)}, QStyle::SP_MediaPlay,
                          &LinkerWindow::MakeArchive);
  QAction* cancel = make(Command::Cancel, "Cancel(&C)", {}, QStyle::SP_MediaStop, &LinkerWindow::CancelJob);
  // A toolbar button whose command is never available.
  QAction* reserved = make(Command::Reserved, "Reserved", {}, QStyle::SP_MessageBoxQuestion, nullptr);
  list_->addAction(del);  // Delete works in the list without stealing the key elsewhere
  del->setShortcutContext(Qt::WidgetWithChildrenShortcut);

  QMenu* file = menuBar()->addMenu("&File");
  file->addAction(add);
  file->addSeparator();
  // Exit closes the window rather than quitting directly, so closeEvent still cancels a job and
  // saves the settings.
  file->addAction("Exit(&X)", this, &QWidget::close);
  QMenu* edit = menuBar()->addMenu("&Edit");
  edit->addAction(cut);
  edit->addAction(paste);
  edit->addSeparator();
  edit->addAction(del);
  edit->addSeparator();
  edit->addAction(setIndex);
  edit->addAction(jump);
  QMenu* tools = menuBar()->addMenu("&Tools");
  tools->addAction(options);
  tools->addSeparator();
  tools->addAction(makeKob);
  tools->addAction(cancel);
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Help", this, [this] {
    if (!helpPath_.empty()) desktop_.OpenUrl(QUrl::fromLocalFile(FromPath(helpPath_)));
  });
  help->addAction("&About KobLink...", this, [this] {
    qel::qtui::Message(this, "Version information", QString::fromStdString(ProgramTitle()), QMessageBox::Information);
  });

  QToolBar* bar = addToolBar("Commands");
  bar->setObjectName("toolbar");
  bar->setMovable(false);
  for (QAction* action : {add, cut, paste, makeKob, cancel, reserved}) bar->addAction(action);
}

// The actions do not follow doc_ by themselves, so call this after a change that can affect what
// it allows.
void LinkerWindow::UpdateCommands() {
  for (auto& [command, action] : actions_) action->setEnabled(doc_.IsEnabled(command));
  setWindowTitle(QString::fromStdString(doc_.Title()));
}

// Rebuilds the rows from doc_, then restores the selection from it. clear deletes the old items,
// so item pointers from before the call are no longer valid.
void LinkerWindow::Refresh() {
  // clear and setSelected can fire itemSelectionChanged. Without the flag, clearing a selection
  // would make TakeSelection store row -1 and count 0 in doc_ before the loop below reads them.
  refreshing_ = true;
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const SlotRow& row : doc_.Rows()) {
    auto* item = new QTreeWidgetItem({QString::fromStdString(row.index), FromPath(row.fileName), FromPath(row.folder),
                                      QString::fromStdString(row.size), QString::fromStdString(row.date)});
    item->setData(0, Qt::UserRole, row.slot);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    items << item;
  }
  list_->addTopLevelItems(items);
  const KobLinkData& state = std::as_const(doc_).data();
  // With selectedRow 3 and selectedCount 2, rows 3 and 4 are selected. A negative row means no
  // selection, and topLevelItem returns null past the end. The items must already be in the tree,
  // or setSelected has no effect.
  for (int i = 0; i < state.selectedCount && state.selectedRow >= 0; ++i) {
    if (QTreeWidgetItem* item = list_->topLevelItem(state.selectedRow + i)) item->setSelected(true);
  }
  refreshing_ = false;
  UpdateCommands();
}

// Passes on the first selected row and the number of selected rows: rows 2 to 4 give 2 and 3, and
// an empty selection gives -1 and 0.
void LinkerWindow::TakeSelection() {
  if (refreshing_) return;
  int first = -1;
  int count = 0;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (!list_->topLevelItem(i)->isSelected()) continue;
    if (first < 0) first = i;
    ++count;
  }
  doc_.Select(first, count);
  UpdateCommands();
}

void LinkerWindow::ShowListMenu(const QPoint& at) {
  QMenu menu(this);
  menu.addAction(actions_[Command::Cut]);
  menu.addAction(actions_[Command::Paste]);
  menu.addSeparator();
  menu.addAction(actions_[Command::Delete]);
  menu.addSeparator();
  menu.addAction(actions_[Command::SetIndex]);
  // The signal gives a position in the viewport's coordinates, so the viewport does the mapping,
  // not list_.
  menu.exec(list_->viewport()->mapToGlobal(at));
}

void LinkerWindow::Show(const QString& text, QMessageBox::Icon icon) const {
  qel::qtui::Message(const_cast<LinkerWindow*>(this), kProgramName, text, icon);
}

// Opens in CurrentFolder, or in the home folder when that is empty.
void LinkerWindow::AddFiles() {
  std::string start = CurrentFolder(std::as_const(doc_).data());
  if (start.empty()) start = ToPath(QDir::homePath());
  const QStringList chosen =
      desktop_.OpenFileNames(this, "File Open", FromPath(start),
                             qel::qtui::QtFilter("ALL files (*.*)|*.*|VOK files (*.vok)|*.vok|MEQ files (*.meq)|*.meq||"));
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(ToPath(path));
  AddPaths(paths);
}

void LinkerWindow::AddPaths(const std::vector<std::string>& paths) {
  doc_.AddFiles(paths);
  Refresh();
}

void LinkerWindow::CutSelection() {
  doc_.Cut();
  UpdateCommands();
}

// Does nothing without a cut, and a cancelled dialog returns before doc_.Paste is called.
void LinkerWindow::PasteCut() {
  if (!doc_.HasCut()) return;
  IndexDialog dialog(this, doc_.PasteStartIndex());
  if (dialog.exec() != QDialog::Accepted) return;
  doc_.Paste(dialog.Value());
  Refresh();
}

void LinkerWindow::DeleteSelection() {
  doc_.Delete();
  Refresh();
}

void LinkerWindow::SetIndex() {
  if (!doc_.IsEnabled(Command::SetIndex)) return;
  // Proposes the index after the last slot: 10 slots are 0 to 9, so it starts at 10. IndexDialog
  // caps it at kLastSlot.
  IndexDialog dialog(this, doc_.SlotCount());
  if (dialog.exec() != QDialog::Accepted) return;
  doc_.SetIndex(dialog.Value());
  Refresh();
}

void LinkerWindow::JumpTo() {
  if (!doc_.IsEnabled(Command::Jump)) return;
  JumpDialog dialog(this, doc_.SlotCount());
  // JumpDialog already refuses an index past the end, but doc_.Jump can still say no, and the list
  // then stays as it is.
  if (dialog.exec() != QDialog::Accepted || !doc_.Jump(dialog.Value())) return;
  Refresh();
  const int32_t row = doc_.RowOfSlot(dialog.Value());
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
    // NoUpdate moves the current item without touching the selection Refresh has just restored.
    // The default would select this row and send it to doc_ through TakeSelection. The item is
    // looked up after Refresh because that replaces the items.
    list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    list_->scrollToItem(item);
  }
}

void LinkerWindow::Options() {
  if (!doc_.IsEnabled(Command::Options)) return;
  const KobLinkData& state = std::as_const(doc_).data();
  OptionsDialog dialog(this, desktop_, doc_.OptionsFolders(), CurrentFolder(state), state.namingMode);
  if (dialog.exec() != QDialog::Accepted) return;
  doc_.ApplyOptions(dialog.Folder(), dialog.NamingMode());
}

// The remembered name is stored once the dialog is accepted, even if no job starts. jobArchive_ is
// set before Make because the refusal message below names the archive by it, as do CancelJob and
// Tick.
void LinkerWindow::MakeArchive() {
  if (!doc_.IsEnabled(Command::Make)) return;
  CreationWindow dialog(this, desktop_, doc_.RememberedName());
  if (dialog.exec() != QDialog::Accepted) return;
  doc_.SetRememberedName(dialog.RememberedName());
  jobArchive_ = WithExtension(dialog.Request().archiveName, ".kob");
  if (!doc_.Make(dialog.Request())) {
    Show(QString("No link job could be started for %1.").arg(FromPath(jobArchive_)), QMessageBox::Warning);
    return;
  }
  timer_.start();
  UpdateCommands();
}

void LinkerWindow::CancelJob() {
  if (!doc_.JobRunning()) return;
  doc_.Cancel();
  // Stopped before the message so that no further Tick reports on the cancelled job.
  timer_.stop();
  UpdateCommands();
  Show(QString("Linking was cancelled; %1 was not written.").arg(FromPath(jobArchive_)), QMessageBox::Information);
}

// Runs about every 10 ms during a job and returns early until JobRunning turns false. The timer is
// then stopped before a message can open, so the end is reported once.
void LinkerWindow::Tick() {
  doc_.Tick();
  setWindowTitle(QString::fromStdString(doc_.Title()));
  if (doc_.JobRunning()) return;
  timer_.stop();
  UpdateCommands();
  // A window user is told when the archive was not made, and why in the system's words;
  // the library's own lines went to the standard output.
  const QString archive = FromPath(doc_.LastArchiveFileName().empty() ? jobArchive_ : doc_.LastArchiveFileName());
  QString text;
  // A failed result takes precedence over counted errors. A job that did not fail but has 2 I/O
  // errors gets the second text; with neither, text stays empty and no message appears.
  if (doc_.LastResult() == JobResult::Failed) {
    text = QString("%1 was not made.").arg(archive);
  } else if (doc_.LastIoErrors() != 0) {
    text = QString("%1 was not made: read or write errors.").arg(archive);
  }
  if (text.isEmpty()) return;
  if (!doc_.LastFailure().empty()) text += "\n" + FromPath(doc_.LastFailure());
  Show(text, QMessageBox::Critical);
}

// Keeps the path so that SaveSettings writes to the same place; while it is empty nothing is
// saved. The koblink:: prefix reaches the free function, which the member of the same name hides.
void LinkerWindow::LoadSettings(const std::string& path) {
  settingsPath_ = path;
  koblink::LoadSettings(path, doc_.data());
  Refresh();
}

void LinkerWindow::SaveSettings() const {
  if (!settingsPath_.empty()) koblink::SaveSettings(settingsPath_, std::as_const(doc_).data());
}

// A running job is cancelled without a message, and the settings are saved before the base class
// handles the close.
void LinkerWindow::closeEvent(QCloseEvent* event) {
  if (doc_.JobRunning()) {
    doc_.Cancel();
    timer_.stop();
  }
  SaveSettings();
  QMainWindow::closeEvent(event);
}

// Accepting the enter event lets Qt deliver the drop. Only the presence of URLs is tested here;
// dropEvent extracts the paths and ignores a drop that yields none.
void LinkerWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LinkerWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = qel::qtui::DroppedPaths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  AddPaths(paths);
}

// Pairs each picture's name with a factory. A dialog is created when its factory runs, from the
// state doc_ has then, as a child of the window. The first factory returns the window itself, so
// its result must not be deleted like a dialog. The factories hold a pointer to the window, which
// must outlive them.
std::vector<std::pair<QString, std::function<QWidget*()>>> ScreenshotList(LinkerWindow& window) {
  LinkerWindow* w = &window;
  std::vector<std::pair<QString, std::function<QWidget*()>>> shots;
  shots.emplace_back("linker-main", [w] { return w; });
  shots.emplace_back("linker-index", [w] { return new IndexDialog(w, w->Doc().SlotCount()); });
  shots.emplace_back("linker-jump", [w] { return new JumpDialog(w, w->Doc().SlotCount()); });
  shots.emplace_back("linker-options", [w] {
    const KobLinkData& state = std::as_const(w->Doc()).data();
    return new OptionsDialog(w, w->Desktop(), w->Doc().OptionsFolders(), CurrentFolder(state), state.namingMode);
  });
  shots.emplace_back("linker-creation", [w] { return new CreationWindow(w, w->Desktop(), w->Doc().RememberedName()); });
  return shots;
}

}  // namespace koblink::gui
