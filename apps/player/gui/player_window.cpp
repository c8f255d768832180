/*
 * Builds the player's dialog and keeps it in step with a PlayerCore, which holds the list, the
 * selection and the play state. Handlers pass the user's actions to the core, and ShowRows or
 * Refresh then copies the core's view into the widgets. A single-shot timer drives Tick, which
 * advances the core, refreshes the window and notices when the list has been played. Waveforms are
 * read on worker threads and come back to the window's thread through the finished signal. Closing
 * goes through done, which stops playing and saves the settings once.
 */
#include "apps/player/gui/player_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "apps/player/player_ini.h"
#include "apps/player/vem_samples.h"
#include "apps/qtcommon/waveform_view.h"
#include "apps/qtcommon/window_tools.h"
#include "codec/vok/vokrun.h"
#include "platform/clock.h"
#include "playback/vokt.h"

namespace vokplayer::gui {

using qel::qtui::FromPath;
using qel::qtui::FromText;
using qel::qtui::ToPath;

namespace {

// The time between the OK command and the closing of the dialog, see accept.
constexpr int kCloseDelayMs = 100;
// How long a restored window waits for a window manager's frame before it keeps its size.
constexpr int64_t kFrameWaitNs = 10'000'000'000;
constexpr int32_t kMeterScale = 330;  // amplitude per meter step: 100 is full scale
constexpr int kMeterPaneWidth = 240;
constexpr const char* kWaveTip = "The playing file: where it plays, its loop (shaded) and the passes through the loop.";
constexpr const char* kClickTip = "A click plays from there; Home, from the start.";

// Joins the filters into one string of "description|pattern|" pairs, the form QtFilter is given to
// convert.
QString OpenFilterText() {
  std::string pairs;
  for (const OpenFilter& filter : kOpenFilters) pairs += std::string(filter.description) + "|" + filter.pattern + "|";
  return qel::qtui::QtFilter(pairs);
}

QLineEdit* ReadOnlyField(const char* name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setReadOnly(true);
  // Focus by click only keeps these fields out of the Tab order, while their text can still be
  // selected and copied.
  field->setFocusPolicy(Qt::ClickFocus);
  return field;
}

// Enter of the main keys or of the keypad, without other modifiers: the OK command.
bool IsEnterKey(const QKeyEvent& event) {
  const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
  return enter && (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

QLabel* Pane(const char* name) {
  auto* pane = new QLabel;
  pane->setObjectName(name);
  pane->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  pane->setMinimumHeight(pane->fontMetrics().height() + 6);
  return pane;
}

// A vertical slider with its smallest value at the top, its caption above and the value
// label below.
QVBoxLayout* SliderColumn(const QString& caption, QSlider* slider, QLabel* value) {
  slider->setOrientation(Qt::Vertical);
  // A vertical Qt slider has its minimum at the bottom. The inverted appearance moves it to the
  // top, and the inverted controls make keys and wheel follow: up then lowers the value, which
  // moves the handle up.
  slider->setInvertedAppearance(true);
  slider->setInvertedControls(true);
  slider->setTickPosition(QSlider::TicksRight);
  slider->setMinimumHeight(110);
  value->setAlignment(Qt::AlignCenter);
  // Room for a text as wide as "-960", so the column does not change its width while the slider
  // moves through shorter values.
  value->setMinimumWidth(value->fontMetrics().horizontalAdvance("-960") + 8);
  auto* column = new QVBoxLayout;
  auto* label = new QLabel(caption);
  label->setBuddy(slider);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label);
  column->addWidget(slider, 1, Qt::AlignHCenter);
  column->addWidget(value);
  return column;
}

}  // namespace

// ---- the meter ----

LevelMeter::LevelMeter(QWidget* parent) : QFrame(parent) {
  setObjectName("meter");
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

void LevelMeter::Show(int32_t channels, int32_t left, int32_t right) {
  // Refresh calls this on every tick, so an unchanged level must not cause a repaint.
  if (channels == channels_ && left == levels_[0] && right == levels_[1]) return;
  channels_ = channels;
  levels_[0] = left;
  levels_[1] = right;
  update();
}

// Channel 0 is the left level; any other number reads the right one.
int32_t LevelMeter::Level(int32_t channel) const { return levels_[channel == 0 ? 0 : 1]; }

QSize LevelMeter::minimumSizeHint() const { return QSize(60, fontMetrics().height() + 6); }

QSize LevelMeter::sizeHint() const { return minimumSizeHint(); }

void LevelMeter::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect inside = contentsRect().adjusted(2, 2, -2, -2);
  const int bars = channels_ == 1 ? 1 : 2;
  const int gap = bars == 2 ? 2 : 0;
  // With 22 pixels inside and two bars, each bar is (22 - 2) / 2 = 10 high and the second starts
  // 12 below the first. A single bar takes the full height.
  const int height = (inside.height() - gap) / bars;
  painter.fillRect(inside, palette().color(QPalette::Base));
  for (int ch = 0; ch < bars; ++ch) {
    // The clamp keeps a bar within the frame whatever level was passed. Multiplying before
    // dividing keeps the integer result exact enough: 230 pixels at level 50 give 11500 / 100 =
    // 115.
    const int width = inside.width() * std::clamp(levels_[ch], 0, 100) / 100;
    const QRect bar(inside.left(), inside.top() + ch * (height + gap), width, height);
    painter.fillRect(bar, palette().color(QPalette::Highlight));
  }
}

// ---- the window ----

PlayerWindow::PlayerWindow(PlayEngine& engine, qel::qtui::Desktop& desktop, QWidget* parent)
    : QDialog(parent), engine_(engine), desktop_(desktop), core_(engine) {
  setObjectName("playerWindow");
  setWindowTitle(QString("%1 Ver.%2").arg(kProgramName, QEL_VERSION));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  setSizeGripEnabled(true);
  setAcceptDrops(true);
  // Tick starts the timer again as its last step. While a tick is still at work, for instance
  // behind a message box opened from it, no further tick comes in.
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PlayerWindow::Tick);

