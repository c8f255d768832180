/*
 * Builds message boxes that place and widen themselves, looks up icons with fallbacks, handles
 * start-up chores such as the instance lock, and runs an unattended tour that photographs windows
 * and checks their sizes. The title width calculation is shared by the boxes, the dialog helper
 * and the size check, so all three agree on what fits. The tour is driven by timers on the event
 * loop: it shows a window, waits, saves and checks it, hides it, then goes on to the next. A
 * failure is remembered, not fatal, and decides the exit code at the end.
 */
#include "apps/qtcommon/window_tools.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "apps/qtcommon/desktop.h"

namespace qel::qtui {

// The labels and layouts are created without a parent. They get one when the caller puts the
// returned layout into the dialog's own, so a result that is not installed is not owned by the
// dialog.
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

namespace {

// Qt centres a box over its parent's window only while that window is on screen; over a
// window not yet shown it would land in the screen's corner.
class PlacedBox : public QMessageBox {
 public:
  PlacedBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent)
      : QMessageBox(icon, title, text, buttons, parent) {
    // The box sizes itself to its texts each time it lays them out; a row as wide as the
    // title keeps it from ending narrower than that.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      // The spacer goes into a new last row across all columns, with no height, so it only forces
      // width. The base constructor has already set the title that is measured here.
      grid->addItem(new QSpacerItem(TitleMinimumWidth(this), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

 protected:
  // The base handler must run first: the centring below needs the box's final size.
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box to its texts
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QRect over;
    if (owner != nullptr && owner->isVisible()) {
      over = owner->frameGeometry();
    } else {
      QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
      if (screen == nullptr) return;
      over = screen->availableGeometry();
    }
    QRect frame = frameGeometry();
    frame.moveCenter(over.center());
    // move() places the corner of the frame, not of the contents, which is why the frame's
    // rectangle was centred. A frame 300 wide over an area 960 wide starts about 330 from its left
    // edge.
    move(frame.topLeft());
  }
};

}  // namespace

void Message(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
  PlacedBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

// Enter answers Yes through the default button; any result other than Yes counts as no.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text) {
  PlacedBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

int TitleMinimumWidth(const QWidget* window) {
  return QFontMetrics(QApplication::font()).horizontalAdvance(window->windowTitle()) + kTitleRoom;
}

// Only ever raises the minimum: a dialog that already demands more keeps its width. The layout's
// own hint is included because an explicit minimum width overrides it.
void KeepTitleVisible(QWidget* dialog) {
  const int needed = std::max(dialog->minimumSizeHint().width(), TitleMinimumWidth(dialog));
  if (dialog->minimumWidth() < needed) dialog->setMinimumWidth(needed);
}

QStringList SizeRuleBreaks(QWidget* window) {
  QStringList breaks;
  // Takes the larger value for each dimension separately. A minimum of 400x600 is reported
  // although its width fits, because 600 exceeds 540.
  const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
  if (least.width() > kSmallScreenWidth || least.height() > kSmallScreenHeight) {
    breaks << QString("minimum size %1x%2 does not fit %3x%4")
                  .arg(least.width())
                  .arg(least.height())
                  .arg(kSmallScreenWidth)
                  .arg(kSmallScreenHeight);
  }
  if (qobject_cast<QDialog*>(window) != nullptr && least.width() < TitleMinimumWidth(window)) {
    breaks << QString("minimum width %1 < %2 for the title \"%3\"")
                  .arg(least.width())
                  .arg(TitleMinimumWidth(window))
                  .arg(window->windowTitle());
  }
  return breaks;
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
  // Reached only for a value outside the three results; the program then runs, as it does without
  // a lock.
  return true;
}

void SetProgramIdentity(const QString& desktopName, const QString& iconName) {
  QGuiApplication::setDesktopFileName(desktopName);
  QApplication::setWindowIcon(ProgramIcon(iconName));
}

QIcon ProgramIcon(const QString& iconName) {
  QIcon own;
  // Both sizes come from the program's built-in resources, so the fallback needs no installed
  // file.
  for (const char* size : {"64", "128"}) own.addFile(QString(":/qelaudio/icons/%1/%2.png").arg(size, iconName));
  return QIcon::fromTheme(iconName, own);
}

QIcon ThemeIcon(const QString& themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

namespace {

// Scissors with open blades and two round handles, in the window text colour.
QPixmap DrawScissors(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes are laid out on a 32 by 32 grid. At size 16 the scale is 0.5, so the 2.4 pen
  // becomes 1.2 pixels wide.
  painter.scale(size / 32.0, size / 32.0);
  // The colour is read once, at drawing time; a later palette change does not recolour an icon
  // already made.
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  painter.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap));
  // The blades cross, each ending 5 units from the centre of the opposite handle. With a radius of
  // 4.5 the thick strokes meet there, so moving one shape means moving its partner.
  painter.drawLine(QPointF(9, 3), QPointF(20, 21));
  painter.drawLine(QPointF(23, 3), QPointF(12, 21));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(9, 25), 4.5, 4.5);
  painter.drawEllipse(QPointF(23, 25), 4.5, 4.5);
  return pixmap;
}

}  // namespace

QIcon CutIcon() {
  QIcon own;
  for (int size : {16, 32, 64}) own.addPixmap(DrawScissors(size));
  return QIcon::fromTheme("edit-cut", own);
}

std::string HelpPagePath() {
  const QString installed = QCoreApplication::applicationDirPath() + "/../share/doc/qelaudio/user-guide.html";
#ifdef QEL_DOCS_DIR
  if (QFileInfo::exists(installed)) return ToPath(QDir::cleanPath(installed));
  return QEL_DOCS_DIR "/user-guide.html";
#else
  // A build for packages keeps no path of the folder it was built from.
  return ToPath(QDir::cleanPath(installed));
#endif
}

// Drops the program name. For "prog a --screenshots out b" the folder becomes "out" and the result
// is a, b. A last "--screenshots" without a value stays among the arguments, a repeated option
// keeps the last folder, and without the option the folder is left untouched.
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
    // Children count as visible only while their ancestors are shown, so `top` must be on screen
    // before this is called.
    if (!widget->isVisible() || widget->isWindow()) continue;
    // Headers, scroll bars and viewports, and the edits inside spin and combo boxes, are
    // placed by the widget that owns them, not by a layout.
    QWidget* owner = widget->parentWidget();
    if (qobject_cast<QAbstractScrollArea*>(owner) != nullptr || qobject_cast<QAbstractSpinBox*>(owner) != nullptr ||
        qobject_cast<QComboBox*>(owner) != nullptr) {
      continue;
    }
    const QSize hint = widget->minimumSizeHint();
    // An invalid hint means the widget states no minimum, so there is nothing to compare.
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

