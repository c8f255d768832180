#include "apps/encoder/encode_job.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/loop_rules.h"
#include "apps/encoder/text_util.h"
#include "loop/type_text.h"
#include "platform/console.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/system.h"
#include "platform/thread.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0.0.0"
#endif

namespace qel::encoder {

namespace {

constexpr const char* kPlatformName = kPlatSystemName;

std::string PercentText(int percent) { return std::to_string(percent) + "%"; }

// Whether an output can be replaced: the new file is written beside it and renamed over
// it, so what counts is the folder (a read-only old file is replaced all the same); a
// folder of that name cannot be. The probe leaves nothing behind.
// The system's reason (errno) when the output cannot be replaced, else 0.
int ReplaceError(const std::string& path) {
  qel::PlatFileInfo info;
  if (qel::PlatFileStat(path.c_str(), &info) && info.isDirectory) return EISDIR;
  const qel::OutFile probe(path.c_str());
  return probe.ok() ? 0 : probe.error();
}

// The program's own message, then the file and the system's reason on a line of their own.
std::string WriteFailedText(const std::string& output, const std::string& reason) {
  std::string text = Subst(msg::kWriteFailed, output);
  if (!reason.empty()) text += "\r\n" + output + ": " + reason;
  return text;
}

// A row's displays, kept while a worker encodes it and shown in row order: the row at the
// head of the job as they come (its progress is looked at a few times a second), the later
// ones once it has ended.
class RowLog : public EncoderUi {
 public:
  void ShowMessage(std::string_view text, MessageIcon icon) override { Add({Kind::Message, std::string(text), 0, icon}); }
  // Command-line jobs ask nothing (only they run on workers); the answers are theirs.
  bool AskYesNo(std::string_view) override { return true; }
  OverwriteAnswer AskOverwrite(std::string_view) override { return OverwriteAnswer::Yes; }
  void FileStarted(std::string_view inputPath) override { Add({Kind::FileStarted, std::string(inputPath), 0, {}}); }
  void FileProgress(int percent, std::string_view percentText) override {
    Add({Kind::FileProgress, std::string(percentText), percent, {}});
  }
  void Console(std::string_view text) override { Add({Kind::Console, std::string(text), 0, {}}); }
  void LibraryMessage(std::string_view text) override { Add({Kind::Library, std::string(text), 0, {}}); }

  // Shows the displays from number *shown on and counts them.
  void ReplayTo(EncoderUi& ui, size_t* shown) {
    std::vector<Event> fresh;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fresh.assign(events_.begin() + static_cast<std::ptrdiff_t>(*shown), events_.end());
    }
    *shown += fresh.size();
    for (const Event& e : fresh) {
      switch (e.kind) {
        case Kind::Message: ui.ShowMessage(e.text, e.icon); break;
        case Kind::FileStarted: ui.FileStarted(e.text); break;
        case Kind::FileProgress: ui.FileProgress(e.percent, e.text); break;
        case Kind::Console: ui.Console(e.text); break;
        case Kind::Library: ui.LibraryMessage(e.text); break;
      }
    }
  }