  // The core reports and asks through these callbacks; the answer to a question is returned to the
  // core, which waits for it.
  core_.onMessage = [this](const std::string& text) {
    qel::qtui::Message(this, kProgramName, FromText(text), QMessageBox::Warning);
  };
  core_.onAsk = [this](const std::string& text) { return qel::qtui::AskYesNo(this, kProgramName, FromText(text)); };
  core_.onPlayed = [this](const std::string& path, PlayOutcome outcome) {
    if (outcome == PlayOutcome::kStarted) {
      // The number of meter bars is settled once per started file: one for mono, two for anything
      // else.
      meterChannels_ = engine_.Info().channels == 1 ? 1 : 2;
      LoadWaveform(path);
    }
    // Set for a file that failed to start as well, so a list that could not be played still leads
    // to onListPlayed in Tick.
    sawPlaying_ = true;
    if (onPlayed) onPlayed(path, outcome);
  };

  list_ = new QTableWidget(0, 3);
  list_->setObjectName("fileList");
  list_->setHorizontalHeaderLabels({"Filename", "Type", "Path"});
  list_->setColumnWidth(0, 140);
  list_->setColumnWidth(1, 60);
  list_->setColumnWidth(2, 360);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->horizontalHeader()->setSortIndicatorShown(false);
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(false);
  list_->setMinimumSize(420, 160);
  // Lets eventFilter see the list's keys before the table acts on them.
  list_->installEventFilter(this);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    // The core does the sorting; the table is then filled again in the new order, which also sets
    // the sort arrow.
    core_.ClickColumn(column);
    ShowRows();
  });
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
    // ShowRows and ShowSelection change the selection themselves. Without this check their changes
    // would go back to the core as if the user had made them.
    if (refreshing_) return;
    core_.SelectionChanged(SelectedRow());
    Refresh();
  });
  connect(list_, &QTableWidget::cellClicked, this, [this](int row) {
    // A click on another row arrives first as a selection change and then here; a click on the row
    // already selected arrives only here.
    core_.ClickRow(row);
    Refresh();
  });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row) {
    core_.DoubleClickRow(row);
    Refresh();
  });

  QPushButton* append = MakeButton("append", "&Append", QStyle::SP_FileDialogNewFolder, &PlayerWindow::Append);
  QPushButton* remove = MakeButton("delete", "&Delete", QStyle::SP_DialogDiscardButton, &PlayerWindow::DeleteSelected);
  QPushButton* removeAll = MakeButton("deleteAll", "D&elete All", QStyle::SP_TrashIcon, &PlayerWindow::DeleteAll);
  QPushButton* about = MakeButton("about", "Version info(&A)...", QStyle::SP_MessageBoxInformation,
                                  &PlayerWindow::OpenAboutBox);
  play_ = MakeButton("play", "", QStyle::SP_MediaPlay, &PlayerWindow::Play);
  play_->setToolTip("Play");
  stop_ = MakeButton("stop", "", QStyle::SP_MediaStop, &PlayerWindow::StopPlaying);
  stop_->setToolTip("Stop");
  for (QPushButton* button : {play_, stop_}) {
    button->setIconSize(QSize(24, 24));
    button->setMinimumSize(48, 36);
  }

  auto* filterBox = new QGroupBox("Filter");
  filterBox->setObjectName("filterBox");
  auto* filterLayout = new QVBoxLayout(filterBox);
  auto* filterGroup = new QButtonGroup(this);
  const char* filterNames[4] = {"(ALL)", "VOK", "VEM", "WAV/AIFF"};
  // The button ids are the filter numbers passed to the core, so the order of the names must match
  // the core's numbering.
  for (int f = 0; f < 4; ++f) {
    filters_[f] = new QRadioButton(filterNames[f]);
    filters_[f]->setObjectName(QString("filter%1").arg(f));
    filterGroup->addButton(filters_[f], f);
    filterLayout->addWidget(filters_[f]);
  }
  filters_[0]->setChecked(true);
  connect(filterGroup, &QButtonGroup::idClicked, this, [this](int id) { SetFilter(id); });

  continuous_ = new QCheckBox("&Continuous");
  continuous_->setObjectName("continuous");
  // This also runs when Refresh sets the box, but then it hands the core the value the core
  // already has.
  connect(continuous_, &QCheckBox::toggled, this, [this](bool on) { core_.SetContinuous(on); });

  keycode_ = new QLineEdit;
  keycode_->setObjectName("keycode");
  keycode_->setMinimumWidth(keycode_->fontMetrics().horizontalAdvance("(none)WWWWWWWW"));
  keycode_->installEventFilter(this);
  // textEdited, unlike textChanged, is not sent for setText. Texts that Refresh puts into the
  // field therefore do not return to the core as typing.
  connect(keycode_, &QLineEdit::textEdited, this, [this](const QString& text) { core_.SetKeycodeText(ToPath(text)); });
  auto* keycodeLabel = new QLabel("&Keycode");
  keycodeLabel->setBuddy(keycode_);

  fileName_ = ReadOnlyField("fileName");
  length_ = ReadOnlyField("length");
  rate_ = ReadOnlyField("rate");
  samples_ = ReadOnlyField("samples");
  channels_ = ReadOnlyField("channels");
  auto* info = new QGroupBox("Information");
  info->setObjectName("information");
  auto* infoLayout = new QGridLayout(info);
  infoLayout->addWidget(new QLabel("File"), 0, 0);
  infoLayout->addWidget(fileName_, 0, 1, 1, 3);
  infoLayout->addWidget(new QLabel("Length"), 1, 0);
  infoLayout->addWidget(length_, 1, 1);
  infoLayout->addWidget(new QLabel("Rate"), 1, 2);
  infoLayout->addWidget(rate_, 1, 3);
  infoLayout->addWidget(new QLabel("Samples"), 2, 0);
  infoLayout->addWidget(samples_, 2, 1);
  infoLayout->addWidget(new QLabel("Channel"), 2, 2);
  infoLayout->addWidget(channels_, 2, 3);
  infoLayout->setColumnStretch(1, 1);
  infoLayout->setColumnStretch(3, 1);

  volume_ = new QSlider;
  volume_->setObjectName("volume");
  volume_->setRange(0, kVolumeSliderMax);
  volume_->setTickInterval(16);
  volume_->setPageStep(16);
  // valueChanged is sent for setValue too, so a position restored by LoadSettings takes the same
  // way to the core as a dragged one.
  connect(volume_, &QSlider::valueChanged, this, [this](int position) { core_.SetVolumeSlider(position); });
  volumeLabel_ = new QLabel;
  volumeLabel_->setObjectName("volumeValue");
  transpose_ = new QSlider;
  transpose_->setObjectName("transpose");
  transpose_->setRange(0, kTransposeSliderMax);
  transpose_->setTickInterval(1);
  transpose_->setPageStep(1);
  connect(transpose_, &QSlider::valueChanged, this, [this](int position) { core_.SetTransposeSlider(position); });
  transposeLabel_ = new QLabel;
  transposeLabel_->setObjectName("transposeValue");

  meter_ = new LevelMeter;
  // The same width as the idle pane: ShowMeter shows one or the other in the same place, and the
  // panes to their right must not jump.
  meter_->setFixedWidth(kMeterPaneWidth);
  idlePane_ = Pane("idlePane");
  idlePane_->setFixedWidth(kMeterPaneWidth);
  time_ = Pane("time");
  time_->setMinimumWidth(time_->fontMetrics().horizontalAdvance("  00:00.00") + 12);
  count_ = Pane("fileCount");

  wave_ = new qel::qtui::WaveformView;
  wave_->setObjectName("waveform");
  wave_->setToolTip(kWaveTip);
  wave_->SetMarkersEnabled(false);
  wave_->setFocusPolicy(Qt::ClickFocus);
  // The whole file, always: nothing to scroll.
  wave_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // For the Home key, which eventFilter turns into playing from the start.
  wave_->installEventFilter(this);

  // The list with its buttons beside it.
  auto* side = new QVBoxLayout;
  for (QPushButton* button : {append, remove, removeAll}) side->addWidget(button);
  side->addSpacing(8);
  side->addWidget(filterBox);
  side->addStretch(1);
  side->addWidget(about);
  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(side);

  // Below the list: the play controls and the information, the sliders at the right.
  auto* transport = new QHBoxLayout;
  transport->addWidget(play_);
  transport->addWidget(stop_);
  transport->addSpacing(8);
  transport->addWidget(continuous_);
  transport->addStretch(1);
  transport->addWidget(keycodeLabel);
  transport->addWidget(keycode_);
  auto* controls = new QVBoxLayout;
  controls->addLayout(transport);
  controls->addWidget(info);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(controls, 1);
  bottom->addLayout(SliderColumn("&Volume", volume_, volumeLabel_));
  bottom->addLayout(SliderColumn("&Transpose", transpose_, transposeLabel_));

  auto* status = new QHBoxLayout;
  status->setSpacing(2);
  status->addWidget(meter_);
  status->addWidget(idlePane_);
  status->addWidget(time_);
  status->addWidget(count_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(wave_);
  layout->addLayout(bottom);
  layout->addLayout(status);
  // The window cannot be made smaller than it starts, and it starts small enough for a
  // 960x540 screen (1920x1080 at 200 %).
  resize(QSize(820, 520).expandedTo(minimumSizeHint()));
  setMinimumSize(size());
  // The new labels are empty, so the record of what they show must be empty too. Otherwise a core
  // text equal to the record's initial value would count as shown and the pane would stay blank.
  shown_.pane0.clear();
  shown_.pane1.clear();
  shown_.pane2.clear();
  ShowRows();
}

