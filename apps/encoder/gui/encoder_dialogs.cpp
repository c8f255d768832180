/*
 * Builds the encoder window's dialogs in code and turns clicks, typed numbers and marker drags
 * into answers for the caller. The progress window refuses to close while its running flag is set
 * and passes a cancel on as a stop request. In the loop dialog the two boxes hold the loop: a
 * dragged marker is written into them, typing in them moves the markers, and both paths end in
 * ShowLoop, which redraws the region, the seam and the text beside the boxes. Snapping,
 * auditioning and encoding read the boxes again through TypedLoop, and playback runs on a timer
 * until StopPlaying.
 */
#include "apps/encoder/gui/encoder_dialogs.h"

#include <QApplication>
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
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/gui/loop_audition.h"
#include "apps/qtcommon/desktop.h"
#include "apps/qtcommon/path_label.h"
#include "apps/qtcommon/waveform_view.h"
#include "apps/qtcommon/window_tools.h"
#include "loop/seam/seam.h"

namespace qel::encoder::gui {

using qtui::FromText;

// ---- overwrite question ----

OverwriteDialog::OverwriteDialog(QWidget* parent, const QString& outputName) : QDialog(parent) {
  // Both Yes answers and No end the dialog as Accepted, so the caller must read Answer() and not
  // just the dialog's result. Closing the window or pressing Escape runs no button code and leaves
  // answer_ at its initial Cancel.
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
    // Enter picks Yes, as the default button.
    if (choice.answer == OverwriteAnswer::Yes) button->setDefault(true);
    // The lambda copies the answer, because the choices array is gone once the constructor
    // returns. answer_ is set before done(), which ends the dialog and lets the caller read it.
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
  // The path takes row 1 across all four columns, so a long one does not widen the column of the
  // bars.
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
  // The function is called without a test, so the caller must pass one that is not empty.
  // requestStop_ may be empty; reject() tests it.
  connect(open, &QPushButton::clicked, this, [f = std::move(openOutputFolder)] { f(); });
  buttons->addWidget(open);
  buttons->addStretch(1);
  ok_ = new QPushButton("OK");
  ok_->setObjectName("ok");
  // OK stays disabled until Completed(), so a job that stops early is left to JobEnded() to close.
  ok_->setEnabled(false);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(ok_);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  // Cancel goes to the overridden reject(), so that the button, Escape and the window's close
  // button share one path.
  connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::reject);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
}

// The caller formats the texts; only the bar uses the number. The bar keeps Qt's default range of
// 0 to 100, and QProgressBar ignores a value outside it.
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

// Does not touch running_: until JobEnded() is called, a close or Escape still counts as a stop
// request.
void ProgressDialog::Completed(const QString& title) {
  setWindowTitle(title);
  ok_->setEnabled(true);
  ok_->setDefault(true);
  ok_->setFocus();
  cancel_->setEnabled(false);
}

// running_ is cleared first, so that from here on reject() and closeEvent() really close the
// window. With waitForOk the dialog stays until the user acts, otherwise the timer closes it. The
// timer has the dialog as its context, so it does not fire into one already destroyed.
void ProgressDialog::JobEnded(bool waitForOk, int delayMs) {
  running_ = false;
  cancel_->setEnabled(false);
  if (!waitForOk) QTimer::singleShot(delayMs, this, [this] { done(Rejected); });
}

// While the job runs this only asks it to stop, and the window stays open until JobEnded().
// Disabling Cancel blocks a second click, but Escape and the close button still arrive here, so
// requestStop_ can be called more than once.
void ProgressDialog::reject() {
  if (running_) {
    cancel_->setEnabled(false);
    if (requestStop_) requestStop_();
    return;
  }
  QDialog::reject();
}

// The close is ignored and handed to reject(), because accepting it would hide the window while
// the job is still running.
void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    reject();
    return;
  }
  QDialog::closeEvent(event);
}

// ---- loop settings ----

