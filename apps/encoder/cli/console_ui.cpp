#include "apps/encoder/cli/console_ui.h"

#include <cstdio>

#include "apps/encoder/text_util.h"
#include "platform/console.h"

namespace qel::encoder {

namespace {

std::string WithoutTrailingNewlines(std::string_view text) {
  std::string line = ToHostNewlines(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line + "\n";
}

}  // namespace

void ConsoleUi::ToStdout(const std::string& text) {
  // Flushing at each write makes a full disk show up here, while the system's reason can still be
  // read.
  const bool ok = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (!ok && outputError_.empty()) outputError_ = qel::PlatLastErrorText();
}

void ConsoleUi::ShowMessage(std::string_view text, MessageIcon) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_[current_].messages.emplace_back(text);
    // A message about a file becomes part of the tool's own line for it.
    if (keep_ && !current_.empty()) return;
  }
  FinishLine();
  std::fputs(WithoutTrailingNewlines(text).c_str(), stderr);
}

void ConsoleUi::FileStarted(std::string_view inputPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = std::string(inputPath);
  notes_[current_] = InputNotes{};
}

InputNotes ConsoleUi::NotesOf(const std::string& input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = notes_.find(input);
  return found == notes_.end() ? InputNotes{} : found->second;
}

bool ConsoleUi::AskYesNo(std::string_view text) {
  // Only the "create the output folder?" question reaches a command-line job.
  if (keep_) return true;  // standard output holds only the tool's own lines then
  FinishLine();
  ToStdout(WithoutTrailingNewlines(std::string(text) + " Yes"));
  return true;
}

OverwriteAnswer ConsoleUi::AskOverwrite(std::string_view) { return OverwriteAnswer::Yes; }

void ConsoleUi::Console(std::string_view text) {
  std::string host = ToHostNewlines(text);
  const bool progress = !host.empty() && host.back() == '\r';
  if (!progress) {
    if (keep_) return;  // the strict command line says what was written in its own lines
    FinishLine();
    ToStdout(host);
    return;
  }
  if (!showProgress_) return;
  if (!redraw_) host.back() = '\n';
  std::fputs(host.c_str(), stderr);
  progressOpen_ = redraw_;
}

void ConsoleUi::LibraryMessage(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_[current_].library.emplace_back(text);
    if (keep_ && !verbose_) return;
  }
  FinishLine();
  std::fputs(WithoutTrailingNewlines(text).c_str(), stderr);
}

void ConsoleUi::FinishLine() {
  if (progressOpen_) std::fputs("\n", stderr);
  progressOpen_ = false;
}

}  // namespace qel::encoder
