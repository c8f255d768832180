/*
 * Builds the encoder's window from Qt widgets and moves data between them and an EncoderApp, which
 * holds the real state. A typical action first takes the edited texts and the list selection from
 * the widgets, then calls the core, then has Refresh show the result; refreshing_ keeps the
 * signals raised by that redraw from passing for user input. Encode runs the job on a worker
 * thread while a modal progress dialog keeps the window's event loop going, and joins the thread
 * after the worker's queued last call has let the dialog end. WindowUi turns the core's questions
 * and messages into dialogs on the window thread.
 */
#include "apps/encoder/gui/encoder_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "apps/encoder/encoder_files.h"
#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/gui/encoder_dialogs.h"
#include "apps/encoder/gui/loop_audition.h"
#include "apps/encoder/text_util.h"
#include "apps/player/gui/instance_channel.h"
#include "apps/qtcommon/window_tools.h"
#include "platform/thread.h"

namespace qel::encoder::gui {

using qtui::FromPath;
using qtui::FromText;
using qtui::ToPath;

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
  }
  // A value without a case above falls back to the information icon. As the switch has no default
  // label, a compiler can still point out an enumerator that was not mapped.
  return QMessageBox::Information;
}

// Turns an empty path into nullopt, so callers of the pickers get either a path or nothing and
// need no test for an empty string.
std::optional<std::string> Chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return ToPath(path);
}

// What the worker thread hands back: set by the worker before it posts its end.
struct JobThread {
  // Neither pointer is owned: both objects live in Encode's stack frame, which stays until the
  // worker has been joined.
  EncodeJob* job = nullptr;
  ProgressDialog* progress = nullptr;
  bool commandLine = false;
  JobReport report;  // written by the worker; read after the join
};

// Thread entry point: arg is the JobThread in Encode's frame. The report has to be stored before
// the end is posted, since Encode reads it as soon as the dialog has closed and the thread is
// joined.
void RunJobOnWorker(void* arg) {
  auto* work = static_cast<JobThread*>(arg);
  work->report = work->job->Run();
  const JobReport& report = work->report;
  // Posted after Run has returned: the window joins the thread only once this arrived.
  const bool waitForOk = report.end == JobEnd::Completed && !work->commandLine;
  // JobEnded gets (true, 100) for a completed job started in the window, (false, 100) for a
  // completed command-line job, and (false, 200) for every other end.
  const int delayMs = report.end == JobEnd::Completed ? 100 : 200;
  ProgressDialog* progress = work->progress;
  // The queued connection runs the lambda in the dialog's own thread, because widgets may not be
  // touched from the worker. It captures plain copies, so it does not reach back into work.
  QMetaObject::invokeMethod(
      progress, [progress, waitForOk, delayMs] { progress->JobEnded(waitForOk, delayMs); }, Qt::QueuedConnection);
}

}  // namespace

// ---- the core's user on the window thread ----

QWidget* WindowUi::DialogParent() const {
  // While a dialog is modal it blocks the main window, so a further box has to be parented to that
  // dialog to appear above it and take input.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return &window_;
}

void WindowUi::ShowMessage(std::string_view text, MessageIcon icon) {
  qtui::Message(DialogParent(), kProgramName, FromText(text), BoxIcon(icon));
}

bool WindowUi::AskYesNo(std::string_view text) {
  // A hidden command-line start has nobody to ask: it answers as the command-line tool
  // does (create the output folder).
  if (window_.App().StartedFromCommandLine() && window_.App().Hidden()) return true;
  return qtui::AskYesNo(DialogParent(), kProgramName, FromText(text));
}

// The result of exec is not used; the answer is read from the dialog however it was closed.
OverwriteAnswer WindowUi::AskOverwrite(std::string_view outputPath) {
  OverwriteDialog dialog(DialogParent(), FromPath(std::string(outputPath)));
  dialog.exec();
  return dialog.Answer();
}

void WindowUi::TotalProgress(int percent, std::string_view percentText, std::string_view countText) {
  // progress_ is set only while Encode has a progress window, so a report that comes at another
  // time is dropped here and in the three methods that follow.
  if (progress_ != nullptr) progress_->TotalProgress(percent, FromText(percentText), FromText(countText));
}

void WindowUi::FileStarted(std::string_view inputPath) {
  if (progress_ != nullptr) progress_->FileStarted(FromPath(std::string(inputPath)));
}

void WindowUi::FileProgress(int percent, std::string_view percentText) {
  if (progress_ != nullptr) progress_->FileProgress(percent, FromText(percentText));
}

void WindowUi::JobCompleted(std::string_view title) {
  if (progress_ != nullptr) progress_->Completed(FromText(title));
}

void WindowUi::Console(std::string_view text) {
  // The console of a command-line start is the standard output.
  std::fputs(ToHostNewlines(text).c_str(), stdout);
  // Standard output is normally block-buffered when it goes to a pipe or a file; the flush makes
  // each text appear at once there too.
  std::fflush(stdout);
}