PlayerWindow::~PlayerWindow() {
  // A file still being read finishes first: its thread must not outlive the window.
  for (QThread* loader : loaders_) {
    // wait handles no events, so the finished handler, queued for this thread, cannot change
    // loaders_ during the loop. It is dropped along with the window, which leaves the deletion to
    // this loop.
    loader->wait();
    delete loader;
  }
  loaders_.clear();
}

QPushButton* PlayerWindow::MakeButton(const char* name, const QString& text, int icon,
                                      void (PlayerWindow::*handler)()) {
  auto* button = new QPushButton(QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), text);
  button->setObjectName(name);
  // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus would
  // then take Enter as a click instead of letting it reach keyPressEvent as OK.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, handler);
  return button;
}

// ---- settings ----

bool PlayerWindow::LoadSettings(const std::string& path) {
  // Kept even if the file cannot be read, so that SaveSettings writes to this path at the end.
  settingsPath_ = path;
  PlayerSettings settings;
  if (!LoadPlayerIni(path, &settings)) return false;
  core_.ApplySettings(settings);
  volume_->setValue(std::clamp(settings.volumePosition, 0, kVolumeSliderMax));
  // Anything but 1 counts as 0. The window holds the flag so that SaveSettings can write it back.
  stereo_ = settings.stereo == 1 ? 1 : 0;
  const QScreen* screen = QApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1920, 1080);
  // Without a screen, an area of 1920 by 1080 is assumed. A place without a positive width and
  // height leaves the window's size and position alone.
  const WindowPlace place = PlaceWindow(settings, area.width(), area.height());
  if (place.width > 0 && place.height > 0) {
    // The stored rectangle is the frame's (the position is too, for move()). The frame's
    // size is known only once a window manager has framed the window: until then the
    // window is sized with the frame known so far, and the ticks size it again.
    savedOuter_ = QSize(place.width, place.height);
    savedOuterUntil_ = qel::PlatClockNow() + kFrameWaitNs;
    // Invalid means that no size has been set from the stored rectangle yet. FitSavedOuterSize
    // then skips its test for a size changed by someone else.
    innerSet_ = QSize();
    FitSavedOuterSize();
    move(place.left, place.top);
  }
  Refresh();
  return true;
}

