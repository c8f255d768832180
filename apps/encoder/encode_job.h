// The batch job: one pass over the target list, first row to last, each row encoded to
// VOK or VEM into the output directory. Runs on the program's worker thread; the user's
// answers and every display go through EncoderUi. A command-line job may encode several
// rows at once on threads of its own: each row's displays are kept and shown in row order,
// and each output replaces the old file only after every earlier row has ended, so what the
// user sees and gets is what the one-at-a-time job gives.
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
  // Rows encoded at once on worker threads (a command-line job; the window keeps one).
  // Displays, outputs and results still come in row order, as with one.
  int jobs = 1;
};

inline constexpr int kMaxJobs = 16;

enum class RowResult { NotRun, Encoded, Skipped, Failed, Stopped };
enum class JobEnd { Completed, Failed, Stopped };

struct JobReport {
  JobEnd end = JobEnd::Completed;
  std::vector<RowResult> rows;  // one per target row
  std::vector<std::string> outputs;  // output path of each row that was tried ("": none)
  std::vector<int64_t> bytes;        // output size of each encoded row (0: none)
  int failedRow = -1;
  bool AllEncoded() const;
};

// "||||... VokEncoder 0.1.0 for Linux ||||...\r\n".
std::string ReportTitleLine();
// The report written before a row is encoded (never contains the keycode itself).
std::string ConsoleReport(const std::string& inputPath, const std::string& loopText, const EncodeSettings& settings);
// Output path of a row: the row's own output when it has one, else output directory +
// name without extension + ".vok" or ".vem".
std::string OutputPathFor(const TargetRow& row, const EncodeSettings& settings);

class EncodeJob {
 public:
  EncodeJob(EncodeSettings settings, TargetList& targets, EncoderEngine& engine, EncoderUi& ui);

  // Worker thread. Marks the failing row in the list. A job from the command line goes on
  // past a failed row (each failure is shown); the window's job ends on it. With
  // settings.jobs above one (command line only) it starts that many threads of its own
  // and waits for them.
  JobReport Run();
  // Any thread (Cancel in the progress window): honoured after the current row; the
  // running encode is asked to stop as well.
  void RequestStop();
  bool Finished() const { return finished_.load(); }

 private:
  // One row's passing state and the user its displays go to.
  struct RowRun {
    EncoderUi* ui = nullptr;
    int lastFilePercent = -1;
    bool outputFault = false;  // the row failed on its output side
    bool reasonShown = false;  // the job has already said why the row failed
    std::string output;        // output path of the row
    std::string outputReason;  // the system's reason when the output side failed
    int64_t bytes = 0;         // output size once encoded
  };
  struct Parallel;

  JobReport RunRows();
  JobReport RunParallel(int workers);
  static void WorkerMain(void* parallel);
  void WorkRows(Parallel& p);
  // After a row: its result into the report and the failure's message. False when the
  // job ends here.
  bool AfterRow(int index, RowResult result, const RowRun& run, JobReport& report);
  void StopJob(JobReport& report);
  // The end of a job that was not stopped: the full progress and the completion report
  // when every row went through.
  void EndJob(const JobReport& report, int rows);

  RowResult EncodeRow(TargetRow& row, RowRun& run);
  // The row's first displays and the once-per-job warnings: in row order.
  void BeginRow(const TargetRow& row, RowRun& run);
  // Checks that depend on the rows before (the same output, the old file): false with the
  // row's result when it ends here.
  bool CheckRow(const TargetRow& row, RowRun& run, RowResult& result);
  // Encodes the row; `mayCommit` decides when its output may replace the old file.
  RowResult RunRow(const TargetRow& row, RowRun& run, const CommitGateFn& mayCommit);
  bool StopWanted() const;
  bool LoopEndFits(const TargetRow& row, const LoopRange& loop, RowRun& run);
  bool OutputFreeInThisJob(const std::string& output, const std::string& input, RowRun& run);
  bool ShouldReplaceOutput(const std::string& outputPath, RowResult& skipOrFail, RowRun& run);
  void OnFileProgress(RowRun& run, int percent);
  void Console(RowRun& run, std::string_view text);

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
  std::vector<std::pair<std::string, std::string>> outputsWritten_;  // output, its input
};

}  // namespace qel::encoder
