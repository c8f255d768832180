// The desktop behind the window programs: the file and folder choosers and the opening of
// files, folders and pages with the programs the desktop associates with them. The
// programs use QtDesktop; tests hand in their own so nothing waits for a person or
// starts another program.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <string>
#include <string_view>
#include <vector>

class QFileDialog;
class QMimeData;
class QWidget;

namespace qel::qtui {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Empty results mean cancelled. `filter` is a QtFilter list; the dialog starts on its
  // filter number `initialFilter` (from 0).
  virtual QStringList OpenFileNames(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                                    int initialFilter = 0) = 0;
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) = 0;
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) = 0;
  virtual QString ExistingFolder(QWidget* parent, const QString& title, const QString& start) = 0;
  // False when the desktop has nothing to open it with.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// Qt's file dialogs and QDesktopServices.
class QtDesktop : public Desktop {
 public:
  QStringList OpenFileNames(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                            int initialFilter = 0) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
  QString ExistingFolder(QWidget* parent, const QString& title, const QString& start) override;
  bool OpenUrl(const QUrl& url) override;
};

// "Text|*.a;*.b|All|*.*|" (pairs of description and patterns) as a Qt name filter list:
// "Text (*.a *.b);;All (*)". The description is the label the user sees, kept as written;
// the patterns come last in parentheses, where the file dialog takes them from, and are
// hidden from the label (PrepareFileDialog), so a label that names its patterns does not
// show them twice. "*.*" means every file: on POSIX that is "*", since names need no dot.
QString QtFilter(std::string_view pairs);
// The filters of a file dialog: labels as written, patterns hidden, filter number
// `initialFilter` selected.
void PrepareFileDialog(QFileDialog& dialog, const QString& filter, int initialFilter);

// File names cross between the cores (bytes as the system gives them) and Qt.
QString FromPath(const std::string& path);
std::string ToPath(const QString& path);
// The local files of a drop, as paths for the cores (other URLs are left out).
std::vector<std::string> DroppedPaths(const QMimeData* mime);
// Texts of the cores (UTF-8; "\r\n" line ends) as shown in a window.
QString FromText(std::string_view text);

}  // namespace qel::qtui