void PlayerWindow::FitSavedOuterSize() {
  // An invalid savedOuter_ marks the work as done or given up, which makes the call from each tick
  // cheap.
  if (!savedOuter_.isValid()) return;
  // A size changed since (by the user or the window manager) is theirs to keep.
  if (innerSet_.isValid() && size() != innerSet_) {
    savedOuter_ = QSize();
    return;
  }
  const QMargins frame = windowHandle() != nullptr && isVisible() ? windowHandle()->frameMargins() : QMargins();
  // A stored frame of 900 by 640 with margins of 1 left, right and bottom and 30 at the top gives
  // 898 by 609 for the inside. A side that would fall below the minimum is raised to it.
  const QSize inner =
      (savedOuter_ - QSize(frame.left() + frame.right(), frame.top() + frame.bottom())).expandedTo(minimumSize());
  if (inner != size()) resize(inner);
  // Read back from the window rather than taken from inner: the next call compares against it, and
  // a resize that came out differently would look like a change by the user.
  innerSet_ = size();
  // Done once the frame is known; without a window manager there is none to wait for.
  if (!frame.isNull() || qel::PlatClockNow() > savedOuterUntil_) savedOuter_ = QSize();
}

bool PlayerWindow::SaveSettings() const {
  // Without a settings path there is nothing to write, and that counts as success.
  if (settingsPath_.empty()) return true;
  // The platform window's frame, asked afresh: the widget's copy of it may still be the
  // one from before the window manager framed the window.
  const QRect frame = windowHandle() != nullptr && isVisible() ? geometry().marginsAdded(windowHandle()->frameMargins())
                                                               : frameGeometry();
  // The far edges are computed as start plus size because QRect::right() and bottom() lie one
  // short of that: a frame at 100 that is 800 wide ends at 900, where right() gives 899.
  return SavePlayerIni(settingsPath_, core_.CurrentSettings(frame.left(), frame.top(), frame.left() + frame.width(),
                                                            frame.top() + frame.height(), stereo_));
}

