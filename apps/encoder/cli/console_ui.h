// The command-line tool's user: messages and library texts to standard error, the report
// to standard output, progress to standard error when asked for (a terminal, or
// --progress), and the questions answered as a batch tool must (create the output folder:
// yes; nothing else is asked in command-line mode). In the quiet mode of the strict
// command line it keeps each file's messages for the tool's own one-line reasons instead,
// and shows the libraries' coded lines only when asked to (--verbose).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apps/encoder/encoder_app.h"

namespace qel::encoder {

// What was said about one input while it was encoded.
struct InputNotes {
  std::vector<std::string> messages;  // message boxes' texts
  std::vector<std::string> library;   // the libraries' and the runs' lines
};

class ConsoleUi : public EncoderWindowUi {
 public:
  ConsoleUi() = default;
  // showProgress: draw progress at all; redraw: "\r" keeps it on one line (a terminal),
  // otherwise each update is a line of its own (a log).
  ConsoleUi(bool showProgress, bool redraw) : showProgress_(showProgress), redraw_(redraw) {}

  // The strict command line: no report, each input's messages kept (shown by the tool as
  // it decides), the coded library lines on standard error only when verbose.
  void KeepMessages(bool verbose) {
    keep_ = true;
    verbose_ = verbose;
  }

  void ShowMessage(std::string_view text, MessageIcon icon) override;
  bool AskYesNo(std::string_view text) override;
  OverwriteAnswer AskOverwrite(std::string_view outputPath) override;
  void FileStarted(std::string_view inputPath) override;
  void Console(std::string_view text) override;
  void LibraryMessage(std::string_view text) override;
  // Ends a progress line that is still open.
  void FinishLine();
  // The system's reason of the first failed write to standard output ("" when none).
  const std::string& OutputError() const { return outputError_; }
  // What was said about an input (full path) while it was encoded.
  InputNotes NotesOf(const std::string& input) const;

 private:
  void ToStdout(const std::string& text);

  bool showProgress_ = false;
  bool redraw_ = false;
  bool progressOpen_ = false;
  bool keep_ = false;
  bool verbose_ = false;
  std::string outputError_;
  mutable std::mutex mutex_;  // library lines may come from a decode's worker threads
  std::string current_;       // the input being encoded
  std::map<std::string, InputNotes> notes_;
};

}  // namespace qel::encoder
