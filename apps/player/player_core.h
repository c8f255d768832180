// The player's logic without a window: the file list and its filter, the play routine with
// its container cycling, the user-interface tick (playing indicator, meter, time, volume,
// transposition), continuous play and the settings. A window front end and the terminal
// player both drive it; what a window would show is kept in PlayerView.
//
// Threads: the user-interface thread only. Nothing here sleeps: the play routine's waits
// (an interleaved file's start, an archive's partition load, the file's opening) are steps
// of Tick, which the front end calls every 2 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/player/containers.h"
#include "apps/player/play_engine.h"
#include "apps/player/player_ini.h"
#include "apps/player/player_list.h"

namespace vokplayer {

inline constexpr int32_t kMeterCountdown = 80;
inline constexpr int32_t kOpenWaitSteps = 500;
inline constexpr int32_t kVolumeSliderMax = 256;
inline constexpr int32_t kTransposeSliderMax = 12;
inline constexpr int32_t kSilenceTenthsDb = -960;
inline constexpr int32_t kPlayingMark = 3;

// What the window shows.
struct PlayerView {
  std::string fileNameField, lengthField, rateField, samplesField, channelField;
  std::string pane0 = "   ";
  std::string pane1 = kInitialPaneTime;
  std::string pane2 = kInitialFileCount;
  int32_t meterPosition = 0;
  bool meterVisible = false;
  bool playingImage = false;
  std::string volumeLabel, transposeLabel;
  int32_t selectedRow = -1;
  bool listFocused = false;
  std::string keycodeField;
  bool continuous = false;
};

// How a play request ended (for front ends that report per file). kFailed comes after
// kStarted, when the stream breaks off (its handle in the error state) before its end.
enum class PlayOutcome { kNone, kStarted, kNotVok, kTimeout, kFailed };

class PlayerCore {
 public:
  explicit PlayerCore(PlayEngine& engine);

  // The callbacks run on the thread that calls the core (the program's main thread), with
  // no lock of the engine held.
  // A message box with a fixed text (the front end shows it).
  std::function<void(const std::string&)> onMessage;
  // A Yes/No question; true for Yes.
  std::function<bool(const std::string&)> onAsk;
  // Each play request's end: the path and the outcome.
  std::function<void(const std::string&, PlayOutcome)> onPlayed;

  // ---- list ----
  void AppendFiles(const std::vector<std::string>& paths);
  void DropItems(const std::vector<std::string>& items);
  // Command-line files: added as files (no folder search); any added selects row 0 and
  // asks for auto-play at the first tick. The number added.
  int32_t AddCommandLine(const std::vector<std::string>& paths);
  void DeleteSelected();
  void DeleteAll();
  void ClickColumn(int32_t column);
  void SetFilter(int32_t filter);
  void Select(int32_t row);

  // ---- controls ----
  void PlayButton() { PlayRoutine(); }
  void StopButton();
  void DoubleClickRow(int32_t row);
  void ClickRow(int32_t row);
  // A key in the list (isDelete: the Delete key).
  void KeyDownInList(bool isDelete);
  void SelectionChanged(int32_t row);
  void KeycodeFocus(bool gained);
  void SetKeycodeText(const std::string& text) { view_.keycodeField = text; }
  void SetContinuous(bool on) { view_.continuous = on; }
  // Slider positions: volume 0 (top) .. 256 (bottom, silence), transposition 0 .. 12.
  void SetVolumeSlider(int32_t position);
  void SetTransposeSlider(int32_t position);
  // Direct settings for front ends without sliders.
  void SetVolumeTenths(int32_t tenthsDb) { volumeTenths_ = tenthsDb; }
  void SetTranspose(int32_t semitones, int32_t cents) {
    transposeSemitones_ = semitones;
    transposeCents_ = cents;
  }
  static int32_t VolumeFromSlider(int32_t position);
  // The next play request on the container at `path` (a row's folder and file name) plays
  // entry `entry`; later ones go on from there, as the cycling does.
  void StartContainerAt(const std::string& path, int32_t entry) {
    containers_.lastPath = path;
    containers_.entryIndex = entry;
  }

  // Plays the file last started again from sample frame `frame` (0: its beginning), as a
  // click in its waveform asks; its row, when shown, is selected, so continuous play goes
  // on below it. WAV and AIFF files only: false, and nothing done, for any other (a VOK or
  // VEM stream cannot start part-way) or when nothing has been started.
  bool PlayFrom(int64_t frame);
  static bool StartsPartWay(FileType type) { return type == FileType::kWav || type == FileType::kAiff; }

  // One expiry of the user-interface timer.
  void Tick();

  // ---- settings ----
  // Keycode, volume slider and stereo flag from the file (the window's rectangle is the
  // front end's); the stereo flag is returned for the engine.
  void ApplySettings(const PlayerSettings& settings);
  PlayerSettings CurrentSettings(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t stereo) const;

  // ---- state ----
  const PlayerView& view() const { return view_; }
  const PlayerList& list() const { return list_; }
  const ContainerState& containers() const { return containers_; }
  bool autoPlay() const { return autoPlay_; }
  bool keyContinuous() const { return keyContinuous_; }
  int32_t playingMark() const { return playingMark_; }
  int32_t meterCountdown() const { return meterCountdown_; }
  int32_t volumeTenths() const { return volumeTenths_; }
  // True while a play request waits for its start.
  bool pending() const { return stage_ != Stage::kIdle; }
  // True when a request failed with continuous play on and the next row plays at the
  // next tick.
  bool advancing() const { return advance_; }
  const std::string& lastPlayed() const { return lastPlayed_; }

 private:
  enum class Stage { kIdle, kEngineStart, kWaitOpen };

  void PlayRoutine();
  // The play routine from the keycode to the first stop, and from the path on.
  void BeginRequest();
  void StartPath(const std::string& path, int64_t frame);
  void Stop();
  void Refresh();
  void AfterEngineStart(int32_t result);
  void StepWaitOpen();
  void FinishPlay();
  void NotVok();
  void Report(PlayOutcome outcome);
  void EndRow(bool failed);
  bool PlayNextRow();

  PlayEngine& engine_;
  PlayerList list_;
  PlayerView view_;
  ContainerState containers_;
  bool autoPlay_ = false;
  bool keyContinuous_ = false;
  int32_t playingMark_ = 0;
  int32_t meterCountdown_ = kMeterCountdown;
  int32_t volumeTenths_ = 0;
  int32_t transposeSemitones_ = 0;
  int32_t transposeCents_ = 0;
  int32_t shownVolume_ = INT32_MIN;
  int32_t shownSemitones_ = INT32_MIN;
  Stage stage_ = Stage::kIdle;
  int32_t waitSteps_ = 0;
  bool rowOpen_ = false;  // a started row whose end has not been seen
  bool advance_ = false;
  std::string playingPath_;
  std::string TimeoutMessage() const;
  std::string lastPlayed_;
};

}  // namespace vokplayer