namespace {

// Seconds of the heard seam that Audition plays before the loop end, and after the start.
constexpr double kSeamSecondsBefore = 2.0;
constexpr double kSeamSecondsAfter = 2.0;
// Frames Shift+arrow moves a marker: one block of the stream.
constexpr int64_t kBlockFrames = 32;
// Milliseconds between two calls of the playback's Serve() while something plays.
constexpr int kServeMs = 5;
// Marker indexes in the waveform view. They must match the order of the AddMarker calls in the
// constructor: Begin first, End second.
constexpr int kBegin = 0;
constexpr int kEnd = 1;

// Reads a box's text as a 32-bit number, ignoring commas and outer spaces: "1,234" gives 1234.
// Empty text, letters, a minus sign or 4294967296 give false and leave *value untouched.
bool ParseBox(const QString& text, uint32_t* value) {
  QString digits = text;
  digits.remove(',');
  bool ok = false;
  const qulonglong number = digits.trimmed().toULongLong(&ok);
  // The number is parsed as 64 bits so that one just past 32 bits is refused here and not cut down
  // by the cast.
  if (!ok || number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

QPushButton* ToolButton(const QString& text, const char* name, const QString& tip) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setToolTip(tip);
  // Push buttons in a QDialog are auto-default, so without this Enter in a number box could press
  // one of these tools instead of OK.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

LoopSettingsDialog::LoopSettingsDialog(QWidget* parent, const LoopDialog& initial, LoopDialogTools tools)
    : QDialog(parent), dialog_(initial), tools_(std::move(tools)) {
  setObjectName("loopDialog");
  setWindowTitle("Loop Settings");
  auto* layout = new QVBoxLayout(this);
  none_ = new QRadioButton("&None");
  none_->setObjectName("none");
  all_ = new QRadioButton("&Looping All");
  all_->setObjectName("all");
  bySample_ = new QRadioButton("&Setting of Loop Points by Sample");
  bySample_->setObjectName("bySample");
  auto* modes = new QHBoxLayout;
  modes->addWidget(none_);
  modes->addWidget(all_);
  modes->addWidget(bySample_);
  modes->addStretch(1);
  layout->addLayout(modes);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(new QLabel("Begin - End :"));
  begin_ = new QLineEdit(QString::fromStdString(initial.begin));
  begin_->setObjectName("begin");
  // Ten characters hold the largest 32-bit number, 4294967295, when it is written without commas.
  begin_->setMaxLength(10);
  end_ = new QLineEdit(QString::fromStdString(initial.end));
  end_->setObjectName("end");
  end_->setMaxLength(10);
  boxes->addWidget(begin_);
  boxes->addWidget(new QLabel("-"));
  boxes->addWidget(end_);
  heard_ = new QLabel;
  heard_->setObjectName("heardLoop");
  boxes->addSpacing(12);
  boxes->addWidget(heard_, 1);
  layout->addLayout(boxes);

  // The file with the loop's markers, and the seam beside it.
  if (!initial.path.empty()) {
    auto summary = std::make_shared<seam::PeakSummary>(seam::PeakSummary::FromFile(initial.path));
    // A summary without channels is dropped. summary_ then stays null, which disables the loop
    // tools and Play with Intro and keeps ShowLoop from drawing a loop.
    if (summary->Channels() > 0) summary_ = std::move(summary);
  }
  wave_ = new qtui::WaveformView;
  wave_->setToolTip(
      "Drag the markers, or move the chosen one with the arrow keys (Shift: a block of 32 samples; "
      "Up and Down choose it). Ctrl+wheel or + and - zoom.");
  wave_->SetSummary(summary_);
  if (!initial.path.empty()) wave_->SetMarks(qtui::ReadFileMarks(initial.path));
  wave_->SetBlockFrames(kBlockFrames);
  // Both markers start at 0; the BoxEdited() call at the end of the constructor moves them to the
  // numbers in the boxes.
  wave_->AddMarker("Begin", 0);
  wave_->AddMarker("End", 0);
  wave_->onMarkerMoved = [this](int marker, int64_t frame) { MarkerMoved(marker, frame); };
  seam_ = new qtui::SeamView;
  seam_->setToolTip(
      "The seam as heard: the end of the loop (solid) running into its start, over what the file has "
      "around them (dashed).");
  seam_->SetSummary(summary_);
  auto* views = new QHBoxLayout;
  views->addWidget(wave_, 3);
  auto* seamColumn = new QVBoxLayout;
  auto* seamCaption = new QLabel("Seam");
  seamCaption->setAlignment(Qt::AlignCenter);
  seamColumn->addWidget(seamCaption);
  seamColumn->addWidget(seam_, 1);
  views->addLayout(seamColumn, 1);
  layout->addLayout(views, 1);

  auto* tools1 = new QHBoxLayout;
  QPushButton* zoomIn = ToolButton("Zoom In", "zoomIn", "Show less of the file, larger.");
  connect(zoomIn, &QPushButton::clicked, this, [this] {
    wave_->ZoomBy(4);
    // With no marker chosen the index is negative, and max() turns it into 0, the Begin marker.
    wave_->CenterOn(wave_->MarkerFrame(std::max(wave_->SelectedMarker(), 0)));
  });
  QPushButton* zoomOut = ToolButton("Zoom Out", "zoomOut", "Show more of the file.");
  connect(zoomOut, &QPushButton::clicked, this, [this] { wave_->ZoomBy(0.25); });
  QPushButton* whole = ToolButton("Whole File", "wholeFile", "Show the whole file.");
  connect(whole, &QPushButton::clicked, this, [this] { wave_->ShowAll(); });
  QPushButton* suggested = ToolButton("Suggested &End", "snapEnd",
                                      "Move the end to the analysis' best loop end near it (again: the next one).");
  connect(suggested, &QPushButton::clicked, this, &LoopSettingsDialog::SnapToSuggestion);
  QPushButton* crossing = ToolButton("&Zero Crossing", "snapZero",
                                     "Move the chosen marker to the nearest zero crossing of the sound as decoded.");
  connect(crossing, &QPushButton::clicked, this, &LoopSettingsDialog::SnapToZeroCrossing);
  for (QPushButton* button : {zoomIn, zoomOut, whole}) tools1->addWidget(button);
  tools1->addStretch(1);
  tools1->addWidget(suggested);
  tools1->addWidget(crossing);
  layout->addLayout(tools1);

  auto* tools2 = new QHBoxLayout;
  QPushButton* audition = ToolButton(
      "&Audition Seam", "audition",
      "Play the last two seconds before the loop end joined to the loop start, again and "
      "again, encoded and decoded as the game hears them.");
  connect(audition, &QPushButton::clicked, this, &LoopSettingsDialog::AuditionSeam);
  intro_ = ToolButton("Play with &Intro", "playIntro", "Encode the file with this loop and play it from its start.");
  connect(intro_, &QPushButton::clicked, this, &LoopSettingsDialog::PlayWithIntro);
  stop_ = ToolButton("S&top", "stopPlaying", "Stop playing.");
  stop_->setEnabled(false);
  connect(stop_, &QPushButton::clicked, this, &LoopSettingsDialog::StopPlaying);
  tools2->addWidget(audition);
  tools2->addWidget(intro_);
  tools2->addWidget(stop_);
  status_ = new QLabel;
  status_->setObjectName("loopStatus");
  status_->setWordWrap(true);
  // Reserves the width of forty letters, so that the wrapped status text is not squeezed into a
  // narrow column by the buttons beside it.
  status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(QString(40, 'x')));
  tools2->addSpacing(8);
  tools2->addWidget(status_, 1);
  layout->addLayout(tools2);
  // These three need loop points by sample as well as a readable file. Play with Intro is kept
  // apart because it works in every mode.
  loopButtons_ = {suggested, crossing, audition};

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
  // Connected only after the initial mode is checked, so that building the dialog does not run
  // UpdateBoxes() early; it is called once below. A change of mode toggles two buttons, one off
  // and one on, and acting only on the one switched on gives a single update.
  for (QRadioButton* radio : {none_, all_, bySample_}) {
    connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      if (on) UpdateBoxes();
    });
  }
  // textEdited reports the user's typing but not setText(), so numbers written by the code do not
  // come back through BoxEdited().
  connect(begin_, &QLineEdit::textEdited, this, &LoopSettingsDialog::BoxEdited);
  connect(end_, &QLineEdit::textEdited, this, &LoopSettingsDialog::BoxEdited);
  serveTimer_.setInterval(kServeMs);
  connect(&serveTimer_, &QTimer::timeout, this, [this] {
    if (LoopAudition* playing = Audition(); playing != nullptr) playing->Serve();
  });
  // The boxes already hold their numbers, so this places the markers. UpdateBoxes() must come
  // after the tool buttons and loopButtons_ are set, since it enables or disables them.
  BoxEdited();
  UpdateBoxes();
  resize(sizeHint().boundedTo(QSize(qtui::kSmallScreenWidth - 40, qtui::kSmallScreenHeight - 60)));
}

