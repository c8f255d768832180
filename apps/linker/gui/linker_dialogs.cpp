/*
 * Builds the dialogs that ask for a slot index, a jump target, the options and the settings of a
 * new archive. The first three read their widgets when asked and keep no copy of the input.
 * CreationWindow instead runs Sync when an edit or box changes: it copies the input into dialog_,
 * whose rules decide, and writes the outcome back to the widgets. The dialogs do not touch the
 * document; the caller does that with their getters after acceptance.
 */
#include "apps/linker/gui/linker_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "apps/qtcommon/window_tools.h"

namespace koblink::gui {

using qel::qtui::FromPath;
using qel::qtui::ToPath;

namespace {

// The box has no parent until the caller adds it to the dialog's layout. accept is virtual, so
// connecting &QDialog::accept still runs an override such as JumpDialog::accept.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// ---- index and jump ----

IndexDialog::IndexDialog(QWidget* parent, uint32_t start) : QDialog(parent) {
  setObjectName("indexDialog");
  setWindowTitle("Set Index No");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Index"));
  index_ = new QSpinBox;
  index_->setObjectName("index");
  index_->setRange(0, static_cast<int>(kLastSlot));
  // The minimum is taken while both values are unsigned. Cast first, a start of 4294967295 would
  // become -1 and show as 0, not as the last slot.
  index_->setValue(static_cast<int>(std::min(start, kLastSlot)));
  row->addWidget(index_, 1);
  layout->addLayout(row);
  layout->addWidget(new QLabel("Scope(0-65534)"));
  layout->addWidget(OkCancel(this));
  qel::qtui::KeepTitleVisible(this);
}

uint32_t IndexDialog::Value() const { return static_cast<uint32_t>(index_->value()); }

JumpDialog::JumpDialog(QWidget* parent, uint32_t slotCount) : QDialog(parent), slotCount_(slotCount) {
  setObjectName("jumpDialog");
  setWindowTitle("Jump destination?");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Number of Index"));
  index_ = new QSpinBox;
  index_->setObjectName("index");
  // Used for the label alone. The test for zero keeps slotCount - 1 from wrapping round; with no
  // slots the label reads 0-0 and accept refuses even index 0.
  const int maximum = slotCount == 0 ? 0 : static_cast<int>(slotCount - 1);
  // The box takes any index so that a typed one past the end is refused, not clamped.
  index_->setRange(0, static_cast<int>(kLastSlot));
  index_->setValue(0);
  row->addWidget(index_, 1);
  layout->addLayout(row);
  layout->addWidget(new QLabel(QString("Scope(0-%1)").arg(maximum)));
  layout->addWidget(OkCancel(this));
  qel::qtui::KeepTitleVisible(this);
}

uint32_t JumpDialog::Value() const { return static_cast<uint32_t>(index_->value()); }

// With 10 slots, 9 passes and 12 is refused. The refused text is selected so that the next typing
// replaces it.
void JumpDialog::accept() {
  if (Value() >= slotCount_) {
    index_->selectAll();
    return;  // the dialog stays
  }
  QDialog::accept();
}

// ---- options ----

OptionsDialog::OptionsDialog(QWidget* parent, qel::qtui::Desktop& desktop, const std::vector<std::string>& folders,
                             const std::string& current, uint32_t namingMode)
    : QDialog(parent) {
  setObjectName("optionsDialog");
  setWindowTitle("Option");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("&Open FilePath");
  row->addWidget(label);
  folder_ = new QComboBox;
  folder_->setObjectName("folder");
  folder_->setEditable(true);
  folder_->setMinimumContentsLength(36);
  label->setBuddy(folder_);
  for (const std::string& folder : folders) folder_->addItem(FromPath(folder));
  const int at = folder_->findText(FromPath(current));
  if (at >= 0) folder_->setCurrentIndex(at);
  row->addWidget(folder_, 1);
  auto* browse = new QPushButton("Ref.(&B)");
  browse->setObjectName("browse");
  // desktop is captured by reference, so it must outlive the dialog.
  connect(browse, &QPushButton::clicked, this, [this, &desktop] {
    const QString chosen = desktop.ExistingFolder(this, "Target Folder", folder_->currentText());
    if (chosen.isEmpty()) return;
    // Adding only an absent folder avoids duplicates; the second search finds the entry whether
    // old or new.
    if (folder_->findText(chosen) < 0) folder_->addItem(chosen);
    folder_->setCurrentIndex(folder_->findText(chosen));
  });
  row->addWidget(browse);
  layout->addLayout(row);
  auto* group = new QGroupBox("Output for Header Files(Macro definition)");
  auto* groupLayout = new QVBoxLayout(group);
  // The position in this array is the naming mode itself, both for the radio checked below and for
  // what NamingMode returns, so the order must not change.
  const char* const names[] = {"Only Filename", "Cut overlapping string", "Full Path"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(names[i]);
    radio->setObjectName(QString("mode%1").arg(i));
    radio->setChecked(static_cast<uint32_t>(i) == namingMode);
    modes_.push_back(radio);
    groupLayout->addWidget(radio);
  }
  layout->addWidget(group);
  layout->addWidget(OkCancel(this));
  qel::qtui::KeepTitleVisible(this);
}

std::string OptionsDialog::Folder() const { return ToPath(folder_->currentText()); }

// The radios in the group exclude each other, so the first checked one is the answer. A starting
// mode above 2 checks none, and the result is 0 unless the user picks one.
uint32_t OptionsDialog::NamingMode() const {
  for (size_t i = 0; i < modes_.size(); ++i) {
    if (modes_[i]->isChecked()) return static_cast<uint32_t>(i);
  }
  return 0;
}

// ---- creation ----

CreationWindow::CreationWindow(QWidget* parent, qel::qtui::Desktop& desktop, const std::string& rememberedName)
    : QDialog(parent), desktop_(desktop), dialog_(rememberedName) {
  setObjectName("creationDialog");
  setWindowTitle("Creation of an KOB File");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto edit = [](const char* object, int maxLength) {
    auto* e = new QLineEdit;
    e->setObjectName(object);
    e->setMaxLength(maxLength);
    e->setMinimumWidth(320);
    return e;
  };
  auto check = [](const char* label, const char* object) {
    auto* c = new QCheckBox(label);
    c->setObjectName(object);
    return c;
  };
  auto button = [](const char* label, const char* object) {
    auto* b = new QPushButton(label);
    b->setObjectName(object);
    return b;
  };

  grid->addWidget(new QLabel("KOB Filename"), 0, 0);
  archive_ = edit("archive", 260);
  grid->addWidget(archive_, 0, 1);
  grid->addWidget(new QLabel(".kob"), 0, 2);
  QPushButton* archiveRef = button("Ref.(&L)", "archiveRef");
  grid->addWidget(archiveRef, 0, 3);

  alignmentOn_ = check("Alignment", "alignmentOn");
  grid->addWidget(alignmentOn_, 1, 0);
  alignment_ = edit("alignment", 10);
  grid->addWidget(alignment_, 1, 1);
  grid->addWidget(new QLabel("Default 2048[byte]"), 1, 2, 1, 2);

  prefixOn_ = check("Prefix of FileID", "prefixOn");
  grid->addWidget(prefixOn_, 2, 0);
  prefix_ = edit("prefix", 256);
  grid->addWidget(prefix_, 2, 1);

  headerOn_ = check("Header Filename", "headerOn");
  grid->addWidget(headerOn_, 3, 0);
  header_ = edit("header", 260);
  grid->addWidget(header_, 3, 1);
  grid->addWidget(new QLabel(".h"), 3, 2);
  QPushButton* headerRef = button("Ref.(&H)", "headerRef");
  grid->addWidget(headerRef, 3, 3);

  logOn_ = check("Log Filename", "logOn");
  grid->addWidget(logOn_, 4, 0);
  log_ = edit("log", 260);
  grid->addWidget(log_, 4, 1);
  grid->addWidget(new QLabel(".klg"), 4, 2);
  QPushButton* logRef = button("Ref.(&G)", "logRef");
  grid->addWidget(logRef, 4, 3);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  make_ = button("Make(&M)", "make");
  make_->setDefault(true);
  buttons->addWidget(make_);
  QPushButton* cancel = button("Cancel", "cancel");
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(make_, &QPushButton::clicked, this, &CreationWindow::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(archiveRef, &QPushButton::clicked, this, &CreationWindow::BrowseArchive);
  connect(headerRef, &QPushButton::clicked, this, &CreationWindow::BrowseHeader);
  connect(logRef, &QPushButton::clicked, this, &CreationWindow::BrowseLog);
  // Filled before the edits are connected. Were Sync to run on this setText, it would copy the
  // still empty alignment edit over dialog_.alignmentText and lose the initial value.
  archive_->setText(FromPath(dialog_.archiveName));
  alignment_->setText(QString::fromStdString(dialog_.alignmentText));
  // Every change counts, however it came (typing, pasting, undo, a browse).
  for (QLineEdit* e : {archive_, alignment_, prefix_, header_, log_}) {
    connect(e, &QLineEdit::textChanged, this, [this] { Sync(); });
  }
  for (QCheckBox* c : {alignmentOn_, prefixOn_, headerOn_, logOn_}) {
    connect(c, &QCheckBox::toggled, this, [this] { Sync(); });
  }
  // No signal has fired yet, so the first derived names and enabled states need a direct call.
  Sync();
  qel::qtui::KeepTitleVisible(this);
}

namespace {

// A derived text is put into an edit only when it differs, so an edit whose text the rules
// keep (the one being typed in) keeps its cursor and selection.
void ShowText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

// Takes the edits into the dialog's rules and shows what the rules make of them.
void CreationWindow::Sync() {
  // ShowText can change an edit, whose textChanged calls Sync again. The flag ends that inner
  // call, which would otherwise read edits of which only some are updated.
  if (syncing_) return;
  syncing_ = true;
  dialog_.archiveName = ToPath(archive_->text());
  dialog_.alignmentOn = alignmentOn_->isChecked();
  dialog_.alignmentText = alignment_->text().toStdString();
  dialog_.prefixOn = prefixOn_->isChecked();
  dialog_.prefix = prefix_->text().toStdString();
  // The old states are saved before the boxes overwrite them, so a name is still taken from its
  // edit on the call that unchecks its box. While a box stays off, its edit only shows what
  // HeaderEdit or LogEdit gives and is not read back.
  const bool headerWasOn = dialog_.headerOn;
  const bool logWasOn = dialog_.logOn;
  dialog_.headerOn = headerOn_->isChecked();
  dialog_.logOn = logOn_->isChecked();
  // A box just checked starts from the name its edit showed.
  if (headerWasOn || dialog_.headerOn) dialog_.SetHeaderEdit(ToPath(header_->text()));
  if (logWasOn || dialog_.logOn) dialog_.SetLogEdit(ToPath(log_->text()));

  ShowText(archive_, FromPath(dialog_.archiveName));
  ShowText(alignment_, QString::fromStdString(dialog_.alignmentText));
  alignment_->setEnabled(dialog_.alignmentOn);
  prefix_->setEnabled(dialog_.prefixOn);
  ShowText(header_, FromPath(dialog_.HeaderEdit()));
  header_->setEnabled(dialog_.headerOn);
  ShowText(log_, FromPath(dialog_.LogEdit()));
  log_->setEnabled(dialog_.logOn);
  make_->setEnabled(dialog_.MakeEnabled());
  syncing_ = false;
}

// The edit is updated from dialog_ before Sync runs. In the other order Sync would read the old
// text and overwrite the new name. The direct Sync also covers a choice that leaves the text
// equal, where no signal fires.
void CreationWindow::BrowseArchive() {
  const QString chosen = desktop_.SaveFileName(this, "KOB file", FromPath(dialog_.ArchiveBrowseStart()),
                                               qel::qtui::QtFilter("KOB files (*.kob)|*.kob|ALL files (*.*)|*.*||"));
  if (chosen.isEmpty()) return;
  dialog_.ArchiveChosen(ToPath(chosen));
  ShowText(archive_, FromPath(dialog_.archiveName));
  Sync();
}

void CreationWindow::BrowseHeader() {
  const auto start = dialog_.HeaderBrowseStart();
  if (!start) {
    qel::qtui::Message(this, kTitleError, kMsgInputFilename, QMessageBox::Warning);
    return;
  }
  const QString chosen = desktop_.SaveFileName(this, "Header file", FromPath(*start),
                                               qel::qtui::QtFilter("Header files (*.h)|*.h|ALLfiles (*.*)|*.*||"));
  if (chosen.isEmpty()) return;
  // A chosen name is meant to be used: its box is checked so the edit keeps it.
  headerOn_->setChecked(true);
  // Must follow the check of the box. With the box off, the Sync fired by setText would skip
  // SetHeaderEdit and put the derived name back over the chosen one.
  header_->setText(chosen);
  Sync();
}

void CreationWindow::BrowseLog() {
  const auto start = dialog_.LogBrowseStart();
  if (!start) {
    qel::qtui::Message(this, kTitleError, kMsgInputFilename, QMessageBox::Warning);
    return;
  }
  const QString chosen = desktop_.SaveFileName(this, "Log file", FromPath(*start),
                                               qel::qtui::QtFilter("Log files (*.klg)|*.klg|ALL files (*.*)|*.*||"));
  if (chosen.isEmpty()) return;
  // The box comes before the text for the same reason as in BrowseHeader.
  logOn_->setChecked(true);
  log_->setText(chosen);
  Sync();
}

// Sync runs first so that the request reflects what the widgets hold now. Without a request the
// dialog stays open, and the alignment message appears only if Make is enabled; otherwise the
// refusal is silent. request_ is set before the dialog closes, so the caller can read it once exec
// returns Accepted.
void CreationWindow::accept() {
  Sync();
  const auto request = dialog_.Accept();
  if (!request) {
    if (dialog_.MakeEnabled()) qel::qtui::Message(this, kTitleError, kMsgBadAlignment, QMessageBox::Warning);
    return;  // the dialog stays
  }
  request_ = *request;
  QDialog::accept();
}

}  // namespace koblink::gui
