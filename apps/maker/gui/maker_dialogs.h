// VunMaker's own dialogs: the phrase table of the first track ("Phrase Info.") and the
// overwrite question for an existing output file. Window thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/maker/maker_phrases.h"

namespace qel::maker::gui {

inline constexpr const char* kProgramName = "VUN Maker";

class PhraseDialog : public QDialog {
 public:
  PhraseDialog(QWidget* parent, const std::string& fileName, uint32_t totalSamples,
               const std::vector<Phrase>& phrases);
};

// "&Yes" accepts, "&Cancel" (the default, as is Escape) rejects.
class OverwriteDialog : public QDialog {
 public:
  OverwriteDialog(QWidget* parent, const std::string& path);
};

}  // namespace qel::maker::gui
