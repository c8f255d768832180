/*
 * Puts Qt's dialogs and its URL opening behind the Desktop interface, and converts filters, paths
 * and texts between the cores and Qt. The choosers that open or save files share one helper, which
 * sets up a dialog, runs it until it is closed and returns the chosen names. A filter travels as
 * one string joined with ";;": QtFilter builds it and PrepareFileDialog splits it again.
 */
#include "apps/qtcommon/desktop.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>

#include "platform/system.h"

namespace qel::qtui {

namespace {

QStringList RunFileDialog(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                          int initialFilter, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
  QFileDialog dialog(parent, title, start);
  dialog.setFileMode(mode);
  dialog.setAcceptMode(accept);
  PrepareFileDialog(dialog, filter, initialFilter);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

}  // namespace

QStringList QtDesktop::OpenFileNames(QWidget* parent, const QString& title, const QString& folder,
                                     const QString& filter, int initialFilter) {
  return RunFileDialog(parent, title, folder, filter, initialFilter, QFileDialog::ExistingFiles,
                       QFileDialog::AcceptOpen);
}

QString QtDesktop::OpenFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  // value(0) yields an empty string for the empty list of a cancelled dialog, where plain indexing
  // would be out of range.
  return RunFileDialog(parent, title, start, filter, 0, QFileDialog::ExistingFile, QFileDialog::AcceptOpen).value(0);
}

QString QtDesktop::SaveFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  return RunFileDialog(parent, title, start, filter, 0, QFileDialog::AnyFile, QFileDialog::AcceptSave).value(0);
}

QString QtDesktop::ExistingFolder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start);
}

bool QtDesktop::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

QString QtFilter(std::string_view pairs) {
  QStringList parts = QString::fromUtf8(pairs.data(), static_cast<qsizetype>(pairs.size())).split('|');
  QStringList filters;
  // The bar at the end leaves an empty last part: "A|*.a|" splits into three, and i + 1 < 3 admits
  // just the pair at 0. A last description without patterns is dropped in the same way.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;  // "||" ends the list
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    if (!kPlatWindows) {
      for (QString& pattern : patterns) {
        if (pattern == "*.*") pattern = "*";
      }
    }
    filters << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return filters.join(";;");
}

void PrepareFileDialog(QFileDialog& dialog, const QString& filter, int initialFilter) {
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  const QStringList filters = filter.split(";;", Qt::SkipEmptyParts);
  dialog.setNameFilters(filters);
  // An index outside the list is ignored, and the dialog keeps the filter it starts with.
  if (initialFilter >= 0 && initialFilter < filters.size()) dialog.selectNameFilter(filters[initialFilter]);
}

QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::vector<std::string> DroppedPaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(ToPath(url.toLocalFile()));
  }
  return paths;
}

QString FromText(std::string_view text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Only the pair is replaced; a "\r" standing alone stays in the text.
  shown.replace("\r\n", "\n");
  return shown;
}

}  // namespace qel::qtui
