/*
 * Turns list edits, key presses and play requests into calls on one playback engine, and keeps
 * what a front end would show in view_. A play request stops the engine, picks the path and entry,
 * starts the file paused, then polls the engine's state until the file opens or the wait gives up.
 * Nothing blocks: stage_ remembers how far the request got and Tick carries it on. Tick also
 * watches for the playing stream's end and, with continuous play on, starts the next row. Volume
 * and transposition are only stored by their setters and reach the engine at the end of each Tick.
 */
#include "apps/player/player_core.h"

#include <algorithm>
#include <cerrno>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace vokplayer {

namespace {

// Values compared with the engine's State(). Fill or playing means the file has opened, playing or
// drain turns the indicator on, and stop, end or error turns it off.
constexpr int32_t kStatStop = 0;
constexpr int32_t kStatFill = 2;
constexpr int32_t kStatPlaying = 3;
constexpr int32_t kStatDrain = 4;
constexpr int32_t kStatEnd = 5;
constexpr int32_t kStatError = 6;
constexpr size_t kMaxDroppedPath = 260;
constexpr size_t kMaxCommandLineTokens = 1024;

}  // namespace

PlayerCore::PlayerCore(PlayEngine& engine) : engine_(engine) {}

// ---- list ----

void PlayerCore::Refresh() {
  // The selection is a row number, not a file: after a sort or filter it stays on the same number,
  // and is dropped only when the list has become too short for it.
  list_.Refresh();
  view_.pane2 = list_.CountText();
  if (view_.selectedRow >= static_cast<int32_t>(list_.rows().size())) view_.selectedRow = -1;
}

void PlayerCore::AppendFiles(const std::vector<std::string>& paths) {
  Stop();
  for (const std::string& path : paths) list_.Add(path);
  Refresh();
}

// Only a file added directly moves the selection to row 0; folders alone leave it as it was.
// Overlong paths are skipped without a message.
void PlayerCore::DropItems(const std::vector<std::string>& items) {
  bool addedFile = false;
  for (const std::string& item : items) {
    if (item.size() > kMaxDroppedPath) continue;
    if (qel::PlatIsFolder(item)) {
      // Without an onAsk callback the answer to the question is No.
      list_.AddFolder(item, [this](const std::string& question) { return onAsk ? onAsk(question) : false; });
    } else if (list_.Add(item)) {
      addedFile = true;
    }
  }
  Refresh();
  if (addedFile && !list_.rows().empty()) {
    view_.listFocused = true;
    view_.selectedRow = 0;
  }
}

int32_t PlayerCore::AddCommandLine(const std::vector<std::string>& paths) {
  int32_t added = 0;
  // The limit counts paths tried, not paths accepted.
  for (size_t i = 0; i < paths.size() && i < kMaxCommandLineTokens; ++i) {
    if (list_.Add(paths[i])) ++added;
  }
  Refresh();
  if (added > 0 && !list_.rows().empty()) {
    view_.selectedRow = 0;
    autoPlay_ = true;
  }
  return added;
}

void PlayerCore::DeleteSelected() {
  Stop();
  const int32_t row = view_.selectedRow;
  if (!list_.RemoveRow(row)) return;
  // Refresh may clear the selection, so the row number was saved before it. The row that moves up
  // is then selected: deleting row 4 of 5 selects min(4, 3) = 3.
  Refresh();
  const int32_t rows = static_cast<int32_t>(list_.rows().size());
  view_.selectedRow = rows == 0 ? -1 : std::min(row, rows - 1);
  view_.listFocused = true;
}

void PlayerCore::DeleteAll() {
  Stop();
  list_.Clear();
  view_.selectedRow = -1;
}

void PlayerCore::ClickColumn(int32_t column) {
  Stop();
  list_.SortBy(column);
  Refresh();
}

void PlayerCore::SetFilter(int32_t filter) {
  list_.SetFilter(filter);
  Refresh();
}

void PlayerCore::Select(int32_t row) {
  view_.selectedRow = row >= 0 && row < static_cast<int32_t>(list_.rows().size()) ? row : -1;
}

// ---- controls ----