// ---- the list ----

void PlayerWindow::AddCommandLine(const std::vector<std::string>& paths) {
  core_.AddCommandLine(paths);
  ShowRows();
}

void PlayerWindow::TakeHandedFiles(const QStringList& files) {
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(ToPath(file));
  if (!paths.empty()) {
    core_.AppendFiles(paths);
    // A handed file the filter hides could not be played: show every kind.
    auto rowOf = [this](const std::string& path) {
      const auto& rows = core_.list().rows();
      for (size_t r = 0; r < rows.size(); ++r) {
        // If a path is listed twice, its first row is taken. -1 means that no row of the list as
        // now filtered has it.
        if (rows[r].path == path) return static_cast<int32_t>(r);
      }
      return -1;
    };
    // The first handed file of a type the player knows is the one to play; files of unknown type
    // before it are passed over.
    const auto known =
        std::find_if(paths.begin(), paths.end(), [](const std::string& p) { return TypeOf(p) != FileType::kNone; });
    if (known != paths.end()) {
      if (rowOf(*known) < 0) SetFilter(kFilterAll);
      // The row is looked up again, since SetFilter may have changed the rows and with them their
      // numbers.
      core_.Select(rowOf(*known));
      ShowRows();
      core_.PlayButton();
      list_->setFocus();
    }
    ShowRows();
  }
  // Reached without any files too: a later start that names none just brings this window forward.
  if (isMinimized()) showNormal();
  show();
  this->raise();  // the widget to the front (not the C library call)
  activateWindow();
}

void PlayerWindow::DropPaths(const std::vector<std::string>& paths) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  core_.DropItems(paths);
  QApplication::restoreOverrideCursor();
  ShowRows();
  // The core decides whether the list should have the focus after a drop; the window only carries
  // it out.
  if (core_.view().listFocused) list_->setFocus();
  this->raise();  // the widget to the front (not the C library call)
  activateWindow();
}

void PlayerWindow::Append() {
  // Playing stops before the file dialog opens and stays stopped if it is cancelled. AppendFiles
  // is then called with no paths.
  core_.StopButton();
  const QStringList chosen = desktop_.OpenFileNames(this, kAppendTitle, QString(), OpenFilterText());
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(ToPath(path));
  core_.AppendFiles(paths);
  ShowRows();
}

void PlayerWindow::DeleteSelected() {
  core_.DeleteSelected();
  ShowRows();
  list_->setFocus();
}

void PlayerWindow::DeleteAll() {
  core_.DeleteAll();
  ShowRows();
}

void PlayerWindow::SetFilter(int32_t filter) {
  // The clamp guards the array index; the core gets the number as passed. Checking a button from
  // code does not send idClicked, so this does not call SetFilter again.
  filters_[std::clamp(filter, 0, 3)]->setChecked(true);
  core_.SetFilter(filter);
  ShowRows();
}

// ---- playing ----

void PlayerWindow::Play() {
  core_.PlayButton();
  Refresh();
}

void PlayerWindow::PlayFrom(int64_t frame) {
  // If the core reports that it did not start there, the view is left as it is.
  if (core_.PlayFrom(frame)) Refresh();
}

void PlayerWindow::StopPlaying() {
  core_.StopButton();
  Refresh();
}

void PlayerWindow::OpenAboutBox() {
  AboutBox box(this);
  box.exec();
}

void PlayerWindow::StartTimer() { timer_.start(kTimerPeriodMs); }

void PlayerWindow::StopTimer() { timer_.stop(); }

