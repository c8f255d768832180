#include "apps/encoder/cli/console_ui.h"

#include <cstdio>

#include "apps/encoder/text_util.h"

namespace qel::encoder {

namespace {

void WriteLine(FILE* stream, std::string_view text) {
  std::string line = ToHostNewlines(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stream);
}

}  // namespace

void ConsoleUi::ShowMessage(std::string_view text, MessageIcon) {
  FinishLine();
  WriteLine(stderr, text);
}

bool ConsoleUi::AskYesNo(std::string_view text) {
  // Only the "create the output folder?" question reaches a command-line job.
  FinishLine();
  WriteLine(stdout, std::string(text) + " Yes");
  return true;
}

OverwriteAnswer ConsoleUi::AskOverwrite(std::string_view) { return OverwriteAnswer::Yes; }

void ConsoleUi::Console(std::string_view text) {
  const std::string host = ToHostNewlines(text);
  const bool progress = !host.empty() && host.back() == '\r';
  if (!progress) FinishLine();
  std::fputs(host.c_str(), stdout);
  std::fflush(stdout);
  progressOpen_ = progress;
}

void ConsoleUi::LibraryMessage(std::string_view text) {
  FinishLine();
  WriteLine(stderr, text);
}

void ConsoleUi::FinishLine() {
  if (progressOpen_) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    progressOpen_ = false;
  }
}

}  // namespace qel::encoder
