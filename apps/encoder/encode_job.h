// The batch job: one pass over the target list, first row to last, each row encoded to
// VOK or VEM into the output directory. Runs on the program's worker thread; the user's
// answers and every display go through EncoderUi.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "apps/encoder/engine.h"
#include "apps/encoder/loop_rules.h"
#include "apps/encoder/target_list.h"

namespace qel::encoder {

inline constexpr int kFormatVok = 1;
inline constexpr int kFormatVem = 2;

// Copied from the main window when the job starts.
struct EncodeSettings {
  std::string outputDir;  // with a trailing separator
  int format = kFormatVok;
  std::string keycode;    // empty: none
  Pattern pattern{};      // digits 0..9
  bool dcCompatible = false;
  bool truncateAfterLoopEnd = true;  // "Deletes since the end of loop position."
  bool commandLine = false;          // targets came from the command line: no questions
  bool console = false;              // a console is open for the report
  // Set from a signal handler (any nonzero value): stop as Cancel does. May be null.
  const std::atomic<int>* stopSignal = nullptr;
};

enum class RowResult { NotRun, Encoded, Skipped, Failed, Stopped };
enum class JobEnd { Completed, Failed, Stopped };

struct JobReport {
  JobEnd end = JobEnd::Completed;
  std::vector<RowResult> rows;  // one per target row
  int failedRow = -1;
  bool AllEncoded() const;
};

// "||||... VokEncoder 0.1.0 for Linux ||||...\r\n".
std::string ReportTitleLine();
// The report written before a row is encoded (never contains the keycode itself).
std::string ConsoleReport(const std::string& inputPath, const std::string& loopText, const EncodeSettings& settings);
// Output path of a row: output directory + name without extension + ".vok" or ".vem".
std::string OutputPathFor(const TargetRow& row, const EncodeSettings& settings);

class EncodeJob {
 public:
  EncodeJob(EncodeSettings settings, TargetList& targets, EncoderEngine& engine, EncoderUi& ui);

  // Worker thread. Marks the failing row in the list. A job from the command line goes on
  // past a failed row (each failure is shown); the window's job ends on it.
  JobReport Run();
  // Any thread (Cancel in the progress window): honoured after the current row; the
  // running encode is asked to stop as well.
  void RequestStop();
  bool Finished() const { return finished_.load(); }

 private:
  RowResult EncodeRow(TargetRow& row);
  bool StopWanted() const;
  bool LoopEndFits(const TargetRow& row, const LoopRange& loop);
  bool OutputFreeInThisJob(const std::string& output, const std::string& input);
  bool ShouldReplaceOutput(const std::string& outputPath, RowResult& skipOrFail);
  void OnFileProgress(int percent);
  void Console(std::string_view text);

  EncodeSettings settings_;
  TargetList& targets_;
  EncoderEngine& engine_;
  EncoderUi& ui_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> console_{false};
  bool yesToAll_ = false;
  bool monoWarningShown_ = false;
  bool loopWarningShown_ = false;
  int lastFilePercent_ = -1;
  bool outputFault_ = false;         // the last failed row failed on its output side
  bool reasonShown_ = false;         // the job has already said why the row failed
  std::string lastOutput_;           // output path of the last row run
  std::vector<std::pair<std::string, std::string>> outputsWritten_;  // output, its input
};

}  // namespace qel::encoder