void PlayerWindow::Tick() {
  const int64_t now = qel::PlatClockNow();
  // The first tick has none before it to measure from, so lastTick_ is still 0 and no gap is
  // reported.
  if (onTick && lastTick_ != 0) onTick(now - lastTick_);
  lastTick_ = now;
  FitSavedOuterSize();
  // Remembered to see afterwards whether this tick moved the selection, as only then may the list
  // take the focus. Taking it on every tick would pull it away from the field the user is in.
  const int32_t selected = core_.view().selectedRow;
  // A set tickCore takes the place of the core's own tick; whoever sets it has to advance the
  // core.
  if (tickCore) {
    tickCore();
  } else {
    core_.Tick();
  }
  Refresh();
  if (core_.view().selectedRow != selected && core_.view().listFocused) list_->setFocus();
  // The list is over when something was played or tried and neither the core nor the engine has
  // anything left under way. The flag is cleared before the call, so onListPlayed runs once per
  // run of playing and not on every idle tick.
  if (sawPlaying_ && core_.playingMark() == 0 && !core_.pending() && !core_.advancing() && !EngineBusy()) {
    sawPlaying_ = false;
    if (onListPlayed) onListPlayed();
  }
  // The window may have been closed during this tick, for instance from onListPlayed. Starting the
  // timer again would undo the stop in done.
  if (!closing_) timer_.start(kTimerPeriodMs);
}

// ---- the waveform ----

void PlayerWindow::LoadWaveform(const std::string& path) {
  const FileType type = TypeOf(path);
  const bool drawable = type == FileType::kWav || type == FileType::kAiff || type == FileType::kVok ||
                        type == FileType::kVem;
  // Playing the same file again, or looping through it, keeps the waveform instead of reading the
  // file anew.
  if (path == wavePath_ && drawable) return;  // shown (or on its way) already
  // Names the waveform wanted now. A loader compares its own path with it when it finishes; the
  // empty string of a file that cannot be drawn makes late results of earlier files drop out.
  wavePath_ = drawable ? path : std::string();
  // A click plays from the frame under it where the engine can start there (PCM files);
  // a VOK waveform only shows.
  if (PlayerCore::StartsPartWay(type)) {
    wave_->onClicked = [this](int64_t frame) { PlayFrom(frame); };
    wave_->setToolTip(QString("%1\n%2").arg(kWaveTip, kClickTip));
  } else {
    wave_->onClicked = nullptr;
    wave_->viewport()->unsetCursor();
    wave_->setToolTip(kWaveTip);
  }
  // The previous file's picture and marks go at once, so they do not stand under the new file
  // while it is being read.
  wave_->SetSummary(nullptr);
  wave_->SetMarks({});
  wave_->SetRegion(-1, -1);
  wave_->SetPlayPosition(-1);
  wave_->SetCaption({});
  if (!drawable) return;
  struct Loaded {
    qel::seam::PeakSummary summary;
    qel::qtui::FileMarks marks;
  };
  // Shared by the worker, which fills it, and the finished handler, which reads it after the
  // worker is done. That order makes a lock unnecessary.
  auto loaded = std::make_shared<Loaded>();
  // Read here, on the window's thread, and copied into the worker, which then has no need to touch
  // the core. "(none)" in the field stands for no keycode.
  std::string key = core_.view().keycodeField == "(none)" ? std::string() : core_.view().keycodeField;
  // Reading a long file takes a while: the timer keeps ticking meanwhile.
  QThread* loader = QThread::create([path, type, loaded, key] {
    if (type == FileType::kVok) {
      // The stream decoded as the decode job does, then read like a WAV file.
      QTemporaryDir folder;
      const std::string decoded = ToPath(folder.filePath("decoded.wav"));
      VokRun_SetKeycode(key.c_str());
      // The summary must be built before the return, as the temporary folder and the decoded file
      // in it are removed there. A failed decode leaves the summary empty.
      if (VokDecodeFile(path.c_str(), decoded.c_str()) > 0) loaded->summary = qel::seam::PeakSummary::FromFile(decoded);
      return;
    }
    if (type == FileType::kVem) {
      std::vector<int16_t> samples = DecodeVemSamples(path, key);
      if (!samples.empty()) loaded->summary = qel::seam::PeakSummary::Build(std::move(samples), 1);
      return;
    }
    loaded->summary = qel::seam::PeakSummary::FromFile(path);
    loaded->marks = qel::qtui::ReadFileMarks(path);
  });
  // Kept so that the destructor can wait for readers still at work.
  loaders_.push_back(loader);
  connect(loader, &QThread::finished, this, [this, loader, loaded, path] {
    std::erase(loaders_, loader);
    // Deleted later rather than now, because this handler is answering a signal of that very
    // thread object.
    loader->deleteLater();
    // Drops the result if another file has taken its place meanwhile, or if nothing could be read.
    // In the second case the waveform stays empty.
    if (path != wavePath_ || loaded->summary.Channels() == 0) return;
    wave_->SetSummary(std::make_shared<const qel::seam::PeakSummary>(std::move(loaded->summary)));
    wave_->SetMarks(loaded->marks);
    // Puts the play position on the new waveform right away rather than at the next tick.
    ShowPlayPosition();
  });
  loader->start();
}

