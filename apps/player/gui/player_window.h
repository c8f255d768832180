// VokPlayer's window: a thin shell over PlayerCore. The controls forward their events to
// the core and show its view after each; a 2 ms single-shot timer, armed again after each
// expiry, runs the core's tick (which pumps the engine's application servers). Window
// thread only.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/player/player_core.h"
#include "apps/qtcommon/desktop.h"
#include "apps/qtcommon/window_tools.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTableWidget;
class QThread;

namespace qel::qtui {
class WaveformView;
}

namespace vokplayer::gui {

inline constexpr const char* kProgramName = "VOK Player";
inline constexpr int kTimerPeriodMs = 2;

// The peak meter of the status bar: one bar per channel, 0 … 100.
class LevelMeter : public QFrame {
 public:
  explicit LevelMeter(QWidget* parent = nullptr);
  // The bars shown (1, or 2 for any other count) and their positions.
  void Show(int32_t channels, int32_t left, int32_t right);
  int32_t Level(int32_t channel) const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int32_t channels_ = 2;
  int32_t levels_[2] = {};
};

class PlayerWindow : public QDialog {
 public:
  PlayerWindow(PlayEngine& engine, qel::qtui::Desktop& desktop, QWidget* parent = nullptr);

  PlayerCore& Core() { return core_; }
  ~PlayerWindow() override;

  // The playing file's waveform (WAV, AIFF, VOK and VEM files), with the play position, the
  // loop and the passes through it. It is read on a worker thread when the file starts;
  // WaveformLoading is true until it is shown. In a WAV or AIFF file's waveform a click
  // plays from the frame under it, and Home (with the waveform focused) from the start;
  // a VOK file's takes neither.
  qel::qtui::WaveformView& Waveform() { return *wave_; }
  bool WaveformLoading() const { return !loaders_.empty(); }

  // Reads the settings file (keycode, volume, stereo fold-down, window place); false, the
  // defaults kept, when there is none. The stored rectangle is the outer one (frame
  // included), as SaveSettings writes it. The file is written again when the window closes.
  bool LoadSettings(const std::string& path);
  bool SaveSettings() const;
  int32_t stereo() const { return stereo_; }

  // Files of the command line: added as files, row 0 selected, played at the first tick.
  void AddCommandLine(const std::vector<std::string>& paths);
  // Files handed over by a later start: added, the first of them selected and played, and
  // the window brought to the front.
  void TakeHandedFiles(const QStringList& files);
  // Drops items (files and folders), as the drop event does.
  void DropPaths(const std::vector<std::string>& paths);

  // The buttons' commands.
  void Append();
  void DeleteSelected();
  void DeleteAll();
  void Play();
  // The file last started again from `frame` (WAV and AIFF files; others: nothing).
  void PlayFrom(int64_t frame);
  void StopPlaying();
  void OpenAboutBox();
  void SetFilter(int32_t filter);

  // Starts the 2 ms timer; Stop ends it (tests step the core themselves).
  void StartTimer();
  void StopTimer();
  // One timer expiry: the core's tick, then the view shown.
  void Tick();
  // Shows the core's view.
  void Refresh();
  // Shows the core's list again, after it was filled through the core itself.
  void ShowList() { ShowRows(); }

  // Runs in place of the core's tick when set: an unattended render drives the core
  // itself, one render step per timer expiry.
  std::function<void()> tickCore;
  // Called after each tick with the time since the previous one (the responsiveness check).
  std::function<void(int64_t nanoseconds)> onTick;
  // Each play request's end, as the core reports it.
  std::function<void(const std::string& path, PlayOutcome outcome)> onPlayed;
  // Called each time playing ends and nothing follows: the list has played, or a file
  // could not be started (render mode closes the window then).
  std::function<void()> onListPlayed;

 protected:
  void accept() override;  // the OK command: stop, wait 100 ms, close
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPushButton* MakeButton(const char* name, const QString& text, int icon, void (PlayerWindow::*handler)());
  void ShowRows();
  void ShowMeter();
  void ShowSelection();
  int32_t SelectedRow() const;
  bool EngineBusy();
  // Sizes a window placed from the settings so that its outer size, frame included, is
  // the saved one.
  void FitSavedOuterSize();
  void LoadWaveform(const std::string& path);
  void ShowPlayPosition();

  PlayEngine& engine_;
  qel::qtui::Desktop& desktop_;
  PlayerCore core_;
  QTimer timer_;
  std::string settingsPath_;
  int64_t lastTick_ = 0;
  int32_t stereo_ = 0;
  bool refreshing_ = false;
  bool closing_ = false;
  bool okPending_ = false;
  // The saved outer size still to be reached (invalid once reached), until when to wait
  // for the frame, and the inner size last set for it.
  QSize savedOuter_;
  int64_t savedOuterUntil_ = 0;
  QSize innerSet_;
  bool sawPlaying_ = false;
  int32_t shownSelection_ = -2;
  std::string shownTime_;
  // What the widgets show of the core's view (the panes start empty: see the constructor).
  PlayerView shown_;
  int32_t meterChannels_ = 2;
  int32_t rightLevel_ = 0;

  std::string wavePath_;  // the file the waveform shows, or is being read for
  std::vector<QThread*> loaders_;
  qel::qtui::WaveformView* wave_ = nullptr;
  QTableWidget* list_ = nullptr;
  QRadioButton* filters_[4] = {};
  QPushButton* play_ = nullptr;
  QPushButton* stop_ = nullptr;
  QCheckBox* continuous_ = nullptr;
  QLineEdit* keycode_ = nullptr;
  QLineEdit* fileName_ = nullptr;
  QLineEdit* length_ = nullptr;
  QLineEdit* rate_ = nullptr;
  QLineEdit* samples_ = nullptr;
  QLineEdit* channels_ = nullptr;
  QSlider* volume_ = nullptr;
  QSlider* transpose_ = nullptr;
  QLabel* volumeLabel_ = nullptr;
  QLabel* transposeLabel_ = nullptr;
  LevelMeter* meter_ = nullptr;
  QLabel* idlePane_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* count_ = nullptr;
};

// "Version info": the program's name and version.
class AboutBox : public QDialog {
 public:
  explicit AboutBox(QWidget* parent);
};

// The windows of the screenshot tour: the main window while it plays, and the about box.
qel::qtui::ShotList ScreenshotList(PlayerWindow& window);

}  // namespace vokplayer::gui