void WindowUi::LibraryMessage(std::string_view text) {
  // Library texts are never shown in a window.
  std::string line = ToHostNewlines(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // The text is an argument and not the format, so a percent sign in it is printed as it stands.
  // Trailing newlines were cut above, so exactly one ends the message.
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The picker starts in the current output directory. If it returns no paths, the result is an
// empty vector, not a separate cancel value.
std::vector<std::string> WindowUi::AskOpenFiles(std::string_view filter) {
  std::vector<std::string> paths;
  const QString start = FromPath(window_.App().OutputDirectory());
  for (const QString& path : desktop_.OpenFileNames(DialogParent(), "Add", start, qtui::QtFilter(filter))) {
    paths.push_back(ToPath(path));
  }
  return paths;
}

std::optional<std::string> WindowUi::AskOpenFile(std::string_view filter) {
  return Chosen(desktop_.OpenFileName(DialogParent(), "Open", {}, qtui::QtFilter(filter)));
}

std::optional<std::string> WindowUi::AskSaveFile(std::string_view defaultName, std::string_view filter) {
  return Chosen(desktop_.SaveFileName(DialogParent(), "Save As", FromPath(std::string(defaultName)),
                                      qtui::QtFilter(filter)));
}

std::optional<std::string> WindowUi::AskFolder(std::string_view title) {
  return Chosen(desktop_.ExistingFolder(DialogParent(), FromText(title), FromPath(window_.App().OutputDirectory())));
}

bool WindowUi::OpenWithAssociatedProgram(std::string_view path) {
  // fromLocalFile keeps characters such as # and ? as part of the file name, where parsing the
  // path as a URL would cut it there.
  return desktop_.OpenUrl(QUrl::fromLocalFile(FromPath(std::string(path))));
}

// Works on a copy of the values: nullopt means the dialog was not accepted, and the caller's
// initial stays as it was.
std::optional<LoopDialog> WindowUi::EditLoopDialog(const LoopDialog& initial) {
  LoopSettingsDialog dialog(DialogParent(), initial, window_.LoopTools());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Result();
}

// ---- main window ----

EncoderWindow::EncoderWindow(EncoderEngine& engine, qtui::Desktop& desktop, QWidget* parent)
    : QMainWindow(parent),
      engine_(engine),
      desktop_(desktop),
      ui_(*this, desktop),
      bridge_(this, ui_),
      app_(engine, ui_) {
  setObjectName("encoderWindow");
  setWindowTitle(kProgramName);
  setAcceptDrops(true);
  BuildMenus();
  setCentralWidget(BuildControls());
  // Has to follow BuildControls, as it writes to widgets that are null until then.
  Refresh();
}

// Defined here, where loop_audition.h is included, because destroying audition_ needs the complete
// LoopAudition type.
EncoderWindow::~EncoderWindow() = default;

// Hands out the engine and a function that makes the audition object on first use. The function
// captures this and returns a pointer owned by audition_, so neither may be used after the window
// is gone.
LoopDialogTools EncoderWindow::LoopTools() {
  LoopDialogTools tools;
  tools.engine = &engine_;
  tools.audition = [this]() -> LoopAudition* {
    // The flag is set before the maker runs, so a maker that returns null is not tried again and
    // later calls simply return null. Without a maker the flag stays false, and one set afterwards
    // still gets its turn.
    if (!auditionTried_ && makeAudition_) {
      auditionTried_ = true;
      audition_ = makeAudition_();
    }
    return audition_.get();
  };
  return tools;
}

void EncoderWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&Save Project File", this, [this] {
    // The project is written from the core's state, so texts still sitting in the widgets must be
    // taken first; a refused keycode cancels the save.
    if (!TakeTexts()) return;
    app_.SaveProject();
  });
  file->addAction("&Load Project File", this, [this] {
    if (!TakeTexts()) return;
    app_.LoadProject();
    Refresh();
  });
  file->addSeparator();
  file->addAction("&Option ...", this, &EncoderWindow::OpenOptionDialog);
  file->addSeparator();
  // Goes through closeEvent like the window's own close button, so Exit is ignored while a job
  // runs.
  file->addAction("E&xit", this, &QWidget::close);
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Help", this, [this] { app_.Help(helpPath_); });
  help->addAction("&About VokEncoder...", this, &EncoderWindow::OpenAboutBox);
}

