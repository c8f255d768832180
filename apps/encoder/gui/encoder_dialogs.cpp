#include "apps/encoder/gui/encoder_dialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/encoder/encoder_messages.h"
#include "apps/qtcommon/desktop.h"
#include "apps/qtcommon/path_label.h"
#include "apps/qtcommon/window_tools.h"

namespace qel::encoder::gui {

using qtui::FromText;

// ---- overwrite question ----

OverwriteDialog::OverwriteDialog(QWidget* parent, const QString& outputName) : QDialog(parent) {
  setObjectName("overwriteDialog");
  setWindowTitle(FromText(msg::kOverwriteTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(qtui::QuestionBody(this, FromText(msg::kOverwriteQuestion), new qtui::PathLabel(outputName)));
  layout->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  struct Choice {
    const char* label;
    const char* object;
    OverwriteAnswer answer;
  };
  const Choice choices[] = {{"&Yes", "yes", OverwriteAnswer::Yes},
                            {"Yes to &All", "yesToAll", OverwriteAnswer::YesToAll},
                            {"&No", "no", OverwriteAnswer::No},
                            {"&Cancel", "cancel", OverwriteAnswer::Cancel}};
  for (const Choice& choice : choices) {
    auto* button = new QPushButton(choice.label);
    button->setObjectName(choice.object);
    if (choice.answer == OverwriteAnswer::Yes) button->setDefault(true);
    connect(button, &QPushButton::clicked, this, [this, answer = choice.answer] {
      answer_ = answer;
      done(answer == OverwriteAnswer::Cancel ? Rejected : Accepted);
    });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
}

// ---- progress window ----

ProgressDialog::ProgressDialog(QWidget* parent, std::function<void()> openOutputFolder,
                               std::function<void()> requestStop)
    : QDialog(parent), requestStop_(std::move(requestStop)) {
  setObjectName("progressDialog");
  setWindowTitle(FromText(msg::kProgressTitle));
  auto* layout = new QVBoxLayout(this);
  auto* total = new QGridLayout;
  total->addWidget(new QLabel("Total"), 0, 0);
  totalBar_ = new QProgressBar;
  totalBar_->setObjectName("totalBar");
  totalBar_->setTextVisible(false);
  totalBar_->setMinimumWidth(360);
  total->addWidget(totalBar_, 0, 1);
  totalPercent_ = new QLabel("0%");
  totalPercent_->setObjectName("totalPercent");
  total->addWidget(totalPercent_, 0, 2);
  totalCount_ = new QLabel;
  totalCount_->setObjectName("totalCount");
  total->addWidget(totalCount_, 0, 3);
  filePath_ = new qtui::PathLabel;
  filePath_->setObjectName("filePath");
  filePath_->setMinimumWidth(360);
  filePath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  total->addWidget(filePath_, 1, 0, 1, 4);
  fileBar_ = new QProgressBar;
  fileBar_->setObjectName("fileBar");
  fileBar_->setTextVisible(false);
  total->addWidget(fileBar_, 2, 1);
  filePercent_ = new QLabel("0%");
  filePercent_->setObjectName("filePercent");
  total->addWidget(filePercent_, 2, 2);
  total->setColumnStretch(1, 1);
  layout->addLayout(total);

  auto* buttons = new QHBoxLayout;
  auto* open = new QPushButton("&Open Output Directory");
  open->setObjectName("openOutput");
  connect(open, &QPushButton::clicked, this, [f = std::move(openOutputFolder)] { f(); });
  buttons->addWidget(open);
  buttons->addStretch(1);
  ok_ = new QPushButton("OK");
  ok_->setObjectName("ok");
  ok_->setEnabled(false);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(ok_);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::reject);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
}

void ProgressDialog::TotalProgress(int percent, const QString& percentText, const QString& countText) {
  totalBar_->setValue(percent);
  totalPercent_->setText(percentText);
  totalCount_->setText(countText);
}

void ProgressDialog::FileStarted(const QString& inputPath) { filePath_->SetPath(inputPath); }

void ProgressDialog::FileProgress(int percent, const QString& percentText) {
  fileBar_->setValue(percent);
  filePercent_->setText(percentText);
}

void ProgressDialog::Completed(const QString& title) {
  setWindowTitle(title);
  ok_->setEnabled(true);
  ok_->setDefault(true);
  ok_->setFocus();
  cancel_->setEnabled(false);
}

void ProgressDialog::JobEnded(bool waitForOk, int delayMs) {
  running_ = false;
  cancel_->setEnabled(false);
  if (!waitForOk) QTimer::singleShot(delayMs, this, [this] { done(Rejected); });
}

void ProgressDialog::reject() {
  if (running_) {
    cancel_->setEnabled(false);
    if (requestStop_) requestStop_();
    return;
  }
  QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    reject();
    return;
  }
  QDialog::closeEvent(event);
}

// ---- loop settings ----

LoopSettingsDialog::LoopSettingsDialog(QWidget* parent, const LoopDialog& initial) : QDialog(parent), dialog_(initial) {
  setObjectName("loopDialog");
  setWindowTitle("Loop Settings");
  auto* layout = new QVBoxLayout(this);
  none_ = new QRadioButton("&None");
  none_->setObjectName("none");
  all_ = new QRadioButton("&Looping All");
  all_->setObjectName("all");
  bySample_ = new QRadioButton("&Setting of Loop Points by Sample");
  bySample_->setObjectName("bySample");
  layout->addWidget(none_);
  layout->addWidget(all_);
  layout->addWidget(bySample_);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(new QLabel("Begin - End :"));
  begin_ = new QLineEdit(QString::fromStdString(initial.begin));
  begin_->setObjectName("begin");
  begin_->setMaxLength(10);
  end_ = new QLineEdit(QString::fromStdString(initial.end));
  end_->setObjectName("end");
  end_->setMaxLength(10);
  boxes->addWidget(begin_);
  boxes->addWidget(new QLabel("-"));
  boxes->addWidget(end_);
  layout->addLayout(boxes);
  layout->addWidget(new QLabel("Only VOK's(Not VEM) loop setting is effective."));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  switch (initial.mode) {
    case LoopMode::None: none_->setChecked(true); break;
    case LoopMode::LoopingAll: all_->setChecked(true); break;
    case LoopMode::BySample: bySample_->setChecked(true); break;
  }
  begin_->setEnabled(initial.boxesEnabled);
  end_->setEnabled(initial.boxesEnabled);
  for (QRadioButton* radio : {none_, all_, bySample_}) {
    connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      if (on) UpdateBoxes();
    });
  }
}