void PlayerCore::Stop() {
  engine_.Stop();
  stage_ = Stage::kIdle;  // a waiting play request ends with the stop
  // Clearing rowOpen_ keeps a later error state from being reported as a failure of a row the user
  // stopped. playingMark_ stays set, so the next Tick that sees the stopped state turns the
  // indicator off and, with continuous play on, goes on to the next row.
  rowOpen_ = false;
  advance_ = false;
}

void PlayerCore::StopButton() {
  Stop();
  view_.meterPosition = 0;
  meterCountdown_ = kMeterCountdown;
}

void PlayerCore::DoubleClickRow(int32_t row) {
  Select(row);
  PlayRoutine();
}

void PlayerCore::ClickRow(int32_t row) {
  Select(row);
  if (view_.continuous) PlayRoutine();
}

void PlayerCore::KeyDownInList(bool isDelete) {
  if (view_.continuous) {
    Stop();
    PlayRoutine();
    // Stays set from here on: later selection changes then stop playback, and start the new row
    // while continuous play is on.
    keyContinuous_ = true;
  } else {
    Stop();
  }
  if (isDelete) DeleteSelected();
}

void PlayerCore::SelectionChanged(int32_t row) {
  Select(row);
  if (!keyContinuous_) return;
  Stop();
  if (view_.continuous) PlayRoutine();
}

void PlayerCore::KeycodeFocus(bool gained) {
  if (gained) {
    Stop();
    // The placeholder text stands for an empty field; it is removed for typing and put back when
    // the field is left empty.
    if (view_.keycodeField == kNoKeyText) view_.keycodeField.clear();
  } else if (view_.keycodeField.empty()) {
    view_.keycodeField = kNoKeyText;
  }
}

int32_t PlayerCore::VolumeFromSlider(int32_t position) {
  position = std::clamp(position, 0, kVolumeSliderMax);
  // Each step is 0.1 dB down, so position 30 gives -30 (-3 dB); the bottom position jumps to
  // silence instead of -256.
  return position == kVolumeSliderMax ? kSilenceTenthsDb : -position;
}

void PlayerCore::SetVolumeSlider(int32_t position) { volumeTenths_ = VolumeFromSlider(position); }

void PlayerCore::SetTransposeSlider(int32_t position) {
  transposeSemitones_ = std::clamp(position, 0, kTransposeSliderMax);
  transposeCents_ = 0;
}

// ---- the play routine ----

void PlayerCore::PlayRoutine() {
  // Runs before the row check, so a play request with nothing selected still stops what was
  // playing.
  BeginRequest();
  if (list_.rows().empty() || view_.selectedRow < 0) return;
  const ListRow& row = list_.rows()[static_cast<size_t>(view_.selectedRow)];
  StartPath(row.folder + row.fileName, 0);
}

bool PlayerCore::PlayFrom(int64_t frame) {
  if (lastPlayed_.empty() || !StartsPartWay(TypeOf(lastPlayed_))) return false;
  // A copy, because FinishPlay assigns lastPlayed_ while the request is under way.
  const std::string path = lastPlayed_;
  BeginRequest();
  const std::vector<ListRow>& rows = list_.rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    // With several matching rows the last one wins; with none, as when the filter hides the file,
    // the selection stays.
    if (rows[r].folder + rows[r].fileName == path) view_.selectedRow = static_cast<int32_t>(r);
  }
  StartPath(path, std::max<int64_t>(frame, 0));
  return true;
}

void PlayerCore::BeginRequest() {
  engine_.Key(view_.keycodeField == kNoKeyText ? std::string() : view_.keycodeField);
  Stop();
  if (engine_.State() == kStatPlaying) {
    Stop();
    view_.meterPosition = 0;
    meterCountdown_ = kMeterCountdown;
  }
}

void PlayerCore::StartPath(const std::string& path, int64_t frame) {
  playingPath_ = path;
  const EntryChoice choice = ChooseEntry(containers_, playingPath_);
  view_.fileNameField = choice.fieldText;
  Stop();
  // The engine is paused before the start and released in FinishPlay, once the fields describe the
  // new file.
  engine_.Pause(true);
  view_.meterVisible = true;
  const FileType type = TypeOf(playingPath_);
  const int32_t result = frame > 0 ? engine_.PlayAt(playingPath_, type, frame)
                                   : engine_.Play(playingPath_, type, choice.entry);
  // Done whatever the result, so an entry that was refused does not hold up the cycling.
  AdvanceEntry(containers_);
  AfterEngineStart(result);
}