// Creates the widgets and connects them, but leaves filling them to Refresh. The member pointers
// do not own anything: the layouts put the widgets under central, which the window takes over.
QWidget* EncoderWindow::BuildControls() {
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);

  // Output directory.
  auto* dirRow = new QHBoxLayout;
  dirRow->addWidget(new QLabel("Output Directory"));
  outputDir_ = new QComboBox;
  outputDir_->setObjectName("outputDir");
  outputDir_->setEditable(true);
  // Pressing Enter must not add the typed text to the drop-down, whose entries come from the
  // core's history in Refresh.
  outputDir_->setInsertPolicy(QComboBox::NoInsert);
  // The width follows the 30 characters set next and not the longest entry, so a long path in the
  // history cannot widen the window.
  outputDir_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  outputDir_->setMinimumContentsLength(30);
  dirRow->addWidget(outputDir_, 1);
  auto* browse = new QPushButton("...");
  browse->setObjectName("browse");
  browse->setToolTip("A folder is referred to.");
  connect(browse, &QPushButton::clicked, this, [this] { Act(&EncoderApp::Browse); });
  dirRow->addWidget(browse);
  layout->addLayout(dirRow);

  // Target list and its buttons.
  total_ = new QLabel;
  total_->setObjectName("total");
  layout->addWidget(total_);
  auto* listRow = new QHBoxLayout;
  list_ = new QTreeWidget;
  list_->setObjectName("targetList");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setAllColumnsShowFocus(true);
  list_->setHeaderLabels({"Filename", "Type", "Samples", "Loop", "Path"});
  list_->setColumnWidth(0, 160);
  list_->setColumnWidth(1, 110);
  list_->setColumnWidth(2, 75);
  list_->setColumnWidth(3, 120);
  list_->setColumnWidth(4, 360);
  list_->setToolTip("Please drop here, your target file.");
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setMinimumHeight(160);
  // The filter sees key presses before the tree does, which matters for A, L and P: the tree would
  // use letters for its search by typing.
  list_->installEventFilter(this);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Clearing and refilling the list also raises this signal. Without the guard, a half-filled
    // list would overwrite the selection kept in the core.
    if (refreshing_) return;
    TakeSelection();
    ClearFailedMarks();  // the user has seen them and chose other rows
  });
  connect(list_, &QTreeWidget::customContextMenuRequested, this, &EncoderWindow::ShowListMenu);
  listRow->addWidget(list_, 1);
  auto* buttons = new QVBoxLayout;
  struct Button {
    const char* label;
    const char* object;
    const char* tip;
    void (EncoderApp::*action)();
  };
  const Button listButtons[] = {
      {"Add", "add", "Target files registered to list.", &EncoderApp::Add},
      {"Delete", "delete", "Target file in list is deleted.", &EncoderApp::Delete},
      {"Delete All", "deleteAll", "All Target files are deleted.", &EncoderApp::DeleteAll},
      {"Loop Settings", "loopSettings", "Setup of loop settings.", &EncoderApp::LoopSettings},
      {"Play", "play", "Target file performs using external application.", &EncoderApp::Play},
  };
  for (const Button& b : listButtons) {
    auto* button = new QPushButton(b.label);
    button->setObjectName(b.object);
    button->setToolTip(b.tip);
    // The action is captured by value, because b refers to the local table, which no longer exists
    // when a click arrives.
    connect(button, &QPushButton::clicked, this, [this, action = b.action] { Act(action); });
    buttons->addWidget(button);
  }
  auto* help = new QPushButton("Help");
  help->setObjectName("help");
  help->setToolTip("Open Help contents.");
  // Called directly and not through Act, so a keycode that would be refused does not keep the help
  // from opening.
  connect(help, &QPushButton::clicked, this, [this] { app_.Help(helpPath_); });
  buttons->addWidget(help);
  buttons->addStretch(1);
  listRow->addLayout(buttons);
  layout->addLayout(listRow, 1);

  // Format, keycode and Encode.
  auto* formatRow = new QHBoxLayout;
  auto* formatBox = new QGroupBox("Format");
  auto* formatLayout = new QHBoxLayout(formatBox);
  vok_ = new QRadioButton("VOK");
  vok_->setObjectName("vok");
  vok_->setToolTip("Choose VOK Format");
  vem_ = new QRadioButton("VEM");
  vem_->setObjectName("vem");
  vem_->setToolTip("Choose VEM Format");
  formatLayout->addWidget(vok_);
  formatLayout->addWidget(vem_);
  connect(vok_, &QRadioButton::toggled, this, [this](bool on) {
    // Switching formats raises toggled on both radio buttons, off for one and on for the other;
    // testing on makes one change of format out of the two signals.
    if (on && !refreshing_) {
      app_.SetFormat(kFormatVok);
      // The format can decide whether the pattern group is enabled, so the group is redrawn with
      // it.
      RefreshPattern();
    }
  });
  connect(vem_, &QRadioButton::toggled, this, [this](bool on) {
    if (on && !refreshing_) {
      app_.SetFormat(kFormatVem);
      RefreshPattern();
    }
  });
  formatRow->addWidget(formatBox);
  auto* keyBox = new QGroupBox("Keycode");
  auto* keyLayout = new QHBoxLayout(keyBox);
  keycode_ = new QLineEdit;
  keycode_->setObjectName("keycode");
  keycode_->setMaxLength(255);
  keycode_->setToolTip("This is VOK/VEM Keycode strings.");
  keycode_->installEventFilter(this);
  // Enter leaves the focus in the box, so the check runs as not leaving and an accepted text stays
  // as typed.
  connect(keycode_, &QLineEdit::returnPressed, this, [this] { CheckKeycode(false); });
  keyLayout->addWidget(keycode_);
  formatRow->addWidget(keyBox, 1);
  dc_ = new QCheckBox("VEM &DC Compatible");
  dc_->setObjectName("dc");
  dc_->setToolTip("If it is VEM data for DC-compatible players, please check.");
  connect(dc_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) app_.SetDcCompatible(on);
  });
  formatRow->addWidget(dc_);
  auto* encode = new QPushButton("&Encode");
  encode->setObjectName("encode");
  encode->setToolTip("Starts encoding for the files listed in the encode target list.");
  // One and a half times the usual height; multiplying first keeps the integer division exact
  // enough, for example 25 gives 37 and not 25.
  encode->setMinimumHeight(encode->sizeHint().height() * 3 / 2);
  connect(encode, &QPushButton::clicked, this, [this] { Encode(); });
  formatRow->addWidget(encode);
  layout->addLayout(formatRow);

  // VEM bit allocation pattern.
  auto* patternBox = new QGroupBox("VEM Bit Allocation Pattern");
  patternGroup_ = patternBox;
  auto* patternLayout = new QVBoxLayout(patternBox);
  auto* presetRow = new QHBoxLayout;
  presetRow->addWidget(new QLabel("Preset"));
  presets_ = new QButtonGroup(this);
  for (int p = 0; p < kPresetCount; ++p) {
    auto* radio = new QRadioButton(QString::number(p));
    radio->setObjectName(QString("preset%1").arg(p));
    // The button id is the preset number itself, so a click can pass its id to ChoosePreset and
    // RefreshPattern can find the button from the pattern's choice.
    presets_->addButton(radio, p);
    presetRow->addWidget(radio);
  }
  auto* user = new QRadioButton("User Setting");
  user->setObjectName("userSetting");
  presets_->addButton(user, kUserSetting);
  presetRow->addWidget(user);
  presetRow->addStretch(1);
  auto* savePattern = new QPushButton("Save (.bap)");
  savePattern->setObjectName("savePattern");
  connect(savePattern, &QPushButton::clicked, this, [this] {
    if (!TakeTexts()) return;
    app_.SavePattern();
  });
  presetRow->addWidget(savePattern);
  patternLayout->addLayout(presetRow);
  connect(presets_, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == kUserSetting) {
      app_.Pattern().ChooseUserSetting();
    } else {
      app_.Pattern().ChoosePreset(id);
    }
    // A new choice can change both the digits and whether they may be edited, so all boxes are
    // read again from the pattern.
    RefreshPattern();
  });
  // Two rows of 16: one row of 32 would make the window wider than a small screen
  // (1920x1080 at 200 % leaves 960 logical pixels).
  auto* digitRow = new QGridLayout;
  digitRow->setSpacing(2);
  constexpr int kDigitsPerRow = kPatternLength / 2;
  const int digitWidth = fontMetrics().horizontalAdvance("00") + 10;
  for (int i = 0; i < kPatternLength; ++i) {
    auto* digit = new QLineEdit;
    digit->setObjectName(QString("digit%1").arg(i));
    digit->setMaxLength(1);
    digit->setAlignment(Qt::AlignCenter);
    // One digit each: a line edit's usual width would make the row wider than a screen.
    digit->setFixedWidth(std::max(digitWidth, digit->minimumSizeHint().width()));
    digit->installEventFilter(this);
    // Covers edits that the event filter lets through to the box, such as Backspace or a paste;
    // typed digits go through OnDigitKey instead.
    connect(digit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      app_.Pattern().SetText(i, text.toStdString());
    });
    digits_[static_cast<size_t>(i)] = digit;
    // Quotient and remainder give the cell: with 16 digits a row, box 17 lands in row 1, column 1.
    digitRow->addWidget(digit, i / kDigitsPerRow, i % kDigitsPerRow);
  }
  // The empty column after the last digit takes all spare width, so the boxes stay together on the
  // left.
  digitRow->setColumnStretch(kDigitsPerRow, 1);
  patternLayout->addLayout(digitRow);
  layout->addWidget(patternBox);
  return central;
}

