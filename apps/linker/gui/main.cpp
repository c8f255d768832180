// KobLink: the linker's window program. One instance at a time; a second start ends at once.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstring>
#include <string>

#include "apps/linker/gui/linker_dialogs.h"
#include "apps/linker/gui/linker_window.h"
#include "apps/qtcommon/window_tools.h"

namespace {

constexpr const char* kMutexName = "KOBLINK";

std::string HelpPagePath() {
  const QString installed = QCoreApplication::applicationDirPath() + "/../share/doc/qelaudio/user-guide.html";
  if (QFileInfo::exists(installed)) return qel::qtui::ToPath(QDir::cleanPath(installed));
  return QEL_DOCS_DIR "/user-guide.html";
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = argv[i + 1];
  }
  qel::PlatInstanceLock lock;
  if (!qel::qtui::TakeInstanceLock(lock, kMutexName)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(koblink::gui::kProgramName);
  QApplication::setApplicationVersion(QEL_VERSION);
  qel::qtui::QtDesktop desktop;
  koblink::gui::LinkerWindow window(desktop);
  window.SetHelpPath(HelpPagePath());
  window.LoadSettings(koblink::SettingsPath());
  window.show();
  if (!screenshot.empty()) {
    QTimer::singleShot(300, &window, [&] {
      QApplication::exit(qel::qtui::SaveScreenshot(&window, QString::fromLocal8Bit(screenshot.c_str())) ? 0 : 1);
    });
  }
  return QApplication::exec();
}