  // An index equal to the list's size ends the tour, so an empty list exits at once with 0.
  void Step(size_t index) {
    if (index == shots_.size()) {
      QApplication::exit(ok_ ? 0 : 1);
      return;
    }
    QWidget* window = shots_[index].second();
    window->show();
    // The wait lets the event loop lay out and paint the window before it is grabbed and measured.
    QTimer::singleShot(400, this, [this, index, window] {
      const QString& name = shots_[index].first;
      if (!SaveScreenshot(window, folder_ + "/" + name + ".png")) ok_ = false;
      for (const QString& line : CrampedWidgets(window)) {
        std::fprintf(stderr, "%s: cramped: %s\n", qPrintable(name), qPrintable(line));
        ok_ = false;
      }
      for (const QString& line : SizeRuleBreaks(window)) {
        std::fprintf(stderr, "%s: size rule: %s\n", qPrintable(name), qPrintable(line));
        ok_ = false;
      }
      window->hide();
      // Going through the event loop lets this callback return first, so steps do not nest however
      // long the list is.
      QTimer::singleShot(0, this, [this, index] { Step(index + 1); });
    });
  }

 private:
  QString folder_;
  ShotList shots_;
  bool ok_ = true;
};

}  // namespace

// Returns at once; the caller must then run the event loop. Starting by timer also matters for an
// empty list, since exit() has no effect before the loop runs. If the folder cannot be made,
// saving fails and the exit code is 1.
void TakeScreenshots(const QString& folder, ShotList shots) {
  QDir().mkpath(folder);
  auto* tour = new ShotTour(folder, std::move(shots));
  QTimer::singleShot(0, tour, [tour] { tour->Step(0); });
}

}  // namespace qel::qtui