void EncoderWindow::Refresh() {
  // Setting the radio buttons and the check box below raises their toggled signals; the flag stops
  // those handlers from writing back to the core.
  refreshing_ = true;
  outputDir_->clear();
  for (const std::string& dir : app_.OutputDirectoryHistory()) outputDir_->addItem(FromPath(dir));
  // Has to come after the history is filled, because adding the first item to an empty combo box
  // makes that item the current text.
  outputDir_->setEditText(FromPath(app_.OutputDirectory()));
  (app_.Format() == kFormatVem ? vem_ : vok_)->setChecked(true);
  // A box with the focus may hold a text in the middle of being typed, which a refresh must not
  // replace.
  if (!keycode_->hasFocus()) keycode_->setText(QString::fromStdString(app_.KeycodeBox()));
  dc_->setChecked(app_.DcCompatible());
  // Lowered before the list is redrawn, since RefreshList raises and lowers the same flag itself
  // and does not restore an earlier value.
  refreshing_ = false;
  RefreshPattern();
  RefreshList();
}

// Needs no refreshing_ guard: setChecked does not raise idClicked and setText does not raise
// textEdited, so nothing here comes back as an edit.
void EncoderWindow::RefreshPattern() {
  BitAllocGroup& pattern = app_.Pattern();
  patternGroup_->setEnabled(app_.PatternGroupEnabled());
  // button returns null for an id that is not in the group; the current check mark then stays.
  if (QAbstractButton* chosen = presets_->button(pattern.Choice())) chosen->setChecked(true);
  for (int i = 0; i < kPatternLength; ++i) {
    QLineEdit* digit = digits_[static_cast<size_t>(i)];
    digit->setText(QString::fromStdString(pattern.Text(i)));
    digit->setReadOnly(pattern.ReadOnly());
  }
}