// Covers a dialog destroyed without done(). The child widgets and introFolder_ still exist while
// this body runs, so playback stops before the temporary file is deleted.
LoopSettingsDialog::~LoopSettingsDialog() { StopPlaying(); }

// QDialog's accept() and reject() both end here, so OK, Cancel and Escape all stop the sound.
void LoopSettingsDialog::done(int result) {
  StopPlaying();
  QDialog::done(result);
}

void LoopSettingsDialog::UpdateBoxes() {
  // Only loop points by sample are typed; the other modes show what they will use.
  const bool typed = bySample_->isChecked();
  // Looping All replaces the numbers with 0 - 0. None leaves the typed ones in the disabled boxes,
  // so they are still there when the user goes back to by sample.
  if (all_->isChecked()) {
    begin_->setText("0");
    end_->setText("0");
  }
  begin_->setEnabled(typed);
  end_->setEnabled(typed);
  wave_->SetMarkersEnabled(typed);
  for (QPushButton* button : loopButtons_) button->setEnabled(typed && summary_ != nullptr);
  intro_->setEnabled(summary_ != nullptr);
  ShowLoop();
}

// The outputs count only when this returns true: with a good begin and a bad end, *start has
// already been written. The order is not checked, so start may lie after end.
bool LoopSettingsDialog::TypedLoop(uint32_t* start, uint32_t* end) const {
  return ParseBox(begin_->text(), start) && ParseBox(end_->text(), end);
}