void LoopSettingsDialog::UpdateBoxes() {
  // Only loop points by sample are typed; the other modes show what they will use.
  const bool typed = bySample_->isChecked();
  if (all_->isChecked()) {
    begin_->setText("0");
    end_->setText("0");
  }
  begin_->setEnabled(typed);
  end_->setEnabled(typed);
}

LoopDialog LoopSettingsDialog::Result() const {
  LoopDialog result = dialog_;
  result.mode = bySample_->isChecked() ? LoopMode::BySample : all_->isChecked() ? LoopMode::LoopingAll : LoopMode::None;
  result.begin = begin_->text().toStdString();
  result.end = end_->text().toStdString();
  result.boxesEnabled = begin_->isEnabled();
  return result;
}

// ---- option dialog ----

OptionDialog::OptionDialog(QWidget* parent, bool truncateChecked) : QDialog(parent) {
  setObjectName("optionDialog");
  setWindowTitle("Option");
  auto* layout = new QVBoxLayout(this);
  truncate_ = new QCheckBox("Deletes since the end of loop position.(VOK)");
  truncate_->setObjectName("truncate");
  truncate_->setChecked(truncateChecked);
  layout->addWidget(truncate_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

bool OptionDialog::TruncateChecked() const { return truncate_->isChecked(); }

// ---- about box ----

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutBox");
  setWindowTitle("Version information");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString("%1 Version %2").arg(kProgramName, QEL_VERSION)));
  layout->addWidget(new QLabel("Encodes WAV and AIFF files into VOK and VEM streams."));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace qel::encoder::gui