// Rebuilds the tree from the core's rows in the same order, so a row's index is the same in both.
// TakeSelection and ClearFailedMarks rely on this.
void EncoderWindow::RefreshList() {
  refreshing_ = true;
  const TargetList& targets = app_.Targets();
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const TargetRow& row : targets.Rows()) {
    auto* item = new QTreeWidgetItem({FromPath(row.filename), FromText(row.type), FromText(row.samples),
                                      FromText(row.loop), FromPath(row.path)});
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    if (row.failed) {
      for (int c = 0; c < 5; ++c) item->setForeground(c, QBrush(Qt::red));
    }
    items.push_back(item);
  }
  list_->addTopLevelItems(items);
  // Selection belongs to the tree's selection model, so the rows can be selected only after they
  // have been added to the tree.
  for (size_t i = 0; i < targets.Size(); ++i) {
    if (targets.Rows()[i].selected) items[static_cast<qsizetype>(i)]->setSelected(true);
  }
  const int mark = targets.SelectionMark();
  // NoUpdate moves the current row without touching the selection just restored; the plain call
  // would leave this row as the only one selected. A mark of -1 or past the end sets no current
  // row.
  if (mark >= 0 && mark < items.size()) list_->setCurrentItem(items[mark], 0, QItemSelectionModel::NoUpdate);
  total_->setText(FromText(targets.TotalText()));
  refreshing_ = false;
}

void EncoderWindow::ClearFailedMarks() {
  auto& rows = app_.Targets().Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].failed) continue;
    rows[i].failed = false;
    // Recoloured in place: rebuilding the list would break a selection being dragged.
    if (QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(i))) {
      // An empty QVariant removes the red brush, so the cell goes back to the palette's normal
      // text colour.
      for (int c = 0; c < item->columnCount(); ++c) item->setData(c, Qt::ForegroundRole, QVariant());
    }
  }
}

void EncoderWindow::MarkJobResults(const JobReport& report) {
  auto& rows = app_.Targets().Rows();
  bool anyFailed = false;
  for (size_t i = 0; i < rows.size() && i < report.rows.size(); ++i) {
    // A row the job did not get to keeps whatever mark it had before.
    if (report.rows[i] == RowResult::NotRun) continue;
    rows[i].failed = report.rows[i] == RowResult::Failed;
    anyFailed = anyFailed || rows[i].failed;
  }
  // Without a new failure the user's selection and mark are left alone.
  if (!anyFailed) return;
  // The failed rows are shown selected once; from then on the selection is the user's.
  int first = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].selected = rows[i].failed;
    // Keeps the lowest marked row: if rows 1 and 3 are marked, both are selected and the selection
    // mark becomes 1.
    if (first < 0 && rows[i].failed) first = static_cast<int>(i);
  }
  app_.Targets().SetSelectionMark(first);
}

void EncoderWindow::TakeSelection() {
  if (refreshing_) return;
  TargetList& targets = app_.Targets();
  // Bounded by both sizes, so a list that differs in length from the core's rows is never read
  // past its end.
  for (int i = 0; i < list_->topLevelItemCount() && static_cast<size_t>(i) < targets.Size(); ++i) {
    targets.Rows()[static_cast<size_t>(i)].selected = list_->topLevelItem(i)->isSelected();
  }
  QTreeWidgetItem* current = list_->currentItem();
  // The current row counts as the mark only if it is also selected. Ctrl-clicking a selected row,
  // for example, leaves it current but unselected, and the mark becomes -1.
  targets.SetSelectionMark(current != nullptr && current->isSelected() ? list_->indexOfTopLevelItem(current) : -1);
}