// Each box is handled by itself: one that does not parse leaves its marker where it was while the
// other still moves. syncing_ keeps a marker report from rewriting the box the user is typing in.
void LoopSettingsDialog::BoxEdited() {
  if (syncing_) return;
  uint32_t value = 0;
  syncing_ = true;
  if (ParseBox(begin_->text(), &value)) wave_->SetMarkerFrame(kBegin, value);
  if (ParseBox(end_->text(), &value)) wave_->SetMarkerFrame(kEnd, value);
  syncing_ = false;
  ShowLoop();
}

// Called by the view on a drag or key move, and directly by the two snap actions, which need the
// new frame in the box. The number is written without commas.
void LoopSettingsDialog::MarkerMoved(int marker, int64_t frame) {
  if (syncing_) return;
  syncing_ = true;
  (marker == kBegin ? begin_ : end_)->setText(QString::number(frame));
  syncing_ = false;
  ShowLoop();
}

namespace {

// What the line beside the boxes says of the loop as the engine plays it.
QString HeardText(const seam::HeardLoop& heard, uint32_t askedEnd) {
  const QString loop = QString("Heard: %1-%2").arg(heard.heardStart).arg(heard.heardEnd);
  // The extra samples come first: when the heard loop differs this way, the text gives that and
  // not the file's end. Otherwise a heard loop of 0-48000 for an asked end of 50000 reads "Heard:
  // 0-48000 (the file ends at 48000)".
  if (heard.Differs()) return loop + QString(" (%1 more each pass)").arg(heard.extraSamples);
  if (heard.heardEnd < askedEnd) return loop + QString(" (the file ends at %1)").arg(heard.heardEnd);
  return loop + ", as set";
}

}  // namespace

void LoopSettingsDialog::ShowLoop() {
  uint32_t start = 0, end = 0;
  // Equal points count as no loop, as does a box that does not parse, so a half-typed number
  // clears the display instead of showing a wrong loop.
  const bool looped = bySample_->isChecked() && TypedLoop(&start, &end) && start != end;
  // Reversed boxes are shown in order: 5000 - 1000 is drawn as 1000 to 5000. The snap and audition
  // actions do not swap and refuse such a loop.
  if (looped && end < start) std::swap(start, end);
  if (!looped || summary_ == nullptr) {
    wave_->SetRegion(-1, -1);
    seam_->SetLoop(-1, -1);
    heard_->clear();
    return;
  }
  // The channel count is capped at two for this calculation, so a file with more is treated as
  // stereo here.
  const seam::HeardLoop heard = seam::HeardLoopOf(std::min(summary_->Channels(), 2), start, end, summary_->Frames(),
                                                  dialog_.keepAfterLoopEnd);
  wave_->SetRegion(heard.heardStart, heard.heardEnd);
  seam_->SetLoop(heard.heardStart, heard.heardEnd);
  heard_->setText(HeardText(heard, end));
}