 private:
  enum class Kind { Message, FileStarted, FileProgress, Console, Library };
  struct Event {
    Kind kind;
    std::string text;
    int percent;
    MessageIcon icon;
  };
  void Add(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace

bool JobReport::AllEncoded() const {
  if (end != JobEnd::Completed) return false;
  for (RowResult r : rows) {
    if (r != RowResult::Encoded) return false;
  }
  return true;
}

std::string ReportTitleLine() {
  const std::string bars(21, '|');
  return bars + " VokEncoder " + QEL_VERSION + " for " + kPlatformName + " " + bars + "\r\n";
}

std::string ConsoleReport(const std::string& inputPath, const std::string& loopText, const EncodeSettings& settings) {
  std::string text = ReportTitleLine();
  text += std::string(msg::kReportFilename) + inputPath + "\r\n";
  text += msg::kReportFormat;
  if (settings.format == kFormatVem) {
    text += "VEM\r\n";
    text += msg::kReportPattern;
    for (int32_t digit : settings.pattern) {
      char cell[16];
      std::snprintf(cell, sizeof cell, "%2d", static_cast<int>(digit));
      text += cell;
    }
    text += "\r\n";
  } else {
    text += "VOK\r\n";
  }
  text += std::string(msg::kReportLoop) + loopText + "\r\n";
  if (!settings.keycode.empty()) text += std::string(msg::kReportKeycode) + "\r\n";
  return text;
}

std::string OutputPathFor(const TargetRow& row, const EncodeSettings& settings) {
  if (!row.output.empty()) return row.output;
  return WithTrailingSeparator(settings.outputDir) + StemPart(row.filename) +
         (settings.format == kFormatVem ? ".vem" : ".vok");
}

EncodeJob::EncodeJob(EncodeSettings settings, TargetList& targets, EncoderEngine& engine, EncoderUi& ui)
    : settings_(std::move(settings)), targets_(targets), engine_(engine), ui_(ui) {
  console_ = settings_.console;
}

void EncodeJob::RequestStop() {
  stop_ = true;
  console_ = false;  // Cancel releases the console
  engine_.RequestStop();
}

void EncodeJob::Console(RowRun& run, std::string_view text) {
  if (console_) run.ui->Console(text);
}

void EncodeJob::OnFileProgress(RowRun& run, int percent) {
  run.ui->FileProgress(percent, PercentText(percent));
  if (percent != run.lastFilePercent) {
    run.lastFilePercent = percent;
    Console(run, std::string(msg::kReportEncoding) + PercentText(percent) + "\r");
  }
}

bool EncodeJob::StopWanted() const {
  return stop_ || (settings_.stopSignal != nullptr && settings_.stopSignal->load() != 0);
}

JobReport EncodeJob::Run() {
  const int rows = static_cast<int>(targets_.Rows().size());
  const int workers = std::min(settings_.commandLine ? settings_.jobs : 1, rows);
  return workers > 1 ? RunParallel(workers) : RunRows();
}

void EncodeJob::StopJob(JobReport& report) {
  report.end = JobEnd::Stopped;
  console_ = false;
  finished_ = true;
}

bool EncodeJob::AfterRow(int index, RowResult result, const RowRun& run, JobReport& report) {
  report.rows[static_cast<size_t>(index)] = result;
  report.outputs[static_cast<size_t>(index)] = run.output;
  report.bytes[static_cast<size_t>(index)] = result == RowResult::Encoded ? run.bytes : 0;
  if (result != RowResult::Failed) return true;
  TargetRow& row = targets_.Rows()[static_cast<size_t>(index)];
  row.failed = true;
  if (report.end != JobEnd::Failed) report.failedRow = index;
  report.end = JobEnd::Failed;
  // An output that could not be written is the output's fault, not the audio file's.
  if (run.outputFault) {
    ui_.ShowMessage(WriteFailedText(run.output, run.outputReason), MessageIcon::Error);
  } else if (!run.reasonShown) {
    ui_.ShowMessage(std::string(msg::kRowFailed) + row.FullPath(), MessageIcon::Error);
  }
  if (settings_.commandLine) return true;
  console_ = false;
  finished_ = true;
  return false;
}

JobReport EncodeJob::RunRows() {
  JobReport report;
  auto& rows = targets_.Rows();
  const int n = static_cast<int>(rows.size());
  report.rows.assign(rows.size(), RowResult::NotRun);
  report.outputs.assign(rows.size(), std::string());
  report.bytes.assign(rows.size(), 0);
  for (int i = 0; i < n && !StopWanted(); ++i) {
    const int percent = i * 100 / n;
    ui_.TotalProgress(percent, PercentText(percent), "(" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
    RowRun run;
    run.ui = &ui_;
    const RowResult result = EncodeRow(rows[static_cast<size_t>(i)], run);
    if (!AfterRow(i, result, run, report)) return report;
    if (result == RowResult::Stopped) break;
  }
  if (StopWanted()) {
    StopJob(report);
    return report;
  }
  EndJob(report, n);
  return report;
}

// What the workers and the job's own thread share; guarded by mutex, every change pulsed.
struct EncodeJob::Parallel {
  EncodeJob* job = nullptr;
  std::mutex mutex;
  qel::PlatEvent changed;  // a row ended: for the workers' waits
  qel::PlatEvent shown;    // a row ended or a worker left: for the job's thread
  int next = 0;          // the next row a worker takes
  int done = 0;          // rows 0..done-1 have all ended
  int activeWorkers = 0;
  std::vector<std::string> outputs;
  std::vector<RowRun> runs;
  std::unique_ptr<RowLog[]> logs;
  std::vector<RowResult> results;
  std::vector<char> ended;

  // Waits, holding `lock` whenever `ready` is asked, until it holds.
  template <typename Ready>
  void WaitUntil(std::unique_lock<std::mutex>& lock, Ready ready) {
    for (;;) {
      const uint64_t seen = changed.Generation();
      if (ready()) return;
      lock.unlock();
      changed.WaitSince(seen);
      lock.lock();
    }
  }
};

void EncodeJob::WorkerMain(void* parallel) {
  auto* p = static_cast<Parallel*>(parallel);
  p->job->WorkRows(*p);
}

void EncodeJob::WorkRows(Parallel& p) {
  std::unique_lock<std::mutex> lock(p.mutex);
  while (p.next < static_cast<int>(p.outputs.size()) && !StopWanted()) {
    const int i = p.next++;
    const auto index = static_cast<size_t>(i);
    const TargetRow& row = targets_.Rows()[index];
    RowRun& run = p.runs[index];
    run.ui = &p.logs[index];
    BeginRow(row, run);
    // A row writing the output of an earlier row waits for it: whether it may write
    // depends on how that row ended.
    p.WaitUntil(lock, [&] {
      for (int j = p.done; j < i; ++j) {
        if (!p.ended[static_cast<size_t>(j)] && p.outputs[static_cast<size_t>(j)] == p.outputs[index]) return false;
      }
      return true;
    });
    RowResult result = RowResult::NotRun;
    if (CheckRow(row, run, result)) {
      lock.unlock();
      // Outputs replace old files in row order: this one waits until every earlier row
      // has ended, and is abandoned when the job is stopped meanwhile.
      const CommitGateFn mayCommit = [&p, i, this] {
        std::unique_lock<std::mutex> gate(p.mutex);
        p.WaitUntil(gate, [&] { return p.done >= i; });
        return !StopWanted();
      };
      ThreadMessageUi() = &p.logs[index];
      result = RunRow(row, run, mayCommit);
      ThreadMessageUi() = nullptr;
      lock.lock();
      if (result == RowResult::Encoded) outputsWritten_.emplace_back(p.outputs[index], row.FullPath());
    }
    p.results[index] = result;
    p.ended[index] = 1;
    while (p.done < static_cast<int>(p.ended.size()) && p.ended[static_cast<size_t>(p.done)] != 0) ++p.done;
    // The job's thread looks in on its own every few tens of milliseconds; it is woken
    // for news only. Waking it for every short row took a processor from the workers as
    // often.
    const bool news = result != RowResult::Encoded || p.done == static_cast<int>(p.ended.size());
    lock.unlock();
    p.changed.Pulse();
    if (news) p.shown.Pulse();
    lock.lock();
  }
  --p.activeWorkers;
  lock.unlock();
  p.shown.Pulse();
}

JobReport EncodeJob::RunParallel(int workers) {
  auto& rows = targets_.Rows();
  const int n = static_cast<int>(rows.size());
  Parallel p;
  p.job = this;
  for (const TargetRow& row : rows) p.outputs.push_back(OutputPathFor(row, settings_));
  p.runs.resize(rows.size());
  p.logs = std::make_unique<RowLog[]>(rows.size());
  p.results.assign(rows.size(), RowResult::NotRun);
  p.ended.assign(rows.size(), 0);
  std::vector<std::unique_ptr<qel::PlatThread>> threads;
  for (int w = 0; w < workers; ++w) {
    auto thread = std::make_unique<qel::PlatThread>();
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      ++p.activeWorkers;
    }
    if (!thread->Start(&EncodeJob::WorkerMain, &p, qel::PlatThreadOptions{false, 0, "encode worker"})) {
      std::lock_guard<std::mutex> lock(p.mutex);
      --p.activeWorkers;
      break;
    }
    threads.push_back(std::move(thread));
  }
  if (threads.empty()) return RunRows();

  JobReport report;
  report.rows.assign(rows.size(), RowResult::NotRun);
  report.outputs.assign(rows.size(), std::string());
  report.bytes.assign(rows.size(), 0);
  bool ended = false;
  for (int i = 0; i < n && !ended; ++i) {
    const auto index = static_cast<size_t>(i);
    bool started = false;
    size_t shown = 0;
    bool rowEnded = false;
    while (!rowEnded) {
      const uint64_t seen = p.shown.Generation();
      bool taken = false;
      bool never = false;
      {
        std::lock_guard<std::mutex> lock(p.mutex);
        rowEnded = p.ended[index] != 0;
        taken = p.next > i;
        // A row no worker took will never run once the workers are gone (a stop).
        never = !taken && p.activeWorkers == 0;
      }
      if (never) break;
      if (taken && !started) {
        started = true;
        const int percent = i * 100 / n;
        ui_.TotalProgress(percent, PercentText(percent), "(" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
      }
      if (taken) p.logs[index].ReplayTo(ui_, &shown);
      // Waking for every progress step of the head row would cost more than the encode.
      if (!rowEnded) p.shown.WaitSinceFor(seen, std::chrono::milliseconds(40));
    }
    if (!rowEnded) break;
    const RowResult result = p.results[index];
    ended = !AfterRow(i, result, p.runs[index], report) || result == RowResult::Stopped;
  }
  // Nothing is held here: the workers may need the lock to finish.
  for (auto& thread : threads) thread->Join();
  if (StopWanted() || ended) {
    if (finished_) return report;
    StopJob(report);
    return report;
  }
  EndJob(report, n);
  return report;
}

void EncodeJob::EndJob(const JobReport& report, int rows) {
  if (report.end == JobEnd::Completed) {
    ui_.TotalProgress(100, "100%", "(" + std::to_string(rows) + "/" + std::to_string(rows) + ")");
    ui_.JobCompleted(msg::kCompleted);
  }
  console_ = false;
  finished_ = true;
}

bool EncodeJob::ShouldReplaceOutput(const std::string& outputPath, RowResult& skipOrFail, RowRun& run) {
  if (!qel::PlatExists(outputPath)) return true;
  if (!yesToAll_ && !settings_.commandLine) {
    switch (run.ui->AskOverwrite(outputPath)) {
      case OverwriteAnswer::Cancel:
        skipOrFail = RowResult::Failed;
        return false;
      case OverwriteAnswer::No:
        skipOrFail = RowResult::Skipped;
        return false;
      case OverwriteAnswer::YesToAll:
        yesToAll_ = true;
        break;
      case OverwriteAnswer::Yes:
        break;
    }
  }
  if (const int error = ReplaceError(outputPath); error != 0) {
    run.ui->ShowMessage(WriteFailedText(outputPath, qel::PlatErrorText(error)), MessageIcon::Error);
    skipOrFail = RowResult::Failed;
    return false;
  }
  return true;
}

bool EncodeJob::LoopEndFits(const TargetRow& row, const LoopRange& loop, RowRun& run) {
  // Only a range given by sample numbers can be checked; an unreadable file fails later.
  if (loop.start >= loop.end || row.type == kTypeTextUnknown) return true;
  if (static_cast<int64_t>(loop.end) <= row.SampleCount()) return true;
  run.ui->ShowMessage(Subst(msg::kLoopEndPastFile, row.FullPath()) + " (" + std::to_string(loop.end) + " > " +
                          std::to_string(row.SampleCount()) + " samples)",
                      MessageIcon::Error);
  run.reasonShown = true;
  return false;
}

bool EncodeJob::OutputFreeInThisJob(const std::string& output, const std::string& input, RowRun& run) {
  for (const auto& [written, from] : outputsWritten_) {
    if (written != output) continue;
    run.ui->ShowMessage(Subst(msg::kSameOutput, output) + "\r\n\"" + from + "\" -> \"" + input + "\"",
                        MessageIcon::Error);
    run.reasonShown = true;
    return false;
  }
  return true;
}

void EncodeJob::BeginRow(const TargetRow& row, RowRun& run) {
  run.lastFilePercent = -1;
  run.outputFault = false;
  run.outputReason.clear();
  run.reasonShown = false;
  run.ui->FileProgress(0, PercentText(0));
  run.ui->FileStarted(row.FullPath());
  run.output = OutputPathFor(row, settings_);
  if (settings_.format != kFormatVem) return;
  if (!TypeIsMono(row.type) && !monoWarningShown_) {
    monoWarningShown_ = true;
    run.ui->ShowMessage(msg::kVemMonoOnly, MessageIcon::Exclamation);
  }
  if (row.loop != kLoopNone && !loopWarningShown_) {
    loopWarningShown_ = true;
    run.ui->ShowMessage(msg::kVemNoLoop, MessageIcon::Exclamation);
  }
}

bool EncodeJob::CheckRow(const TargetRow& row, RowRun& run, RowResult& result) {
  // Two inputs of one name in different folders would give one output: the later row
  // must not silently replace what the earlier one wrote.
  result = RowResult::Failed;
  if (!OutputFreeInThisJob(run.output, row.FullPath(), run)) return false;
  // A device or a FIFO at the output's name, or the input itself, is never replaced (and
  // not asked about).
  if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(run.output.c_str(), {row.FullPath()});
      refusal != qel::PlatOutRefusal::kNone) {
    run.ui->ShowMessage(qel::PlatOutRefusalText(run.output, refusal), MessageIcon::Error);
    run.reasonShown = true;
    return false;
  }
  if (settings_.format != kFormatVem && !LoopEndFits(row, ParseLoopText(row.loop), run)) return false;
  result = RowResult::Skipped;
  return ShouldReplaceOutput(run.output, result, run);
}

RowResult EncodeJob::RunRow(const TargetRow& row, RowRun& run, const CommitGateFn& mayCommit) {
  const std::string input = row.FullPath();
  const LoopRange loop = ParseLoopText(row.loop);
  const bool vem = settings_.format == kFormatVem;
  Console(run, ConsoleReport(input, row.loop, settings_));
  const ProgressFn progress = [this, &run](int percent) { OnFileProgress(run, percent); };
  int64_t result = 0;
  if (vem) {
    VemRun job{input,     run.output,       settings_.pattern, settings_.keycode, settings_.dcCompatible,
               mayCommit, &run.outputReason};
    result = engine_.EncodeVem(job, progress);
  } else {
    const bool truncate = settings_.truncateAfterLoopEnd && (loop.start != 0 || loop.start != loop.end);
    VokRun job{input, run.output, loop.start, loop.end, truncate, settings_.keycode, mayCommit, &run.outputReason};
    result = engine_.EncodeVok(job, progress);
  }
  if (result < 0 && StopWanted()) return RowResult::Stopped;
  if (result == kOutputFailed) {
    run.outputFault = true;
    return RowResult::Failed;
  }
  if (result < 0) return vem ? RowResult::Skipped : RowResult::Failed;
  run.bytes = result;
  OnFileProgress(run, 100);
  return RowResult::Encoded;
}

RowResult EncodeJob::EncodeRow(TargetRow& row, RowRun& run) {
  BeginRow(row, run);
  RowResult result = RowResult::NotRun;
  if (!CheckRow(row, run, result)) return result;
  result = RunRow(row, run, CommitGateFn());
  if (result == RowResult::Encoded) outputsWritten_.emplace_back(run.output, row.FullPath());
  return result;
}

}  // namespace qel::encoder