void PlayerWindow::ShowPlayPosition() {
  if (wave_->Summary() == nullptr) return;
  const PlayProgress progress = engine_.Progress();
  // Without a rate there is no progress to place, so the position mark is taken away.
  if (progress.rate <= 0) {
    wave_->SetPlayPosition(-1);
    return;
  }
  wave_->SetPlayPosition(progress.FilePosition());
  if (progress.looped) {
    wave_->SetRegion(progress.loopStart, progress.loopEnd);
    // The caption counts from one: a Passes() of 0 reads "Loop pass 1".
    wave_->SetCaption(QString("Loop pass %1").arg(progress.Passes() + 1));
  } else {
    wave_->SetRegion(-1, -1);
    wave_->SetCaption({});
  }
}

// ---- showing the view ----

bool PlayerWindow::EngineBusy() {
  const int32_t state = engine_.State();
  // Filling and draining count as busy beside playing, so Tick does not take the list for finished
  // while the engine is in either state.
  return state == VOKT_STAT_FILL || state == VOKT_STAT_PLAYING || state == VOKT_STAT_DRAIN;
}

int32_t PlayerWindow::SelectedRow() const {
  const QList<QTableWidgetItem*> chosen = list_->selectedItems();
  // The list selects one whole row at a time, so the selected items are cells of the same row and
  // the first one is enough.
  return chosen.isEmpty() ? -1 : chosen.first()->row();
}

