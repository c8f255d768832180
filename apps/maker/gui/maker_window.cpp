/*
 * Turns user actions into calls on core_ and redraws the widgets from what the core then holds.
 * Button handlers that change the core's state end in Refresh, and refreshing_ keeps that redraw
 * from being taken for a new selection. In the other direction the core calls the MakerHost
 * overrides to open dialogs and to drive timer_. An encoding runs as a chain: Encode starts it,
 * ArmTimer schedules Tick, and Tick lets the core do one step, after which the core arms the timer
 * again.
 */
#include "apps/maker/gui/maker_window.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "apps/maker/gui/maker_dialogs.h"
#include "apps/maker/maker_text.h"
#include "apps/qtcommon/window_tools.h"

namespace qel::maker::gui {

using qtui::FromPath;
using qtui::FromText;
using qtui::ToPath;

// core_ receives *this while the window is still being built. That works because MakerCore's
// constructor just stores the reference; the host functions must not be called before the widgets
// exist.
MakerWindow::MakerWindow(qtui::Desktop& desktop, QWidget* parent) : QDialog(parent), desktop_(desktop), core_(*this) {
  setObjectName("makerWindow");
  setWindowTitle(QString("%1 Ver.%2").arg(kProgramName, QEL_VERSION));
  setWindowFlag(Qt::WindowMinimizeButtonHint);
  setAcceptDrops(true);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &MakerWindow::Tick);

  output_ = new QLineEdit;
  output_->setObjectName("output");
  // textEdited fires for typing but not for setText, so Refresh can write the box without the text
  // coming back to the core as an edit.
  connect(output_, &QLineEdit::textEdited, this, [this](const QString& text) { core_.SetOutputPath(ToPath(text)); });
  auto* outputLabel = new QLabel("&Output File(.VUN)");
  outputLabel->setBuddy(output_);
  folder_ = MakeButton("folder", "...", QStyle::SP_DirOpenIcon, &MakerWindow::ChooseFolder);
  folder_->setToolTip("Select Directory");

