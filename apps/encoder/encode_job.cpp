#include "apps/encoder/encode_job.h"

#include <cstdio>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/loop_rules.h"
#include "apps/encoder/text_util.h"
#include "loop/type_text.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0.0.0"
#endif

namespace qel::encoder {

namespace {

#ifdef _WIN32
constexpr const char* kPlatformName = "Windows";
#elif defined(__APPLE__)
constexpr const char* kPlatformName = "macOS";
#else
constexpr const char* kPlatformName = "Linux";
#endif

std::string PercentText(int percent) { return std::to_string(percent) + "%"; }

// Whether an output can be replaced: the new file is written beside it and renamed over
// it, so what counts is the folder (a read-only old file is replaced all the same); a
// folder of that name cannot be. The probe leaves nothing behind.
bool CanReplace(const std::string& path) {
  qel::PlatFileInfo info;
  if (qel::PlatFileStat(path.c_str(), &info) && info.isDirectory) return false;
  return qel::OutFile(path.c_str()).ok();
}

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

void EncodeJob::Console(std::string_view text) {
  if (console_) ui_.Console(text);
}

void EncodeJob::OnFileProgress(int percent) {
  ui_.FileProgress(percent, PercentText(percent));
  if (percent != lastFilePercent_) {
    lastFilePercent_ = percent;
    Console(std::string(msg::kReportEncoding) + PercentText(percent) + "\r");
  }
}

bool EncodeJob::StopWanted() const {
  return stop_ || (settings_.stopSignal != nullptr && settings_.stopSignal->load() != 0);
}

JobReport EncodeJob::Run() {
  JobReport report;
  auto& rows = targets_.Rows();
  const int n = static_cast<int>(rows.size());
  report.rows.assign(rows.size(), RowResult::NotRun);
  for (int i = 0; i < n && !StopWanted(); ++i) {
    const int percent = i * 100 / n;
    ui_.TotalProgress(percent, PercentText(percent), "(" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
    TargetRow& row = rows[static_cast<size_t>(i)];
    const RowResult result = EncodeRow(row);
    report.rows[static_cast<size_t>(i)] = result;
    if (result == RowResult::Failed) {
      row.failed = true;
      if (report.end != JobEnd::Failed) report.failedRow = i;
      report.end = JobEnd::Failed;
      // An output that could not be written is the output's fault, not the audio file's.
      if (outputFault_) {
        ui_.ShowMessage(Subst(msg::kWriteFailed, lastOutput_), MessageIcon::Error);
      } else if (!reasonShown_) {
        ui_.ShowMessage(std::string(msg::kRowFailed) + row.FullPath(), MessageIcon::Error);
      }
      if (settings_.commandLine) continue;
      console_ = false;
      finished_ = true;
      return report;
    }
    if (result == RowResult::Stopped) break;
  }
  if (StopWanted()) {
    report.end = JobEnd::Stopped;
    console_ = false;
    finished_ = true;
    return report;
  }
  if (report.end == JobEnd::Completed) {
    ui_.TotalProgress(100, "100%", "(" + std::to_string(n) + "/" + std::to_string(n) + ")");
    ui_.JobCompleted(msg::kCompleted);
  }
  console_ = false;
  finished_ = true;
  return report;
}

bool EncodeJob::ShouldReplaceOutput(const std::string& outputPath, RowResult& skipOrFail) {
  if (!qel::PlatExists(outputPath)) return true;
  if (!yesToAll_ && !settings_.commandLine) {
    switch (ui_.AskOverwrite(outputPath)) {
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
  if (!CanReplace(outputPath)) {
    ui_.ShowMessage(Subst(msg::kWriteFailed, outputPath), MessageIcon::Error);
    skipOrFail = RowResult::Failed;
    return false;
  }
  return true;
}

bool EncodeJob::LoopEndFits(const TargetRow& row, const LoopRange& loop) {
  // Only a range given by sample numbers can be checked; an unreadable file fails later.
  if (loop.start >= loop.end || row.type == kTypeTextUnknown) return true;
  if (static_cast<int64_t>(loop.end) <= row.SampleCount()) return true;
  ui_.ShowMessage(Subst(msg::kLoopEndPastFile, row.FullPath()) + " (" + std::to_string(loop.end) + " > " +
                      std::to_string(row.SampleCount()) + " samples)",
                  MessageIcon::Error);
  reasonShown_ = true;
  return false;
}

bool EncodeJob::OutputFreeInThisJob(const std::string& output, const std::string& input) {
  for (const auto& [written, from] : outputsWritten_) {
    if (written != output) continue;
    ui_.ShowMessage(Subst(msg::kSameOutput, output) + "\r\n\"" + from + "\" -> \"" + input + "\"",
                    MessageIcon::Error);
    reasonShown_ = true;
    return false;
  }
  return true;
}

RowResult EncodeJob::EncodeRow(TargetRow& row) {
  lastFilePercent_ = -1;
  outputFault_ = false;
  reasonShown_ = false;
  ui_.FileProgress(0, PercentText(0));
  const std::string input = row.FullPath();
  ui_.FileStarted(input);
  const LoopRange loop = ParseLoopText(row.loop);
  const std::string output = OutputPathFor(row, settings_);
  lastOutput_ = output;
  const bool vem = settings_.format == kFormatVem;
  if (vem) {
    if (!TypeIsMono(row.type) && !monoWarningShown_) {
      monoWarningShown_ = true;
      ui_.ShowMessage(msg::kVemMonoOnly, MessageIcon::Exclamation);
    }
    if (row.loop != kLoopNone && !loopWarningShown_) {
      loopWarningShown_ = true;
      ui_.ShowMessage(msg::kVemNoLoop, MessageIcon::Exclamation);
    }
  }
  // Two inputs of one name in different folders would give one output: the later row
  // must not silently replace what the earlier one wrote.
  if (!OutputFreeInThisJob(output, input)) return RowResult::Failed;
  if (!vem && !LoopEndFits(row, loop)) return RowResult::Failed;
  RowResult notReplaced = RowResult::Skipped;
  if (!ShouldReplaceOutput(output, notReplaced)) return notReplaced;

  Console(ConsoleReport(input, row.loop, settings_));
  const ProgressFn progress = [this](int percent) { OnFileProgress(percent); };
  int64_t result = 0;
  if (vem) {
    VemRun run{input, output, settings_.pattern, settings_.keycode, settings_.dcCompatible};
    result = engine_.EncodeVem(run, progress);
  } else {
    const bool truncate = settings_.truncateAfterLoopEnd && (loop.start != 0 || loop.start != loop.end);
    VokRun run{input, output, loop.start, loop.end, truncate, settings_.keycode};
    result = engine_.EncodeVok(run, progress);
  }
  if (result < 0 && StopWanted()) return RowResult::Stopped;
  if (result == kOutputFailed) {
    outputFault_ = true;
    return RowResult::Failed;
  }
  if (result < 0) return vem ? RowResult::Skipped : RowResult::Failed;
  outputsWritten_.emplace_back(output, input);
  OnFileProgress(100);
  return RowResult::Encoded;
}

}  // namespace qel::encoder