void PlayerWindow::ShowRows() {
  // Changing the row count can change the selection; the flag keeps that from reaching the core
  // while the table is being filled.
  refreshing_ = true;
  const std::vector<ListRow>& rows = core_.list().rows();
  list_->setRowCount(static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const QString texts[3] = {FromPath(rows[r].fileName), QString::fromStdString(rows[r].type), FromPath(rows[r].folder)};
    for (int c = 0; c < 3; ++c) {
      QTableWidgetItem* item = list_->item(static_cast<int>(r), c);
      // Only cells of new rows lack an item. The others are reused with a new text, and setItem
      // gives the new ones to the table to own.
      if (item == nullptr) {
        item = new QTableWidgetItem;
        list_->setItem(static_cast<int>(r), c, item);
      }
      item->setText(texts[c]);
      if (c == 2) item->setToolTip(FromPath(rows[r].path));
    }
  }
  QHeaderView* header = list_->horizontalHeader();
  // A negative column means that the list is not sorted, and no arrow is shown.
  const int32_t column = core_.list().sortColumn();
  header->setSortIndicatorShown(column >= 0);
  if (column >= 0) {
    header->setSortIndicator(column, core_.list().sortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
  // -2 is neither a row nor the -1 for no selection, so it differs from whatever the core holds
  // and ShowSelection cannot skip its work.
  shownSelection_ = -2;  // show the selection again
  refreshing_ = false;
  Refresh();
}

void PlayerWindow::ShowSelection() {
  const int32_t row = core_.view().selectedRow;
  // Without this, each tick would scroll the selected row back into view while the user is
  // scrolling elsewhere.
  if (row == shownSelection_) return;
  shownSelection_ = row;
  refreshing_ = true;
  if (row < 0) {
    list_->clearSelection();
  } else {
    list_->selectRow(row);
    list_->scrollToItem(list_->item(row, 0));
  }
  refreshing_ = false;
}

void PlayerWindow::ShowMeter() {
  const PlayerView& view = core_.view();
  if (view.pane1 != shownTime_) {
    // The core reads channel 0 when the time moves on; the other channel goes with it.
    shownTime_ = view.pane1;
    // Integer division: an amplitude of 16500 gives 16500 / 330 = 50. The cap takes effect from
    // 33330 on, where the quotient passes 100.
    rightLevel_ = meterChannels_ == 2 ? std::min(engine_.Amplitude(1) / kMeterScale, 100) : 0;
  }
  // When playing has ended the time may no longer change, so the right bar has to be cleared here
  // to fall together with the left.
  if (view.meterPosition == 0 && core_.playingMark() == 0) rightLevel_ = 0;
  meter_->setVisible(view.meterVisible);
  idlePane_->setVisible(!view.meterVisible);
  meter_->Show(meterChannels_, view.meterPosition, rightLevel_);
}

void PlayerWindow::Refresh() {
  const PlayerView& view = core_.view();
  ShowSelection();
  // Every tick comes here: a field is converted and set only when the core's text moved on.
  const auto show = [](auto* widget, const std::string& text, std::string& shown, QString (*convert)(const std::string&)) {
    if (text == shown) return;
    shown = text;
    widget->setText(convert(text));
  };
  const auto plain = [](const std::string& text) { return QString::fromStdString(text); };
  show(fileName_, view.fileNameField, shown_.fileNameField, &FromPath);
  show(length_, view.lengthField, shown_.lengthField, plain);
  show(rate_, view.rateField, shown_.rateField, plain);
  show(samples_, view.samplesField, shown_.samplesField, plain);
  show(channels_, view.channelField, shown_.channelField, plain);
  // While the user is in the keycode field its text is left alone; eventFilter brings it up to
  // date when the focus comes or goes.
  if (!keycode_->hasFocus()) show(keycode_, view.keycodeField, shown_.keycodeField, &FromPath);
  if (continuous_->isChecked() != view.continuous) continuous_->setChecked(view.continuous);
  show(volumeLabel_, view.volumeLabel, shown_.volumeLabel, plain);
  show(transposeLabel_, view.transposeLabel, shown_.transposeLabel, plain);
  if (view.playingImage != shown_.playingImage) {
    shown_.playingImage = view.playingImage;
    play_->setIcon(QApplication::style()->standardIcon(view.playingImage ? QStyle::SP_MediaVolume : QStyle::SP_MediaPlay));
    // The button stays drawn as pressed for as long as the core shows the playing image.
    play_->setDown(view.playingImage);
  }
  show(idlePane_, view.pane0, shown_.pane0, plain);
  show(time_, view.pane1, shown_.pane1, plain);
  show(count_, view.pane2, shown_.pane2, plain);
  ShowMeter();
  ShowPlayPosition();
}

// ---- events ----

void PlayerWindow::accept() {
  // A second Enter during the delay must not start another closing.
  if (okPending_ || closing_) return;
  okPending_ = true;
  core_.StopButton();
  Refresh();
  // The event loop runs on during the delay. QDialog::accept then ends in done, where the settings
  // are saved; with the window as context, the call is dropped if the window is gone by then.
  QTimer::singleShot(kCloseDelayMs, this, [this] { QDialog::accept(); });
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
  // No button is the default one: Enter, wherever the focus is, is the OK command.
  if (IsEnterKey(*event)) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PlayerWindow::done(int result) {
  // OK, Escape and the title bar's close button all end here. The flag makes the stop and the
  // saving happen once, and it is set first so that a tick still running does not start the timer
  // again.
  if (!closing_) {
    closing_ = true;
    timer_.stop();
    core_.StopButton();
    // Must come before QDialog::done, which hides the window: SaveSettings asks for the platform
    // frame only while the window is visible.
    SaveSettings();
  }
  QDialog::done(result);
}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter is left out so that it can travel on to keyPressEvent as the OK command.
  if (watched == list_ && event->type() == QEvent::KeyPress && !IsEnterKey(*static_cast<QKeyEvent*>(event))) {
    const bool isDelete = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete;
    core_.KeyDownInList(isDelete);
    // Delete ends here, as the core has handled it. Other keys go on to the table, and a move of
    // the selection they cause comes back through itemSelectionChanged.
    if (isDelete) {
      ShowRows();
      return true;
    }
    Refresh();
  } else if (watched == wave_ && event->type() == QEvent::KeyPress &&
             static_cast<QKeyEvent*>(event)->key() == Qt::Key_Home && wave_->onClicked) {
    // Home in a waveform that takes clicks: from the file's beginning.
    PlayFrom(0);
    return true;
  } else if (watched == keycode_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The core may show a different text with and without the focus. It is set directly because
    // Refresh skips a focused field, and the record is updated with it so that the next Refresh
    // sees no difference.
    core_.KeycodeFocus(event->type() == QEvent::FocusIn);
    shown_.keycodeField = core_.view().keycodeField;
    keycode_->setText(FromPath(shown_.keycodeField));
  }
  return QDialog::eventFilter(watched, event);
}

void PlayerWindow::dragEnterEvent(QDragEnterEvent* event) {
  // A drag without URLs, such as plain text, is not accepted, so no drop follows from it.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PlayerWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = qel::qtui::DroppedPaths(event->mimeData());
  // URLs may still yield no paths; such a drop is left unaccepted and the list stays as it is.
  if (paths.empty()) return;
  event->acceptProposedAction();
  DropPaths(paths);
}

// ---- the about box ----

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutBox");
  setWindowTitle("Version info");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* name = new QLabel(QString("%1 Version %2").arg(kProgramName, QEL_VERSION));
  name->setObjectName("aboutName");
  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(new QLabel("Plays VOK, VEM, WAV, AIFF and VUN files, KOB archive slots and VYR entries."));
  row->addLayout(text, 1);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

qel::qtui::ShotList ScreenshotList(PlayerWindow& window) {
  // The lambdas run after this function has returned, so they copy this pointer. The window must
  // outlive the list.
  PlayerWindow* w = &window;
  qel::qtui::ShotList shots;
  shots.emplace_back("player-main", [w] {
    // The main picture is taken with the first row selected and Play pressed, and it returns the
    // existing window rather than a new one.
    w->Core().Select(0);
    w->Play();
    return w;
  });
  // Each call makes a new box with the window as its parent, so it is deleted with the window at
  // the latest.
  shots.emplace_back("player-about", [w] { return new AboutBox(w); });
  return shots;
}

}  // namespace vokplayer::gui