void LoopSettingsDialog::Say(const QString& text) { status_->setText(text); }

// Puts the end on a suggested loop end and steps through the list on further clicks. With
// suggestions 9000 and 9100, the first click gives 9000 (1 of 2), the second 9100 (2 of 2), and
// the third wraps round to 9000. Changing either box to another number in between makes the next
// click analyse afresh.
void LoopSettingsDialog::SnapToSuggestion() {
  uint32_t start = 0, end = 0;
  if (!TypedLoop(&start, &end) || start >= end) {
    Say("Set a loop first.");
    return;
  }
  // A further click while the end is the one the last click gave takes the next one.
  const bool again = !suggestions_.empty() && start == suggestedFor_[0] && end == lastSnapped_;
  if (!again) {
    // Override cursors stack in Qt, so each one set must be restored before the function can
    // return.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    seam::SeamOptions options;
    options.loopStart = start;
    options.loopEnd = end;
    options.keepAfterLoopEnd = dialog_.keepAfterLoopEnd;
    const seam::SeamReport report = seam::AnalyseFile(dialog_.path, options);
    QApplication::restoreOverrideCursor();
    suggestions_.clear();
    for (const seam::EndSuggestion& suggestion : report.suggestions) suggestions_.push_back(suggestion.end);
    suggestedFor_[0] = start;
    suggestedFor_[1] = end;
    nextSuggestion_ = 0;
  }
  // An empty list also makes the next click run the analysis again, because "again" needs a list
  // that is not empty.
  if (suggestions_.empty()) {
    Say("No better loop end near this one.");
    return;
  }
  const uint32_t chosen = suggestions_[nextSuggestion_ % suggestions_.size()];
  Say(QString("Suggested end %1 of %2: %3")
          .arg(nextSuggestion_ % suggestions_.size() + 1)
          .arg(suggestions_.size())
          .arg(chosen));
  ++nextSuggestion_;
  lastSnapped_ = chosen;
  // The marker is placed and chosen in the view, then MarkerMoved() writes the box and redraws the
  // loop. lastSnapped_ is already set, so the next click recognises this end.
  wave_->SetMarkerFrame(kEnd, chosen);
  wave_->SelectMarker(kEnd);
  MarkerMoved(kEnd, chosen);
}

void LoopSettingsDialog::SnapToZeroCrossing() {
  uint32_t start = 0, end = 0;
  if (!TypedLoop(&start, &end) || start >= end) {
    Say("Set a loop first.");
    return;
  }
  // Whatever is not Begin counts as End, also when no marker is chosen.
  const int marker = wave_->SelectedMarker() == kBegin ? kBegin : kEnd;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  seam::SeamOptions options;
  options.loopStart = start;
  options.loopEnd = end;
  options.keepAfterLoopEnd = dialog_.keepAfterLoopEnd;
  // Only the nearest crossing is used, so one is asked for, and no end suggestions.
  options.crossingCount = 1;
  options.suggestionCount = 0;
  const seam::SeamReport report = seam::AnalyseFile(dialog_.path, options);
  QApplication::restoreOverrideCursor();
  const std::vector<uint32_t>& crossings = marker == kBegin ? report.crossingsNearStart : report.crossingsNearEnd;
  if (crossings.empty()) {
    Say("No zero crossing near the marker.");
    return;
  }
  Say(QString("%1 moved to the zero crossing at %2.").arg(marker == kBegin ? "Begin" : "End").arg(crossings.front()));
  wave_->SetMarkerFrame(marker, crossings.front());
  MarkerMoved(marker, crossings.front());
}

// Null when the caller gave no playback function or that function has no device to offer, so
// callers must test the result.
LoopAudition* LoopSettingsDialog::Audition() { return tools_.audition ? tools_.audition() : nullptr; }

