/*
 * Passes the choosers straight to Qt and converts between the cores' byte strings and Qt's. File
 * names and texts take different routes: FromPath and ToPath use the system's file name encoding,
 * while FromText and QtFilter expect UTF-8. DroppedPaths goes through ToPath, so its results suit
 * the cores as they are.
 */
#include "apps/qtcommon/desktop.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>

namespace qel::qtui {

QStringList QtDesktop::OpenFileNames(QWidget* parent, const QString& title, const QString& folder,
                                     const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

QString QtDesktop::OpenFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QString QtDesktop::SaveFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, start, filter);
}

QString QtDesktop::ExistingFolder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start);
}

bool QtDesktop::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

QString QtFilter(std::string_view pairs) {
  QStringList parts = QString::fromUtf8(pairs.data(), static_cast<qsizetype>(pairs.size())).split('|');
  QStringList filters;
  // "A|*.a;*.b||" splits into "A", "*.a;*.b", "" and "": the first pair becomes "A (*.a *.b)" and
  // the empty description ends the loop. A last description with no part after it is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;  // "||" ends the list
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    filters << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return filters.join(";;");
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
  // Only the pair is replaced; a lone "\r" or "\n" stays.
  shown.replace("\r\n", "\n");
  return shown;
}

}  // namespace qel::qtui
