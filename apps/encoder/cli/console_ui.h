// The command-line tool's user: messages and library texts to standard error, the
// report and progress to standard output, and the questions answered as a batch tool
// must (create the output folder: yes; nothing else is asked in command-line mode).
#pragma once

#include <string>

#include "apps/encoder/encoder_app.h"

namespace qel::encoder {

class ConsoleUi : public EncoderWindowUi {
 public:
  void ShowMessage(std::string_view text, MessageIcon icon) override;
  bool AskYesNo(std::string_view text) override;
  OverwriteAnswer AskOverwrite(std::string_view outputPath) override;
  void Console(std::string_view text) override;
  void LibraryMessage(std::string_view text) override;
  // Ends a progress line that is still open.
  void FinishLine();

 private:
  bool progressOpen_ = false;
};

}  // namespace qel::encoder