void LoopSettingsDialog::AuditionSeam() {
  uint32_t start = 0, end = 0;
  if (!TypedLoop(&start, &end) || start >= end) {
    Say("Set a loop first.");
    return;
  }
  // Asked for only after the loop has passed its check, since the playback is made on first use.
  LoopAudition* audition = Audition();
  if (audition == nullptr || !audition->Ready()) {
    Say("No sound output to play on.");
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  seam::SeamOptions options;
  options.loopStart = start;
  options.loopEnd = end;
  options.keepAfterLoopEnd = dialog_.keepAfterLoopEnd;
  const seam::SeamAudio audio = seam::HeardSeamAudio(dialog_.path, options, kSeamSecondsBefore, kSeamSecondsAfter);
  QApplication::restoreOverrideCursor();
  if (!audio.ok || !audition->PlayRepeated(audio.samples, audio.channels, audio.rate)) {
    // Shows the first message from preparing the seam. If the audio was fine but playing it
    // failed, there may be none, and the general text is used.
    Say(audio.messages.empty() ? QString("The seam could not be played.") : FromText(audio.messages.front()));
    return;
  }
  // Names the end as heard, which can differ from the number in the box.
  Say(QString("Playing the seam at %1, again and again.").arg(audio.loop.heardEnd));
  stop_->setEnabled(true);
  serveTimer_.start();
}

void LoopSettingsDialog::PlayWithIntro() {
  LoopAudition* audition = Audition();
  if (audition == nullptr || !audition->Ready() || tools_.engine == nullptr) {
    Say("No sound output to play on.");
    return;
  }
  // Takes the mode from the radio buttons and puts the points in order, so boxes of 5000 and 1000
  // encode the loop 1000 to 5000.
  const LoopChoice choice = [this] {
    LoopChoice c;
    c.mode = bySample_->isChecked() ? LoopMode::BySample : all_->isChecked() ? LoopMode::LoopingAll : LoopMode::None;
    uint32_t start = 0, end = 0;
    if (c.mode == LoopMode::BySample && TypedLoop(&start, &end)) {
      c.start = std::min(start, end);
      c.end = std::max(start, end);
    }
    return c;
  }();
  // Must come before the new folder: assigning introFolder_ deletes the previous one together with
  // the file that may still be playing.
  audition->Stop();
  // Kept as a member and not a local, because the encoded file has to outlive this function while
  // it plays.
  introFolder_ = std::make_unique<QTemporaryDir>();
  VokRun run;
  run.input = dialog_.path;
  run.output = qtui::ToPath(introFolder_->filePath("intro.vok"));
  // The loop as the encode run takes it from the row's text.
  const LoopRange range = ParseLoopText(LoopTextFor(choice, dialog_.totalSamples));
  run.loopStart = range.start;
  run.loopEnd = range.end;
  run.truncate = !dialog_.keepAfterLoopEnd;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int64_t written = tools_.engine->EncodeVok(run, {});
  QApplication::restoreOverrideCursor();
  // Zero or a negative count from the encoder is a failure, and PlayFile() is then not tried.
  if (written <= 0 || !audition->PlayFile(run.output)) {
    Say("The file could not be encoded to play it.");
    return;
  }
  Say(choice.mode == LoopMode::None ? QString("Playing the file once.") : QString("Playing from the start, looping."));
  stop_->setEnabled(true);
  serveTimer_.start();
}

void LoopSettingsDialog::StopPlaying() {
  serveTimer_.stop();
  // Stop is enabled only once something has played. Testing it first keeps closing an unused
  // dialog from creating the playback just to stop it.
  if (tools_.audition && stop_ != nullptr && stop_->isEnabled()) {
    if (LoopAudition* audition = Audition(); audition != nullptr) audition->Stop();
  }
  if (stop_ != nullptr) stop_->setEnabled(false);
}

// Starts from the initial state, so fields this dialog does not edit pass through unchanged. The
// texts are returned as typed, with commas, in either order and perhaps not numbers, so the caller
// has to parse and check them.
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
  // Cancel does not put the box back, so the caller should take TruncateChecked() only when the
  // dialog was accepted.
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
  // OK is the only button; Escape and the window's close button end the box through QDialog's own
  // reject().
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace qel::encoder::gui