  list_ = new QTreeWidget;
  list_->setObjectName("trackList");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHeaderLabels({"", "Filename", "Type", "Samples", "Path"});
  const int widths[] = {44, 150, 100, 75, 360};
  for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, widths[c]);
  list_->setMinimumSize(44 + 150 + 100 + 75 + 200, 300);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The rows are created once and stay: Refresh looks up item i for track i and blanks the rest,
  // so there must be at least kMaxTracks of them.
  for (int i = 0; i < TrackList::kMaxTracks; ++i) {
    auto* item = new QTreeWidgetItem({QString::number(i + 1), "", "", "", ""});
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    list_->addTopLevelItem(item);
  }
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &MakerWindow::TakeSelection);
  connect(list_, &QTreeWidget::customContextMenuRequested, this, &MakerWindow::ShowListMenu);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Play(); });
  // WidgetShortcut limits these two keys to the time the list has the focus, so pressing Delete on
  // a button, for instance, removes no track. They work once addActions has attached them to the
  // list.
  auto* insertKey = new QAction(list_);
  insertKey->setShortcut(QKeySequence(Qt::Key_Insert));
  insertKey->setShortcutContext(Qt::WidgetShortcut);
  connect(insertKey, &QAction::triggered, this, &MakerWindow::AddFiles);
  auto* deleteKey = new QAction(list_);
  deleteKey->setShortcut(QKeySequence(Qt::Key_Delete));
  deleteKey->setShortcutContext(Qt::WidgetShortcut);
  connect(deleteKey, &QAction::triggered, this, &MakerWindow::DeleteSelected);
  list_->addActions({insertKey, deleteKey});
  auto* listLabel = new QLabel("&Track Info. (WAV / AIFF)");
  listLabel->setBuddy(list_);
  count_ = new QLabel;
  count_->setObjectName("trackCount");

  add_ = MakeButton("add", "&Add...", QStyle::SP_FileDialogNewFolder, &MakerWindow::AddFiles);
  remove_ = MakeButton("delete", "&Delete", QStyle::SP_DialogDiscardButton, &MakerWindow::DeleteSelected);
  removeAll_ = MakeButton("deleteAll", "Delete A&ll", QStyle::SP_TrashIcon, &MakerWindow::DeleteAll);
  up_ = MakeButton("up", "&Up", QStyle::SP_ArrowUp, &MakerWindow::MoveUp);
  down_ = MakeButton("down", "Do&wn", QStyle::SP_ArrowDown, &MakerWindow::MoveDown);
  order_ = MakeButton("order", "O&rder", QStyle::SP_BrowserReload, &MakerWindow::Order);
  play_ = MakeButton("play", "Pla&y", QStyle::SP_MediaPlay, &MakerWindow::Play);
  phrases_ = MakeButton("showPhrase", "Show &Phrase(Tr.1)", QStyle::SP_FileDialogDetailedView,
                        &MakerWindow::ShowPhrases);
  encode_ = MakeButton("encode", "&Encode", QStyle::SP_DialogApplyButton, &MakerWindow::Encode);
  // Since MakeButton turns autoDefault off, this stays the default button when the focus moves to
  // another one, and Enter starts the encoding or, while one runs, cancels it.
  encode_->setDefault(true);

  progress_ = new QProgressBar;
  progress_->setObjectName("progress");
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  percent_ = new QLabel;
  percent_->setObjectName("percent");
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance("100.0%") + 8);
  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setMinimumWidth(200);
  status_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  status_->setMinimumHeight(status_->fontMetrics().height() + 8);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(outputLabel);
  outputRow->addWidget(output_, 1);
  outputRow->addWidget(folder_);

  auto* listHead = new QHBoxLayout;
  listHead->addWidget(listLabel);
  listHead->addStretch(1);
  listHead->addWidget(count_);

  auto* side = new QVBoxLayout;
  for (QPushButton* button : {add_, remove_, removeAll_}) side->addWidget(button);
  side->addSpacing(12);
  for (QPushButton* button : {up_, down_, order_}) side->addWidget(button);
  side->addSpacing(12);
  side->addWidget(play_);
  side->addStretch(1);
  side->addWidget(phrases_);

  auto* middle = new QHBoxLayout;
  middle->addWidget(list_, 1);
  middle->addLayout(side);

  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(percent_);
  progressRow->addWidget(encode_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(outputRow);
  layout->addSpacing(6);
  layout->addLayout(listHead);
  layout->addLayout(middle, 1);
  layout->addLayout(progressRow);
  layout->addWidget(status_);
  qtui::KeepTitleVisible(this);
  resize(960, 600);
  Refresh();
}

QPushButton* MakerWindow::MakeButton(const char* name, const QString& text, int icon,
                                     void (MakerWindow::*handler)()) {
  auto* button = new QPushButton(QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), text);
  button->setObjectName(name);
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, handler);
  return button;
}

void MakerWindow::Refresh() {
  // setSelected makes the tree emit itemSelectionChanged, which runs TakeSelection. Without the
  // flag, a selection moving from row 1 to row 2 would be lost: clearing row 1 leaves nothing
  // selected, the core would be told -1, and row 2 would then not match selected(). The flag must
  // be reset on the way out, or later clicks would be ignored.
  refreshing_ = true;
  const TrackList& tracks = core_.tracks();
  const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MediaVolume);
  for (int i = 0; i < TrackList::kMaxTracks; ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    const bool used = i < tracks.size();
    item->setIcon(0, used ? icon : QIcon());
    item->setText(1, used ? FromPath(tracks.at(i).name) : QString());
    item->setText(2, used ? QString::fromStdString(tracks.at(i).typeText) : QString());
    item->setText(3, used ? QString::fromStdString(tracks.at(i).samplesText) : QString());
    item->setText(4, used ? FromPath(tracks.at(i).directory) : QString());
    item->setSelected(i == core_.selected());
  }
  count_->setText(QString::fromStdString(tracks.CountText()));
  const QString shown = FromPath(core_.outputPath());
  // setText moves the cursor to the end, so the box is left alone when its text already agrees.
  if (output_->text() != shown) output_->setText(shown);
  const EnabledControls on = core_.Enabled();
  output_->setEnabled(on.outputBox);
  folder_->setEnabled(on.folderButton);
  list_->setEnabled(on.trackList);
  add_->setEnabled(on.add);
  remove_->setEnabled(on.remove);
  removeAll_->setEnabled(on.removeAll);
  up_->setEnabled(on.up);
  down_->setEnabled(on.down);
  order_->setEnabled(on.order);
  play_->setEnabled(on.play);
  phrases_->setEnabled(on.showPhrase);
  encode_->setEnabled(on.encode);
  encode_->setText(on.encodeLabel);
  encode_->setIcon(QApplication::style()->standardIcon(core_.encoding() ? QStyle::SP_DialogCancelButton
                                                                         : QStyle::SP_DialogApplyButton));
  ShowProgress();
  refreshing_ = false;
}