void EncoderWindow::TakeOutputDirectory() {
  const std::string dir = ToPath(outputDir_->currentText());
  // An unchanged text makes no call, so the core hears only of real changes.
  if (dir != app_.OutputDirectory()) app_.SetOutputDirectory(dir);
}

bool EncoderWindow::TakeTexts() {
  TakeOutputDirectory();
  // The core receives directory and keycode text even when the check below refuses; false only
  // tells the caller not to go on.
  app_.SetKeycodeBox(keycode_->text().toStdString());
  // A box that still has the focus was never checked: an accelerator, a menu or closing
  // the window does not take the focus from it.
  return !keycode_->hasFocus() || CheckKeycode(false);
}

// Passes the box's text to the core and lets KeycodeLeave judge it. leaving is true when the box
// has just lost the focus, and false when the check is made for Enter or an action.
bool EncoderWindow::CheckKeycode(bool leaving) {
  app_.SetKeycodeBox(keycode_->text().toStdString());
  // The message box takes the focus from the box; that leave is this check, not another.
  checkingKeycode_ = true;
  const bool accepted = app_.KeycodeLeave();
  checkingKeycode_ = false;
  // A box that keeps the focus shows "(none)" only for a refused text.
  if (!accepted || leaving) keycode_->setText(QString::fromStdString(app_.KeycodeBox()));
  return accepted;
}

// Common path of the buttons and most menu entries. The core must know texts and selection before
// the action runs, and Refresh comes last to show whatever the action changed.
void EncoderWindow::Act(void (EncoderApp::*action)()) {
  if (!TakeTexts()) return;
  TakeSelection();
  (app_.*action)();
  Refresh();
}

void EncoderWindow::ShowListMenu(const QPoint& at) {
  QMenu menu(this);
  menu.addAction("Save Project File", this, [this] {
    if (!TakeTexts()) return;
    app_.SaveProject();
  });
  menu.addAction("Load Project File", this, [this] {
    if (!TakeTexts()) return;
    app_.LoadProject();
    Refresh();
  });
  // The part after the tab is only displayed in the shortcut column; the keys themselves are
  // handled in eventFilter while the list has the focus.
  menu.addAction("Add\tINS", this, [this] { Act(&EncoderApp::Add); });
  menu.addAction("Delete\tDEL", this, [this] { Act(&EncoderApp::Delete); });
  menu.addAction("Delete All", this, [this] { Act(&EncoderApp::DeleteAll); });
  menu.addAction("Select All", this, [this] { Act(&EncoderApp::SelectAll); });
  menu.addAction("Play\tP", this, [this] { Act(&EncoderApp::Play); });
  menu.addAction("Loop Settings...\tL", this, [this] { Act(&EncoderApp::LoopSettings); });
  menu.addAction("Auto Loop Settings", this, [this] { Act(&EncoderApp::AutoLoopSettings); });
  // The position of a scroll area's context menu request is relative to its viewport, not to the
  // whole widget with its header. exec returns once the menu has closed, so it can live on the
  // stack.
  menu.exec(list_->viewport()->mapToGlobal(at));
}

void EncoderWindow::OnDigitKey(int box, char key) {
  // TypeKey stores the digit and names the box to go to next. The result indexes digits_
  // unchecked, so it has to stay from 0 to kPatternLength - 1.
  const int next = app_.Pattern().TypeKey(box, key);
  RefreshPattern();
  QLineEdit* focus = digits_[static_cast<size_t>(next)];
  focus->setFocus();
  // Comes after RefreshPattern, because setText there would drop the selection. With the digit
  // selected, a following edit replaces it.
  focus->selectAll();
}

