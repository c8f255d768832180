/*
 * Builds the maker's two dialogs entirely in their constructors: a read-only table of phrases and
 * a yes-or-cancel question about an existing file. Both turn their arguments into label and item
 * texts at once, so nothing passed in has to outlive the constructor. Widgets made without a
 * parent come to belong to the dialog through its layout. The outcome reaches the caller as the
 * ordinary QDialog result, accepted or rejected.
 */
#include "apps/maker/gui/maker_dialogs.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "apps/maker/maker_text.h"
#include "apps/qtcommon/desktop.h"
#include "apps/qtcommon/window_tools.h"

namespace qel::maker::gui {

PhraseDialog::PhraseDialog(QWidget* parent, const std::string& fileName, uint32_t totalSamples,
                           const std::vector<Phrase>& phrases)
    : QDialog(parent) {
  setObjectName("phraseDialog");
  setWindowTitle("Phrase Info.");
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel("Filename : " + qtui::FromPath(fileName));
  name->setObjectName("phraseFile");
  auto* count = new QLabel(QString::fromStdString(Format(kPhraseCountFormat, static_cast<int>(phrases.size()))));
  count->setObjectName("phraseCount");
  auto* total = new QLabel("Total sample : " + QString::fromStdString(GroupDigits(totalSamples)));
  total->setObjectName("phraseTotal");
  auto* list = new QTreeWidget;
  list->setObjectName("phraseList");
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setHeaderLabels({"Phrase No.", "Begin Sample", "Length"});
  const int widths[] = {90, 130, 130};
  for (int c = 0; c < 3; ++c) list->setColumnWidth(c, widths[c]);
  // Rows are collected first and handed over in one call, which also passes their ownership to the
  // tree. The numbers shown count from 1, so phrases[0] becomes row "1"; an empty vector leaves
  // just the header.
  QList<QTreeWidgetItem*> items;
  for (size_t i = 0; i < phrases.size(); ++i) {
    auto* item = new QTreeWidgetItem({QString::number(i + 1), QString::fromStdString(GroupDigits(phrases[i].start)),
                                      QString::fromStdString(GroupDigits(phrases[i].length))});
    for (int c = 0; c < 3; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    items << item;
  }
  list->addTopLevelItems(items);
  list->setMinimumSize(380, 220);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(name);
  layout->addWidget(count);
  layout->addWidget(total);
  // The stretch of 1 gives the extra height to the table when the dialog grows.
  layout->addWidget(list, 1);
  layout->addWidget(buttons);
  qtui::KeepTitleVisible(this);
}

OverwriteDialog::OverwriteDialog(QWidget* parent, const std::string& path) : QDialog(parent) {
  setObjectName("overwriteDialog");
  setWindowTitle(kProgramName);
  auto* layout = new QVBoxLayout(this);
  auto* shown = new QLabel(qtui::FromPath(path));
  shown->setObjectName("overwritePath");
  layout->addLayout(qtui::QuestionBody(this, kMsgOverwrite, shown));
  layout->addSpacing(8);
  auto* buttons = new QDialogButtonBox;
  QPushButton* yes = buttons->addButton("&Yes", QDialogButtonBox::AcceptRole);
  yes->setObjectName("yes");
  QPushButton* cancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  // Enter on the freshly opened dialog chooses Cancel, so replacing a file takes a deliberate Yes.
  // A rejected dialog makes StartEncoding return before the engine starts.
  cancel->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  qtui::KeepTitleVisible(this);
}

}  // namespace qel::maker::gui