// Reached from StartPath and, for a pending start, from Tick on each step. stage_ goes idle before
// any callback runs, so pending() is already false there.
void PlayerCore::AfterEngineStart(int32_t result) {
  if (result == kPlayPending) {
    stage_ = Stage::kEngineStart;
    return;
  }
  if (result == kPlayNotVok) {
    stage_ = Stage::kIdle;
    NotVok();
    return;
  }
  if (result == kPlayFailed) {
    // As a file whose opening never completes, without the wait.
    stage_ = Stage::kIdle;
    if (onMessage) onMessage(TimeoutMessage());
    Report(PlayOutcome::kTimeout);
    return;
  }
  stage_ = Stage::kWaitOpen;
  waitSteps_ = 0;
  // The first check is made at once, so a file that is already open finishes within this call.
  StepWaitOpen();
}

void PlayerCore::NotVok() {
  view_.fileNameField += kNotVokText;
  view_.lengthField = "0:00.00";
  view_.rateField = "0Hz";
  view_.samplesField = "0";
  view_.channelField.clear();
  Report(PlayOutcome::kNotVok);
}

// One polling step of the wait for the file's opening (state 2 or 3).
void PlayerCore::StepWaitOpen() {
  const int32_t state = engine_.State();
  if (state == kStatFill || state == kStatPlaying) {
    FinishPlay();
    return;
  }
  // A refused header will not open however long it is waited for.
  if (state == kStatError || ++waitSteps_ >= kOpenWaitSteps) {
    stage_ = Stage::kIdle;
    if (onMessage) onMessage(TimeoutMessage());
    Report(PlayOutcome::kTimeout);
  }
}

// The fixed text, then the file and why it did not open: the system's reason, or, for a
// file that opens, that its contents cannot be played.
std::string PlayerCore::TimeoutMessage() const {
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  // Opens the file again only to learn the reason; the descriptor is closed at once if that
  // succeeds.
  const int fd = qel::PlatFileOpenRead(playingPath_.c_str(), &why);
  // Saved immediately, since later calls may change errno.
  const int error = errno;
  std::string reason = kUnplayableText;
  if (fd >= 0) {
    qel::PlatFileClose(fd);
  } else if (why == qel::PlatOpenError::kNotRegular) {
    reason = kNotRegularText;
  } else {
    reason = qel::PlatErrorText(error != 0 ? error : EIO);
  }
  return std::string(kTimeoutText) + "\n" + playingPath_ + ": " + reason;
}

void PlayerCore::FinishPlay() {
  stage_ = Stage::kIdle;
  const StreamInfo info = engine_.Info();
  view_.samplesField = Thousands(info.samples);
  view_.rateField = std::to_string(info.rate) + "Hz";
  view_.channelField = ChannelText(info.channels);
  view_.lengthField = LengthText(info.samples, info.rate);
  // Set only once a file has opened, so PlayFrom never restarts one that was refused.
  lastPlayed_ = playingPath_;
  containers_.lastPath = playingPath_;
  engine_.Pause(false);
  // Set before the report, so that a callback which stops playback can clear it again.
  rowOpen_ = true;
  Report(PlayOutcome::kStarted);
}

void PlayerCore::Report(PlayOutcome outcome) {
  // A request that came to nothing ends its row: continuous play goes on with the next
  // one at the next tick (not from here, which may be inside the play routine).
  if ((outcome == PlayOutcome::kNotVok || outcome == PlayOutcome::kTimeout) && view_.continuous) advance_ = true;
  if (onPlayed) onPlayed(playingPath_, outcome);
}

// A started row has ended: played out, stopped, or broken off (failed).
void PlayerCore::EndRow(bool failed) {
  // Cleared first, so one row's end is reported as failed at most once.
  rowOpen_ = false;
  if (failed) Report(PlayOutcome::kFailed);
  PlayNextRow();
}

