// The command-line tool's user: messages and library texts to standard error, the report
// to standard output, progress to standard error when asked for (a terminal, or
// --progress), and the questions answered as a batch tool must (create the output folder:
// yes; nothing else is asked in command-line mode).
#pragma once

#include <string>

#include "apps/encoder/encoder_app.h"

namespace qel::encoder {

class ConsoleUi : public EncoderWindowUi {
 public:
  ConsoleUi() = default;
  // showProgress: draw progress at all; redraw: "\r" keeps it on one line (a terminal),
  // otherwise each update is a line of its own (a log).
  ConsoleUi(bool showProgress, bool redraw) : showProgress_(showProgress), redraw_(redraw) {}

  void ShowMessage(std::string_view text, MessageIcon icon) override;
  bool AskYesNo(std::string_view text) override;
  OverwriteAnswer AskOverwrite(std::string_view outputPath) override;
  void Console(std::string_view text) override;
  void LibraryMessage(std::string_view text) override;
  // Ends a progress line that is still open.
  void FinishLine();
  // The system's reason of the first failed write to standard output ("" when none).
  const std::string& OutputError() const { return outputError_; }

 private:
  void ToStdout(const std::string& text);

  bool showProgress_ = false;
  bool redraw_ = false;
  bool progressOpen_ = false;
  std::string outputError_;
};

}  // namespace qel::encoder
