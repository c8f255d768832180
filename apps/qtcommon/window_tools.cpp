#include "apps/qtcommon/window_tools.h"

#include <QPixmap>
#include <QWidget>
#include <cstdio>

namespace qel::qtui {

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

bool SaveScreenshot(QWidget* widget, const QString& path) { return widget->grab().save(path, "PNG"); }

}  // namespace qel::qtui