// The cheap part of Refresh, enough for a tick. The bar gets the percentage cut to a whole number,
// so 99.9 fills it to 99, while the label's text is made from the uncut value.
void MakerWindow::ShowProgress() {
  progress_->setValue(core_.ProgressBar());
  percent_->setText(QString::fromStdString(core_.ProgressText()));
  status_->setText(FromText(core_.StatusText()));
}

// A click on a blank row past the last track is undone here: with 3 tracks, Select turns index 5
// into -1 and Refresh then clears the highlight. An empty selection is passed on as -1 too.
void MakerWindow::TakeSelection() {
  if (refreshing_) return;
  const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
  core_.Select(chosen.isEmpty() ? -1 : list_->indexOfTopLevelItem(chosen.first()));
  Refresh();
}

// The commands act on the row the core holds as selected. The position is in viewport coordinates,
// hence the mapping through the viewport. The text after each tab is just a label; the keys
// themselves are the list's two actions.
void MakerWindow::ShowListMenu(const QPoint& at) {
  if (core_.encoding()) return;
  const EnabledControls on = core_.Enabled();
  QMenu menu(this);
  menu.addAction("Add\tINS", this, &MakerWindow::AddFiles);
  menu.addAction("Delete\tDEL", this, &MakerWindow::DeleteSelected)->setEnabled(on.remove);
  menu.addAction("Delete All", this, &MakerWindow::DeleteAll)->setEnabled(on.removeAll);
  menu.addAction("Play", this, &MakerWindow::Play)->setEnabled(on.play);
  menu.exec(list_->viewport()->mapToGlobal(at));
}

// Starts the file dialog in the output file's folder, or with no folder given when the output path
// is empty. An empty choice still goes through AddPaths, which then merely redraws.
void MakerWindow::AddFiles() {
  if (core_.encoding()) return;
  QString folder = QFileInfo(FromPath(core_.outputPath())).path();
  if (core_.outputPath().empty()) folder.clear();
  const QStringList chosen = desktop_.OpenFileNames(
      this, "Open", folder, qtui::QtFilter("Audio File (*.wav;*.aif;)|*.wav;*.aif;*.aiff|All (*.*)|*.*|"), 1);
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(ToPath(path));
  AddPaths(paths);
}

// Also called by main for the command-line files. Neither this nor MakerCore::AddFiles checks for
// a running encoding, so the caller must: AddFiles above does, and main calls it before the event
// loop starts.
void MakerWindow::AddPaths(const std::vector<std::string>& paths) {
  core_.AddFiles(paths);
  Refresh();
}

void MakerWindow::ChooseFolder() {
  if (core_.encoding()) return;
  const QString folder = desktop_.ExistingFolder(this, "Select Directory", FromPath(core_.FolderDialogStart()));
  if (folder.isEmpty()) return;
  core_.ChooseFolder(ToPath(folder));
  Refresh();
}

void MakerWindow::DeleteSelected() {
  core_.DeleteSelected();
  Refresh();
}

void MakerWindow::DeleteAll() {
  core_.DeleteAll();
  Refresh();
}

void MakerWindow::MoveUp() {
  core_.MoveUp();
  Refresh();
}

void MakerWindow::MoveDown() {
  core_.MoveDown();
  Refresh();
}

void MakerWindow::Order() {
  core_.Order();
  Refresh();
}

