// The encoder's main window without a window: its state (output directory, target list,
// format, keycode box, bit-allocation group, options) and every handler of it: the
// command line, Encode, the list's actions, the loop dialogs, the project and pattern
// files, and drag and drop. The window program and the command-line tool drive it.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/encoder/bit_alloc.h"
#include "apps/encoder/encode_job.h"
#include "apps/encoder/encoder_files.h"
#include "apps/encoder/engine.h"
#include "apps/encoder/loop_rules.h"
#include "apps/encoder/target_list.h"

namespace qel::encoder {

// The window side adds the one modal dialog of its own: the loop settings dialog. It gets
// the dialog as it opens and returns it as the user confirmed it (nullopt: Cancel).
class EncoderWindowUi : public EncoderUi {
 public:
  virtual std::optional<LoopDialog> EditLoopDialog(const LoopDialog& /*initial*/) { return std::nullopt; }
};

struct CommandLineResult {
  bool namedAnything = false;  // the job starts at once
  bool autoLoop = false;       // "-lpauto" was given
  int patternFailures = 0;     // "-bap" files that could not be read (each shown)
  // Unknown options and values out of their rules, one message each: the job must not start.
  std::vector<std::string> usageErrors;
  // Named files that are neither WAV nor AIFF (never added to the list).
  std::vector<std::string> notTargets;
};

enum class StartResult { NoTargets, NoOutputDir, DirDeclined, Ready };
enum class ListKey { Insert, Delete, A, L, P };

class EncoderApp {
 public:
  EncoderApp(EncoderEngine& engine, EncoderWindowUi& ui);

  // Settings file.
  void ApplyStoredSettings(const StoredSettings& settings);
  StoredSettings CurrentStoredSettings() const;

  // The Windows-style argument text: split at single spaces, the first empty token ends.
  static std::vector<std::string> SplitArgumentText(std::string_view text);
  // Handles the tokens in turn; currentDir is where a token sets the output directory.
  CommandLineResult ParseCommandLine(const std::vector<std::string>& tokens, const std::string& currentDir);

  // Encode: checks the list and the output directory (asking to create it), then gives
  // the job's settings in *settings.
  StartResult PrepareJob(EncodeSettings* settings);
  // A flag a signal handler sets: the job stops as on Cancel (null: none).
  void SetStopSignal(const std::atomic<int>* flag) { stopSignal_ = flag; }
  // Rows a command-line job encodes at once (1..kMaxJobs); the window's job keeps one.
  void SetJobs(int jobs) { jobs_ = jobs; }
  // Convenience for callers without a worker thread: PrepareJob and then the job.
  std::optional<JobReport> EncodeNow(StartResult* start = nullptr);

  // Output directory box and its drop-down list.
  const std::string& OutputDirectory() const { return outputDir_; }
  void SetOutputDirectory(const std::string& dir);  // also joins the drop-down list
  const std::vector<std::string>& OutputDirectoryHistory() const { return outputHistory_; }
  void Browse();

  TargetList& Targets() { return targets_; }
  const TargetList& Targets() const { return targets_; }
  bool OfferTarget(const std::string& path);

  int Format() const { return format_; }
  void SetFormat(int format) { format_ = format; }
  bool PatternGroupEnabled() const { return format_ == kFormatVem; }
  BitAllocGroup& Pattern() { return pattern_; }

  // Keycode box.
  const std::string& KeycodeBox() const { return keycodeBox_; }
  void SetKeycodeBox(std::string text) { keycodeBox_ = std::move(text); }
  void KeycodeEnter();
  // The check on leaving the box; false when it refused the text (shown, and cleared).
  bool KeycodeLeave();
  std::string Keycode() const;  // "" when none

  bool DcCompatible() const { return dcCompatible_ != 0; }
  void SetDcCompatible(bool on) { dcCompatible_ = on ? 1 : 0; }
  // Option dialog: "Deletes since the end of loop position.(VOK)".
  bool TruncateOption() const { return keepAfterLoopEnd_ == 0; }
  void SetTruncateOption(bool checked) { keepAfterLoopEnd_ = checked ? 0 : 1; }
  bool Hidden() const { return hidden_ != 0; }
  bool StartedFromCommandLine() const { return commandLine_; }
  // A job set up by a caller's own reading of the command line: it asks nothing, as one
  // from ParseCommandLine does.
  void MarkStartedFromCommandLine() { commandLine_ = true; }

  // List actions.
  void Add();
  void Delete();
  void DeleteAll();
  void SelectAll();
  void Play();
  void Help(const std::string& helpFilePath);
  void LoopSettings();
  void AutoLoopSettings();
  void OnListKey(ListKey key);

  // Project and pattern files.
  bool SaveProject();
  bool LoadProject(std::optional<std::string> path = std::nullopt);
  bool SavePattern();
  bool LoadPattern(const std::string& path);

  // Drag and drop onto the window.
  void Drop(const std::vector<std::string>& items);
  // A VOK or VEM file to WAV or AIFF (the kind follows the output name).
  int64_t DecodeStream(const std::string& input, const std::string& output);

 private:
  ProjectData CurrentProject() const;

  EncoderEngine& engine_;
  EncoderWindowUi& ui_;
  TargetList targets_;
  std::string outputDir_;
  std::vector<std::string> outputHistory_;
  int format_ = kFormatVok;
  std::string keycodeBox_;
  BitAllocGroup pattern_;
  int dcCompatible_ = 0;
  int keepAfterLoopEnd_ = 0;
  int hidden_ = 0;
  bool commandLine_ = false;
  const std::atomic<int>* stopSignal_ = nullptr;
  int jobs_ = 1;
};

}  // namespace qel::encoder
