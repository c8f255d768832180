// VunMaker: the maker's window program. Files named on the command line are added as
// tracks, as if chosen with Add.
#include <QApplication>
#include <QtGlobal>
#include <string>
#include <vector>

#include "apps/maker/gui/maker_dialogs.h"
#include "apps/maker/gui/maker_window.h"
#include "apps/qtcommon/window_tools.h"
#include "platform/version.h"
#include "runtime/qelerr.h"

namespace {

// What --help prints; answered, like --version, without a display.
constexpr const char* kUsage =
    "Usage: VunMaker [TRACK...]\n"
    "Interleaves WAV and AIFF tracks of equal length and rate into one VUN file in a window:\n"
    "up to 32 track rows, the phrase table of the first track (cut at its markers), the\n"
    "output file and Encode. Files named are added as tracks, as if chosen with Add.\n"
    "  --screenshots DIR [TRACK...]\n"
    "                  draw the window and each dialog into DIR as PNG files and exit\n"
    "  --version       the version, and exit\n"
    "  --help          this text\n";

// The libraries' own texts never reach the window; they go to the log.
void OnLibraryMessage(void*, const char* text) { qWarning("%s", text); }

}  // namespace

int main(int argc, char** argv) {
  if (qel::AsksVersion(argc, argv)) return qel::PrintVersion("VunMaker");
  if (qel::AsksHelp(argc, argv)) return qel::PrintHelp(kUsage);
  // "--screenshots DIR [FILE...]": the windows drawn into DIR, the files in the list.
  std::string screenshots;
  const std::vector<std::string> files = qel::qtui::TakeScreenshotsOption(argc, argv, &screenshots);
  QApplication app(argc, argv);
  QApplication::setApplicationName(qel::maker::gui::kProgramName);
  QApplication::setApplicationVersion(QEL_VERSION);
  qel::qtui::SetProgramIdentity("VunMaker", "qelaudio-vunmaker");
  QELERR_SetCallback(&OnLibraryMessage, nullptr);
  qel::qtui::QtDesktop desktop;
  qel::maker::gui::MakerWindow window(desktop);
  window.AddPaths(files);
  if (!screenshots.empty()) {
    qel::qtui::TakeScreenshots(QString::fromLocal8Bit(screenshots.c_str()), qel::maker::gui::ScreenshotList(window));
    return QApplication::exec();
  }
  window.show();
  const int status = QApplication::exec();
  QELERR_SetCallback(nullptr, nullptr);
  return status;
}
