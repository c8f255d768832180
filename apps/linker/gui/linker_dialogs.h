// KobLink's dialogs over the core's rules: the index dialog ("Set Index No"), the jump
// dialog, the options dialog and the creation dialog. Window thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "apps/linker/koblinkdoc.h"
#include "apps/qtcommon/desktop.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace koblink::gui {

inline constexpr const char* kProgramName = "KobLink";

// A slot index from 0 to 65534, starting at `start`.
class IndexDialog : public QDialog {
 public:
  IndexDialog(QWidget* parent, uint32_t start);
  uint32_t Value() const;

 private:
  QSpinBox* index_;
};

// "Jump destination?": an index below the slot count; OK is refused for any other.
class JumpDialog : public QDialog {
 public:
  JumpDialog(QWidget* parent, uint32_t slotCount);
  uint32_t Value() const;
  void accept() override;

 private:
  QSpinBox* index_;
  uint32_t slotCount_;
};

// "Option": the folder the file dialog starts in (history first) and the header naming.
class OptionsDialog : public QDialog {
 public:
  OptionsDialog(QWidget* parent, qel::qtui::Desktop& desktop, const std::vector<std::string>& folders,
                const std::string& current, uint32_t namingMode);
  std::string Folder() const;
  uint32_t NamingMode() const;

 private:
  QComboBox* folder_;
  std::vector<QRadioButton*> modes_;
};

// "Creation of an KOB File": the five edits, their boxes and browse buttons.
class CreationWindow : public QDialog {
 public:
  CreationWindow(QWidget* parent, qel::qtui::Desktop& desktop, const std::string& rememberedName);
  // After OK: what Make gets, and the name the dialog remembers.
  const MakeRequest& Request() const { return request_; }
  const std::string& RememberedName() const { return dialog_.rememberedName(); }
  void accept() override;

 private:
  void Sync();
  void BrowseArchive();
  void BrowseHeader();
  void BrowseLog();

  qel::qtui::Desktop& desktop_;
  CreationDialog dialog_;
  MakeRequest request_;
  QLineEdit* archive_;
  QCheckBox* alignmentOn_;
  QLineEdit* alignment_;
  QCheckBox* prefixOn_;
  QLineEdit* prefix_;
  QCheckBox* headerOn_;
  QLineEdit* header_;
  QCheckBox* logOn_;
  QLineEdit* log_;
  QPushButton* make_;
  bool syncing_ = false;
};

}  // namespace koblink::gui
