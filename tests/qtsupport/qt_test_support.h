// Shared pieces of the window tests: a desktop that answers from scripts (no dialog waits
// for a person, nothing else is started), an answerer for the modal dialogs that the
// programs open, files, and running the command-line tools for comparison.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>

#include "apps/qtcommon/desktop.h"
#include "apps/qtcommon/window_tools.h"

namespace qeltest {

class StubDesktop : public qel::qtui::Desktop {
 public:
  std::deque<QStringList> openFiles;  // answers of the multi-file dialog, in turn
  std::deque<QString> openFile;
  std::deque<QString> saveFile;
  std::deque<QString> folders;
  QStringList opened;                 // every URL given to the desktop
  QStringList titles;                 // titles of the dialogs asked for
  QStringList starts;                 // where they started
  QStringList filters;                // the filter lists they were given
  QList<int> initialFilters;          // and the filter each open dialog started on

  QStringList OpenFileNames(QWidget*, const QString& title, const QString& folder, const QString& filter,
                            int initialFilter) override {
    titles << title;
    starts << folder;
    filters << filter;
    initialFilters << initialFilter;
    return Pop(openFiles, QStringList());
  }
  QString OpenFileName(QWidget*, const QString& title, const QString& start, const QString& filter) override {
    titles << title;
    starts << start;
    filters << filter;
    return Pop(openFile, QString());
  }
  QString SaveFileName(QWidget*, const QString& title, const QString& start, const QString& filter) override {
    titles << title;
    starts << start;
    filters << filter;
    return Pop(saveFile, QString());
  }
  QString ExistingFolder(QWidget*, const QString& title, const QString& start) override {
    titles << title;
    starts << start;
    return Pop(folders, QString());
  }
  bool OpenUrl(const QUrl& url) override {
    opened << url.toString();
    return true;
  }

 private:
  template <typename T>
  static T Pop(std::deque<T>& queue, T none) {
    if (queue.empty()) return none;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// Answers whatever modal dialog is on top, as a user would, while a test's action runs.
// The handler returns true when it dealt with the dialog. Message boxes that no handler
// takes are recorded and closed with their default button.
class ModalAnswerer {
 public:
  using Handler = std::function<bool(QWidget* modal)>;
  explicit ModalAnswerer(Handler handler = {}) : handler_(std::move(handler)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  QStringList messages;  // texts of the message boxes seen

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == last_) return;
    if (handler_ && handler_(modal)) {
      last_ = modal;
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      last_ = modal;
      messages << box->text();
      QAbstractButton* button = box->defaultButton();
      if (button == nullptr) button = box->buttons().value(0);
      button->click();
    }
  }

  Handler handler_;
  QTimer timer_;
  QPointer<QWidget> last_;  // null again once that dialog is gone
};

// The offscreen platform cannot pass size hints on or raise windows; its note on each is
// noise in a test's log.
inline void QuietOffscreenNotes() {
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains("This plugin does not support")) return;
    qt_message_output(type, context, text);
  });
}

// Shows each window of a program's screenshot tour and checks that none of its visible
// widgets is drawn smaller than it needs; `main` (the program's window) is kept, the others
// are deleted. The names of the windows with cramped widgets, with those widgets.
inline QStringList CrampedInTour(const qel::qtui::ShotList& shots, QWidget* main) {
  QStringList cramped;
  for (const auto& [name, make] : shots) {
    QWidget* shown = make();
    shown->show();
    if (!QTest::qWaitForWindowExposed(shown)) cramped << name + ": never shown";
    for (const QString& line : qel::qtui::CrampedWidgets(shown)) cramped << name + ": " + line;
    if (shown != main) delete shown;
  }
  return cramped;
}

// The same tour on the smallest screen the programs must fit: each window made as small as
// that screen (or left smaller), then checked for cramped widgets, for a minimum size that
// does not fit, and for a dialog too narrow for its title.
inline QStringList SmallScreenBreaks(const qel::qtui::ShotList& shots, QWidget* main) {
  QStringList breaks;
  const QSize screen(qel::qtui::kSmallScreenWidth, qel::qtui::kSmallScreenHeight);
  for (const auto& [name, make] : shots) {
    QWidget* shown = make();
    shown->show();
    if (!QTest::qWaitForWindowExposed(shown)) breaks << name + ": never shown";
    shown->resize(shown->size().boundedTo(screen));
    QCoreApplication::processEvents();
    if (shown->width() > screen.width() || shown->height() > screen.height()) {
      breaks
          << QString("%1: %2x%3 after a resize to the small screen").arg(name).arg(shown->width()).arg(shown->height());
    }
    for (const QString& line : qel::qtui::CrampedWidgets(shown)) breaks << name + ": " + line;
    for (const QString& line : qel::qtui::SizeRuleBreaks(shown)) breaks << name + ": " + line;
    if (shown != main) delete shown;
  }
  return breaks;
}

// Texts that only a library writes (its coded lines: "failed[3].", "ret = 0"); a message
// box of the programs never shows one.
inline QStringList CodedTexts(const QStringList& messages) {
  static const QRegularExpression coded(R"(\[[0-9]+\]|ret =)");
  QStringList found;
  for (const QString& text : messages) {
    if (text.contains(coded)) found << text;
  }
  return found;
}

inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Runs a command-line tool to its end; its exit status (-1 when it did not end normally).
inline int RunTool(const QString& program, const QStringList& args, const QString& folder, QString* output = nullptr) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return -1;
  if (output != nullptr) *output = QString::fromLocal8Bit(process.readAll());
  return process.exitCode();
}

}  // namespace qeltest
