// KobLink: the linker's window program. One instance at a time; a second start ends at once.
#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "apps/linker/gui/linker_dialogs.h"
#include "apps/linker/gui/linker_window.h"
#include "apps/qtcommon/window_tools.h"
#include "platform/version.h"

namespace {

constexpr const char* kMutexName = "KOBLINK";
// What --help prints; answered, like --version, without a display.
constexpr const char* kUsage =
    "Usage: KobLink\n"
    "Links up to 65535 numbered files into one KOB archive in a window, with a C header of\n"
    "file identifiers and a one-line log: numbered slots, cut and paste, options and the\n"
    "creation dialog. One window runs at a time; a second start ends at once.\n"
    "  --screenshots DIR [FILE...]\n"
    "                  draw the window (the files in its slots) and each dialog into DIR\n"
    "                  as PNG files and exit\n"
    "  --version       the version, and exit\n"
    "  --help          this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (qel::AsksVersion(argc, argv)) return qel::PrintVersion("KobLink");
  if (qel::AsksHelp(argc, argv)) return qel::PrintHelp(kUsage);
  // "--screenshots DIR [FILE...]": the windows drawn into DIR, the files in the list.
  std::string screenshots;
  const std::vector<std::string> files = qel::qtui::TakeScreenshotsOption(argc, argv, &screenshots);
  qel::PlatInstanceLock lock;
  if (!qel::qtui::TakeInstanceLock(lock, kMutexName)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(koblink::gui::kProgramName);
  QApplication::setApplicationVersion(QEL_VERSION);
  qel::qtui::SetProgramIdentity("KobLink", "qelaudio-koblink");
  qel::qtui::QtDesktop desktop;
  koblink::gui::LinkerWindow window(desktop);
  window.SetHelpPath(qel::qtui::HelpPagePath());
  window.LoadSettings(koblink::SettingsPath());
  if (!screenshots.empty()) {
    window.AddPaths(files);
    qel::qtui::TakeScreenshots(QString::fromLocal8Bit(screenshots.c_str()), koblink::gui::ScreenshotList(window));
    return QApplication::exec();
  }
  window.show();
  return QApplication::exec();
}