// Watches the list, the keycode box and the digit boxes. Returning true swallows the event;
// returning false lets the widget handle it as usual.
bool EncoderWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Combinations with Ctrl or Alt stay with the tree, so Ctrl+A remains its own select-all and
    // is not taken as the plain A key.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    std::optional<ListKey> listKey;
    switch (key->key()) {
      case Qt::Key_Insert: listKey = ListKey::Insert; break;
      case Qt::Key_Delete: listKey = ListKey::Delete; break;
      case Qt::Key_A: listKey = ListKey::A; break;
      case Qt::Key_L: listKey = ListKey::L; break;
      case Qt::Key_P: listKey = ListKey::P; break;
      default: break;
    }
    if (!listKey) return false;
    if (!TakeTexts()) return true;
    TakeSelection();
    // Same order as Act, written out because the handler takes the key as an argument.
    app_.OnListKey(*listKey);
    Refresh();
    return true;
  }
  if (watched == keycode_) {
    // A message box opened by the check makes the focus leave and come back; both events are
    // passed over here, or the check would start itself again.
    if (checkingKeycode_) return false;
    if (event->type() == QEvent::FocusIn) {
      app_.SetKeycodeBox(keycode_->text().toStdString());
      // The core may change the text as editing begins, so it gets the current text first and its
      // version is then shown.
      app_.KeycodeEnter();
      keycode_->setText(QString::fromStdString(app_.KeycodeBox()));
    } else if (event->type() == QEvent::FocusOut) {
      CheckKeycode(true);
    }
    // The focus events always go on to the box, which needs them for its cursor and selection.
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    for (int i = 0; i < kPatternLength; ++i) {
      if (watched != digits_[static_cast<size_t>(i)]) continue;
      const QString text = static_cast<QKeyEvent*>(event)->text();
      if (text.size() != 1 || !text[0].isPrint()) return false;  // Tab, arrows, Backspace
      // Characters outside Latin-1 become 0 and fail the digit test. So 7 reaches OnDigitKey, x is
      // swallowed, and Backspace was already passed on above.
      const char c = text[0].toLatin1();
      if (c >= '0' && c <= '9') OnDigitKey(i, c);
      return true;  // only digits go into the boxes
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void EncoderWindow::LoadSettings(const std::string& path) {
  // Kept even if loading fails, so a first start without a settings file can still write one on
  // closing.
  settingsPath_ = path;
  StoredSettings stored;
  if (LoadSettingsFile(path, stored)) app_.ApplyStoredSettings(stored);
  Refresh();
}

void EncoderWindow::SaveSettings() const {
  // Without a path from LoadSettings nothing is written.
  if (!settingsPath_.empty()) SaveSettingsFile(settingsPath_, app_.CurrentStoredSettings());
}

CommandLineResult EncoderWindow::ParseCommandLine(const std::vector<std::string>& tokens,
                                                  const std::string& currentDir) {
  CommandLineResult result = app_.ParseCommandLine(tokens, currentDir);
  Refresh();
  return result;
}

std::optional<JobReport> EncoderWindow::Encode() {
  // The progress dialog runs a nested event loop inside this function, so a second call can arrive
  // before the first has returned.
  if (jobRunning_) return std::nullopt;
  if (!TakeTexts()) return std::nullopt;
  TakeSelection();
  EncodeSettings settings;
  if (app_.PrepareJob(&settings) != StartResult::Ready) return std::nullopt;
  // Copied now, because settings is moved into the job below.
  const bool commandLine = settings.commandLine;
  jobRunning_ = true;
  // The list belongs to the job until it returns; the window shows it again afterwards.
  EncodeJob job(std::move(settings), app_.Targets(), engine_, bridge_);
  // Declared after job, so it is destroyed first and its stop callback cannot outlive the job it
  // refers to. That callback only asks for a stop; the dialog still waits for the worker's end.
  ProgressDialog progress(
      this,
      [this] { desktop_.OpenUrl(QUrl::fromLocalFile(FromPath(app_.OutputDirectory()))); },
      [&job] { job.RequestStop(); });
  if (commandLine && app_.Hidden()) progress.setWindowState(Qt::WindowMinimized);
  // Set before the worker starts, so its first report already finds the dialog.
  ui_.SetProgress(&progress);
  bridge_.ResetProgress();
  JobThread work{&job, &progress, commandLine, {}};
  PlatThread worker;
  if (!worker.Start(&RunJobOnWorker, &work)) {
    // No thread exists on this path, so there is nothing to join; pointer and flag are reset by
    // hand before the message is shown.
    ui_.SetProgress(nullptr);
    jobRunning_ = false;
    ui_.ShowMessage("Fatal Error, #01", MessageIcon::Error);
    return std::nullopt;
  }
  if (progressObserver_) progressObserver_(progress);
  progress.exec();
  // The dialog closes only after the worker posted its end, so Run has returned and the
  // join does not wait for a question the window would never answer.
  worker.Join();
  // The pointer has to be cleared before progress goes out of scope, or a later report would reach
  // a destroyed dialog.
  ui_.SetProgress(nullptr);
  jobRunning_ = false;
  // Marks the rows in the core first, so that the following Refresh draws them red and selected.
  MarkJobResults(work.report);
  Refresh();
  return work.report;
}

void EncoderWindow::DropPaths(const std::vector<std::string>& paths) {
  if (!TakeTexts()) return;
  app_.Drop(paths);
  Refresh();
  QWidget::raise();
  activateWindow();
}

void EncoderWindow::TakeHandedFiles(const std::vector<std::string>& paths) {
  handed_.insert(handed_.end(), paths.begin(), paths.end());
  AddHandedFiles();
}

// Tries again every 200 ms while a job or modal dialog is active. Several hand-overs can leave
// several timers pending; the first to get through takes all files, and the others find the list
// empty and stop.
void EncoderWindow::AddHandedFiles() {
  if (handed_.empty()) return;
  if (jobRunning_ || QApplication::activeModalWidget() != nullptr) {
    QTimer::singleShot(200, this, &EncoderWindow::AddHandedFiles);
    return;
  }
  std::vector<std::string> paths;
  // Emptied before Drop is called: should Drop open a dialog, a pending timer could run inside it
  // and must not add the same files twice.
  paths.swap(handed_);
  // Not through the keycode box's check: a refused keycode must not lose the files.
  TakeOutputDirectory();
  app_.Drop(paths);
  Refresh();
  QWidget::raise();
  activateWindow();
}

void EncoderWindow::OpenOptionDialog() {
  OptionDialog dialog(this, app_.TruncateOption());
  // The option changes only when the dialog is accepted; any other way of closing it keeps the old
  // value.
  if (dialog.exec() == QDialog::Accepted) app_.SetTruncateOption(dialog.TruncateChecked());
}

void EncoderWindow::OpenAboutBox() {
  AboutBox box(this);
  box.exec();
}

void EncoderWindow::closeEvent(QCloseEvent* event) {
  // The running job uses the window's target list and engine, and Encode is still waiting further
  // up the stack, so the window must not go away yet.
  if (jobRunning_) {
    event->ignore();
    return;
  }
  TakeTexts();  // a refused keycode is saved as none
  SaveSettings();
  QMainWindow::closeEvent(event);
}

void EncoderWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the drop only if the enter event was accepted, so a drag without URLs ends here.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EncoderWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = qel::qtui::DroppedPaths(event->mimeData());
  // URLs that yield no paths leave the event unaccepted and the list unchanged.
  if (paths.empty()) return;
  event->acceptProposedAction();
  DropPaths(paths);
}

bool ListenForLaterStarts(EncoderWindow& window, const std::string& lockPath) {
  // As a child of the window the listener is deleted with it, so the window reference held by
  // onStart stays valid for as long as the listener can call it.
  auto* listener = new vokplayer::gui::InstanceListener(&window);
  listener->onStart = [&window](const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(ToPath(file));
    window.TakeHandedFiles(paths);
  };
  if (listener->Listen(vokplayer::gui::InstanceSocketPath(lockPath))) return true;
  // A listener that could not start is removed at once and not kept until the window closes.
  delete listener;
  return false;
}

// Each entry pairs a name with a function that makes its window only when called. The functions
// hold plain pointers, so window and engine must outlive the returned list.
std::vector<std::pair<QString, std::function<QWidget*()>>> ScreenshotList(EncoderWindow& window, EncoderEngine& engine) {
  EncoderWindow* w = &window;
  EncoderEngine* e = &engine;
  std::vector<std::pair<QString, std::function<QWidget*()>>> shots;
  // Returns the existing main window, while the other entries create a new dialog; a caller that
  // deletes what it gets has to treat this one differently.
  shots.emplace_back("encoder-main", [w] { return w; });
  shots.emplace_back("encoder-overwrite", [w] {
    return new OverwriteDialog(w, FromPath(w->App().OutputDirectory() + "speech.vok"));
  });
  shots.emplace_back("encoder-progress", [w] {
    // Both callbacks are empty because no job stands behind this dialog; the progress values are
    // fixed samples.
    auto* progress = new ProgressDialog(w, [] {}, [] {});
    progress->TotalProgress(50, "50%", "(2/3)");
    const auto& rows = w->App().Targets().Rows();
    progress->FileStarted(rows.empty() ? QString("/home/user/sounds/speech.wav") : FromPath(rows.front().FullPath()));
    progress->FileProgress(42, "42%");
    return progress;
  });
  shots.emplace_back("encoder-loop-settings", [w, e] {
    // A row whose file has loop markers, as the user would set it: by sample, at the
    // loop the markers propose.
    const auto& rows = w->App().Targets().Rows();
    // Scans files in list order and stops at the first with a loop count above zero. If there is
    // none, the first row is used, and an empty list gives a default LoopDialog.
    const auto marked = std::find_if(rows.begin(), rows.end(),
                                     [e](const TargetRow& row) { return e->ScanLoop(row.FullPath()).count > 0; });
    LoopDialog initial = rows.empty() ? LoopDialog{}
                                      : OpenLoopDialog(marked != rows.end() ? *marked : rows.front(), *e);
    // Differing bounds mean there is a loop to show, so the mode is switched on and the boxes
    // enabled; with equal bounds, such as 0 and 0, the dialog stays as opened.
    if (initial.mode == LoopMode::None && initial.begin != initial.end) {
      initial.mode = LoopMode::BySample;
      initial.boxesEnabled = true;
    }
    return new LoopSettingsDialog(w, initial, w->LoopTools());
  });
  shots.emplace_back("encoder-option", [w] { return new OptionDialog(w, true); });
  shots.emplace_back("encoder-about", [w] { return new AboutBox(w); });
  return shots;
}

}  // namespace qel::encoder::gui