// Hands the track's file to the desktop to open; nothing is played in this process. Double clicks
// land here as well, without passing the button's enabled state, so the conditions are checked
// again.
void MakerWindow::Play() {
  const int row = core_.selected();
  if (core_.encoding() || row < 0) return;
  if (!desktop_.OpenUrl(QUrl::fromLocalFile(FromPath(core_.tracks().at(row).path)))) {
    ShowMessage("No program is associated with this file.", Icon::kError);
  }
}

void MakerWindow::ShowPhrases() { core_.ShowPhrases(); }

void MakerWindow::Encode() {
  if (core_.encoding()) {
    core_.EncodeButton();
    Refresh();
    return;
  }
  // Reads the box itself, since text placed there by setText has not gone through textEdited.
  core_.SetOutputPath(ToPath(output_->text()));
  core_.EncodeButton();
  Refresh();  // "Preparing..." and the name with ".vun" stay shown when it did not start
}

// Between steps only the progress is redrawn, so the list is not rewritten on each tick. Once
// OnTimer has ended the encoding, a full Refresh enables the controls again and turns Cancel back
// into Encode.
void MakerWindow::Tick() {
  core_.OnTimer();
  if (core_.encoding()) {
    ShowProgress();
  } else {
    Refresh();
  }
}

void MakerWindow::ShowMessage(const std::string& text, Icon icon) {
  QMessageBox::Icon shown = QMessageBox::Critical;
  if (icon == Icon::kInformation) shown = QMessageBox::Information;
  if (icon == Icon::kQuestion) shown = QMessageBox::Question;
  // The engine's last tick already counted to the end: show it before the box waits.
  if (icon == Icon::kInformation) ShowProgress();
  qtui::Message(this, kProgramName, FromText(text), shown);
}

bool MakerWindow::AskYesNo(const std::string& text) { return qtui::AskYesNo(this, kProgramName, FromText(text)); }

bool MakerWindow::AskOverwrite(const std::string& path) {
  OverwriteDialog dialog(this, path);
  return dialog.exec() == QDialog::Accepted;
}

void MakerWindow::ShowPhraseDialog(const std::string& fileName, uint32_t totalSamples,
                                   const std::vector<Phrase>& phrases) {
  PhraseDialog dialog(this, fileName, totalSamples, phrases);
  dialog.exec();
}

// With a delay of 0 the timer fires after the events already waiting have been handled, which
// keeps the window painting and Cancel clickable between steps.
void MakerWindow::ArmTimer(int delayMs) { timer_.start(delayMs); }

void MakerWindow::DisarmTimer() { timer_.stop(); }

// QDialog sends a close of the window through reject as well and refuses it if the dialog is still
// visible afterwards, so returning without the base call keeps the window open.
void MakerWindow::reject() {
  if (core_.encoding()) {
    core_.EncodeButton();
    Refresh();
    return;  // the first Escape or close only cancels the encoding
  }
  if (!core_.MayClose()) return;  // the dialog stays, with its tracks
  QDialog::reject();
}

// Qt delivers a drop only after the drag was accepted, so a drag that enters during an encoding
// cannot end in one.
void MakerWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !core_.encoding()) event->acceptProposedAction();
}

void MakerWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = qel::qtui::DroppedPaths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  core_.DropFiles(paths);
  Refresh();
}

// Nothing is built until a function is called: the first returns the live window, the others
// allocate a dialog with the window as parent. The functions keep a pointer to the window, so it
// must outlive them.
std::vector<std::pair<QString, std::function<QWidget*()>>> ScreenshotList(MakerWindow& window) {
  MakerWindow* w = &window;
  std::vector<std::pair<QString, std::function<QWidget*()>>> shots;
  shots.emplace_back("maker-main", [w] { return w; });
  shots.emplace_back("maker-phrases", [w]() -> QWidget* {
    const TrackList& tracks = w->Core().tracks();
    if (tracks.empty()) return new PhraseDialog(w, "", 0, {});
    const TrackRow& first = tracks.at(0);
    return new PhraseDialog(w, first.name, first.samples, ComputePhrases(first.path, first.samples));
  });
  shots.emplace_back("maker-overwrite", [w] {
    const std::string path = w->Core().outputPath().empty() ? std::string("/tmp/out.vun") : w->Core().outputPath();
    return new OverwriteDialog(w, path);
  });
  return shots;
}

}  // namespace qel::maker::gui
