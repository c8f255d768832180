// KobLink: the linker's window program. One instance at a time; a second start ends at once.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstring>
#include <string>
#include <vector>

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
  // "--screenshots DIR [FILE...]": the windows drawn into DIR, the files in the list.
  std::string screenshots;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
      screenshots = argv[++i];
    } else {
      files.emplace_back(argv[i]);
    }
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
  if (!screenshots.empty()) {
    window.AddPaths(files);
    qel::qtui::TakeScreenshots(QString::fromLocal8Bit(screenshots.c_str()), koblink::gui::ScreenshotList(window));
    return QApplication::exec();
  }
  window.show();
  return QApplication::exec();
}