// Continuous play stops after the last row.
bool PlayerCore::PlayNextRow() {
  // Counts from the selected row, not the one that played: selecting another row meanwhile changes
  // what follows. With 3 rows, selected row 2 gives next = 3 and play ends.
  const int32_t next = view_.selectedRow + 1;
  if (!view_.continuous || view_.selectedRow < 0 || next >= static_cast<int32_t>(list_.rows().size())) return false;
  view_.selectedRow = next;
  view_.listFocused = true;
  PlayRoutine();
  return true;
}

// ---- the timer tick ----

void PlayerCore::Tick() {
  if (autoPlay_) {
    PlayRoutine();
    autoPlay_ = false;
  }
  if (advance_) {
    // Cleared before the call, because the request it makes may fail at once and set the flag
    // again for the next tick.
    advance_ = false;
    PlayNextRow();
  }
  engine_.Serve();
  bool waiting = false;
  if (stage_ == Stage::kEngineStart) {
    AfterEngineStart(engine_.PlayStep());
    // If the start finished or failed in this step, the indicator and time are brought up to date
    // in the same tick.
    waiting = stage_ != Stage::kIdle;
  } else if (stage_ == Stage::kWaitOpen) {
    StepWaitOpen();
    waiting = stage_ != Stage::kIdle;
  }
  // The indicator and the time wait for the start, as the blocking routine did.
  if (!waiting) {
    bool justCleared = false;
    const int32_t state = engine_.State();
    // Serves as an edge detector: zero until a stream is seen playing, nonzero until its end is
    // seen, so each change is handled once.
    if (playingMark_ == 0) {
      if (state == kStatPlaying || state == kStatDrain) {
        view_.playingImage = true;
        playingMark_ = kPlayingMark;
      } else {
        // A stream that broke off before it was heard ends its row all the same.
        if (state == kStatError && rowOpen_) EndRow(true);
        // Counts down only while nothing is marked as playing; 80 ticks of 2 ms hide the meter
        // after about 160 ms.
        if (meterCountdown_ > 0 && --meterCountdown_ == 0) {
          view_.meterPosition = 0;
          view_.meterVisible = false;
        }
      }
    } else if (state == kStatStop || state == kStatEnd || state == kStatError) {
      // An error ends the row as its end does.
      view_.playingImage = false;
      playingMark_ = 0;
      meterCountdown_ = kMeterCountdown;
      // Lets the time be refreshed once more after the mark is cleared.
      justCleared = true;
      EndRow(state == kStatError && rowOpen_);
    }
    if (playingMark_ != 0 || justCleared) {
      const std::string time = PaneTimeText(engine_.TimeCsec());
      if (time != view_.pane1) {
        view_.pane1 = time;
        // Moves only when the displayed time changes. An amplitude of 16500 gives 50, and the cap
        // holds anything from 33000 up at 100.
        view_.meterPosition = std::min(engine_.Amplitude(0) / 330, 100);
      }
    }
  }
  // Passed on every tick, changed or not, so a newly started stream gets the current volume too;
  // only the label waits for a change.
  engine_.SetVolume(volumeTenths_);
  if (volumeTenths_ != shownVolume_) {
    shownVolume_ = volumeTenths_;
    view_.volumeLabel = std::to_string(volumeTenths_);
  }
  engine_.Transpose(transposeSemitones_, transposeCents_);
  // The label shows semitones alone, so a change in cents reaches the engine without touching it.
  if (transposeSemitones_ != shownSemitones_) {
    shownSemitones_ = transposeSemitones_;
    view_.transposeLabel = std::to_string(transposeSemitones_);
  }
}

// ---- settings ----

void PlayerCore::ApplySettings(const PlayerSettings& settings) {
  view_.keycodeField = settings.keycode;
  SetVolumeSlider(settings.volumePosition);
}

PlayerSettings PlayerCore::CurrentSettings(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                           int32_t stereo) const {
  PlayerSettings s;
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
  s.keycode = view_.keycodeField;
  // The reverse of VolumeFromSlider: -30 is saved as 30 and silence as 256. A boost has no slider
  // position and is saved as 0.
  s.volumePosition = volumeTenths_ == kSilenceTenthsDb ? kVolumeSliderMax : std::clamp(-volumeTenths_, 0, kVolumeSliderMax);
  s.stereo = stereo;
  return s;
}

}  // namespace vokplayer
