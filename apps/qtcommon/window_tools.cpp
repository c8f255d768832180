#include "apps/qtcommon/window_tools.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <utility>

#include "apps/qtcommon/desktop.h"

namespace qel::qtui {

QLayout* QuestionBody(QWidget* dialog, const QString& question, QLabel* detail) {
  auto* icon = new QLabel;
  QStyle* style = dialog->style();
  const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
  icon->setPixmap(style->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, dialog).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* texts = new QVBoxLayout;
  texts->addWidget(new QLabel(question));
  texts->addWidget(detail);
  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  body->addWidget(icon);
  body->addLayout(texts, 1);
  return body;
}

void Message(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

bool TakeInstanceLock(PlatInstanceLock& lock, const char* mutexName) {
  switch (lock.Acquire(mutexName)) {
    case PlatInstanceLock::Result::kAcquired:
      return true;
    case PlatInstanceLock::Result::kHeldElsewhere:
      return false;
    case PlatInstanceLock::Result::kUnavailable:
      std::fprintf(stderr, "warning: no private runtime folder for the lock %s; running without the one-instance rule\n",
                   mutexName);
      return true;
  }
  return true;
}

void SetProgramIdentity(const QString& desktopName, const QString& iconName) {
  QGuiApplication::setDesktopFileName(desktopName);
  QApplication::setWindowIcon(ProgramIcon(iconName));
}

QIcon ProgramIcon(const QString& iconName) {
  QIcon own;
  for (const char* size : {"64", "128"}) own.addFile(QString(":/qelaudio/icons/%1/%2.png").arg(size, iconName));
  return QIcon::fromTheme(iconName, own);
}

QIcon ThemeIcon(const QString& themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

std::string HelpPagePath() {
  const QString installed = QCoreApplication::applicationDirPath() + "/../share/doc/qelaudio/user-guide.html";
  if (QFileInfo::exists(installed)) return ToPath(QDir::cleanPath(installed));
  return QEL_DOCS_DIR "/user-guide.html";
}

std::vector<std::string> TakeScreenshotsOption(int argc, char** argv, std::string* folder) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
      *folder = argv[++i];
    } else {
      rest.emplace_back(argv[i]);
    }
  }
  return rest;
}

bool SaveScreenshot(QWidget* widget, const QString& path) { return widget->grab().save(path, "PNG"); }

}  // namespace qel::qtui

namespace qel::qtui {

QStringList CrampedWidgets(QWidget* top) {
  QStringList cramped;
  const auto children = top->findChildren<QWidget*>();
  for (QWidget* widget : children) {
    if (!widget->isVisible() || widget->isWindow()) continue;
    // Headers, scroll bars and viewports, and the edits inside spin and combo boxes, are
    // placed by the widget that owns them, not by a layout.
    QWidget* owner = widget->parentWidget();
    if (qobject_cast<QAbstractScrollArea*>(owner) != nullptr || qobject_cast<QAbstractSpinBox*>(owner) != nullptr ||
        qobject_cast<QComboBox*>(owner) != nullptr) {
      continue;
    }
    const QSize hint = widget->minimumSizeHint();
    if (!hint.isValid()) continue;
    const QSize size = widget->size();
    if (size.width() < hint.width() || size.height() < hint.height()) {
      cramped << QString("%1 (%2): %3x%4 < %5x%6")
                     .arg(widget->objectName(), widget->metaObject()->className())
                     .arg(size.width())
                     .arg(size.height())
                     .arg(hint.width())
                     .arg(hint.height());
    }
  }
  return cramped;
}

namespace {

// Walks the list one window at a time; lives as a child of the application.
class ShotTour : public QObject {
 public:
  ShotTour(QString folder, ShotList shots) : QObject(QCoreApplication::instance()), folder_(std::move(folder)), shots_(std::move(shots)) {}

  void Step(size_t index) {
    if (index == shots_.size()) {
      QApplication::exit(ok_ ? 0 : 1);
      return;
    }
    QWidget* window = shots_[index].second();
    window->show();
    QTimer::singleShot(400, this, [this, index, window] {
      const QString& name = shots_[index].first;
      if (!SaveScreenshot(window, folder_ + "/" + name + ".png")) ok_ = false;
      for (const QString& line : CrampedWidgets(window)) {
        std::fprintf(stderr, "%s: cramped: %s\n", qPrintable(name), qPrintable(line));
        ok_ = false;
      }
      window->hide();
      QTimer::singleShot(0, this, [this, index] { Step(index + 1); });
    });
  }

 private:
  QString folder_;
  ShotList shots_;
  bool ok_ = true;
};

}  // namespace

void TakeScreenshots(const QString& folder, ShotList shots) {
  QDir().mkpath(folder);
  auto* tour = new ShotTour(folder, std::move(shots));
  QTimer::singleShot(0, tour, [tour] { tour->Step(0); });
}

}  // namespace qel::qtui
