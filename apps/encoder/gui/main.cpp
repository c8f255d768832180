// VokEncoder: the encoder's window program. One instance at a time; a command line that
// names files starts the job at once and ends the program when it is done.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/encoder/encoder_files.h"
#include "apps/encoder/gui/encoder_dialogs.h"
#include "apps/encoder/gui/encoder_window.h"
#include "apps/encoder/gui/loop_audition.h"
#include "apps/encoder/real_engine.h"
#include "apps/player/gui/instance_channel.h"
#include "apps/qtcommon/window_tools.h"
#include "platform/folder.h"
#include "platform/sound.h"
#include "platform/version.h"

using namespace qel::encoder;

namespace {

constexpr const char* kMutexName = "QEL_VOK_ENCODER";
// What --help prints; answered, like --version, without a display.
constexpr const char* kUsage =
    "Usage: VokEncoder [FILE...] [-lps=N] [-lpe=N] [-lpa] [-lpauto] [-key=TEXT] [-vem] [-bap=FILE] [-odir=DIR]\n"
    "  or:  VokEncoder --add FILE...\n"
    "Encodes WAV and AIFF files to VOK (4-bit ADPCM) or VEM (mono speech) streams in a window:\n"
    "a target list, loop settings, keycode, projects and bit-allocation pattern files.\n"
    "Without files the window opens. Files named on the command line are encoded at once and\n"
    "the program then ends (status 0 when every file was encoded, else 1). Options match by\n"
    "prefix and take their value directly or after '='.\n"
    "  -lps=N          loop start sample of the last file named and every later one\n"
    "  -lpe=N          loop end sample (end exclusive)\n"
    "  -lpa            loop the whole file\n"
    "  -lpauto         take the loop from the markers of the last file named\n"
    "  -key=TEXT       scramble with this keycode (3 to 255 characters)\n"
    "  -vem            encode VEM (mono files only) instead of VOK\n"
    "  -bap=FILE       VEM bit allocation pattern file\n"
    "  -odir=DIR       output folder (only as the last argument)\n"
    "  --add FILE...   open the window with the files added as if dropped on it, and\n"
    "                  encode nothing; a running encoder's window takes them instead\n"
    "  --screenshots DIR  draw the window and each dialog into DIR as PNG files and exit\n"
    "  --version       the version, and exit\n"
    "  --help          this text\n";
constexpr const char* kAlreadyRunning = "An encoder is already running; the files were not encoded.";
constexpr const char* kNotHandedOver =
    "An encoder is running but did not take the files; they were not added.\nAdd them in its window.";
// The system's default sound output, opened only when the loop dialog first plays, and
// released after the window (and the playback on it) is gone.
class SoundOutput {
 public:
  SoundOutput() = default;
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;
  ~SoundOutput() {
    if (device_ != nullptr) qel::PlatSoundRelease(device_);
  }
  std::unique_ptr<gui::LoopAudition> MakeAudition() {
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kDefault;
    if (device_ == nullptr && qel::PlatSoundCreate(&config, &device_) != qel::kPlatSoundOk) {
      device_ = nullptr;
      return nullptr;
    }
    return std::make_unique<gui::LoopAudition>(device_, 0);
  }

 private:
  qel::PlatSoundDevice* device_ = nullptr;
};

// How long a later start waits for the running window to take its files.
constexpr int kHandOverWaitMs = 10000;
// "Open with" from a file manager: the files join the window's list as if dropped on it,
// and nothing is encoded until the user says so.
constexpr const char* kAddOption = "--add";

}  // namespace

int main(int argc, char** argv) {
  if (qel::AsksVersion(argc, argv)) return qel::PrintVersion("VokEncoder");
  if (qel::AsksHelp(argc, argv)) return qel::PrintHelp(kUsage);
  // Our own option comes out; everything else is the encoder's command line.
  std::string screenshots;
  std::vector<std::string> tokens = qel::qtui::TakeScreenshotsOption(argc, argv, &screenshots);
  const bool addOnly = std::erase(tokens, kAddOption) > 0;

  qel::PlatInstanceLock lock;
  if (!qel::qtui::TakeInstanceLock(lock, kMutexName)) {
    // Without files a second start ends at once; files given to it must not vanish unsaid.
    if (tokens.empty()) return 0;
    if (addOnly) {
      // The running window adds them, as the player's does with files opened from the desktop.
      QCoreApplication handOver(argc, argv);
      QStringList paths;
      for (const std::string& token : tokens) paths << qel::qtui::FromPath(qel::PlatAbsolutePath(token));
      if (vokplayer::gui::SendToFirstInstance(vokplayer::gui::InstanceSocketPath(lock.path()), paths,
                                              kHandOverWaitMs)) {
        return 0;
      }
    }
    const char* text = addOnly ? kNotHandedOver : kAlreadyRunning;
    std::fprintf(stderr, "VokEncoder: %s\n", text);
    if (qel::PlatDisplayAvailable()) {
      QApplication app(argc, argv);
      qel::qtui::Message(nullptr, gui::kProgramName, text, QMessageBox::Warning);
    }
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(gui::kProgramName);
  QApplication::setApplicationVersion(QEL_VERSION);
  qel::qtui::SetProgramIdentity("VokEncoder", "qelaudio-vokencoder");
  RealEngine engine([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  qel::qtui::QtDesktop desktop;
  SoundOutput sound;
  gui::EncoderWindow window(engine, desktop);
  window.SetAuditionMaker([&sound] { return sound.MakeAudition(); });
  window.SetHelpPath(qel::qtui::HelpPagePath());
  window.LoadSettings(SettingsFilePath());

  if (!screenshots.empty()) {
    // The main window with the named files in its list, then each dialog.
    // The output folder a window started by itself shows, not the folder it was run from.
    window.App().SetOutputDirectory(qel::qtui::ToPath(QDir::homePath()) + "/");
    for (const std::string& token : tokens) window.App().OfferTarget(token);
    if (!window.App().Targets().Empty()) window.App().Targets().Rows().front().loop = "1000-20000";
    window.Refresh();
    window.resize(window.sizeHint().expandedTo(QSize(900, 540)));
    qel::qtui::TakeScreenshots(QString::fromLocal8Bit(screenshots.c_str()), gui::ScreenshotList(window, engine));
    return QApplication::exec();
  }

  if (addOnly || tokens.empty()) {
    // Only a window that stays open takes the files of later starts.
    if (!lock.path().empty()) gui::ListenForLaterStarts(window, lock.path());
  }
  if (addOnly) {
    window.App().SetOutputDirectory(qel::qtui::ToPath(QDir::homePath()) + "/");
    window.show();
    if (QScreen* screen = window.screen()) window.move(screen->availableGeometry().center() - window.rect().center());
    if (!tokens.empty()) window.DropPaths(tokens);
    return QApplication::exec();
  }

  const CommandLineResult parsed = window.ParseCommandLine(tokens, qel::PlatCurrentFolder());
  if (!parsed.usageErrors.empty()) {
    for (const std::string& problem : parsed.usageErrors) std::fprintf(stderr, "VokEncoder: %s\n", problem.c_str());
    return 2;
  }
  if (!parsed.namedAnything) {
    // A window started by itself writes into the user's home folder until told otherwise;
    // one started with files writes beside where it was started.
    window.App().SetOutputDirectory(qel::qtui::ToPath(QDir::homePath()) + "/");
    window.Refresh();
    window.show();
    if (QScreen* screen = window.screen()) window.move(screen->availableGeometry().center() - window.rect().center());
    return QApplication::exec();
  }
  // Started with files: the job runs at once; the window is shown unless hidden.
  if (!window.App().Hidden()) window.show();
  int status = 0;
  QTimer::singleShot(0, &window, [&] {
    const auto report = window.Encode();
    status = report && report->AllEncoded() && parsed.notTargets.empty() && parsed.patternFailures == 0 ? 0 : 1;
    window.close();
    QApplication::exit(status);
  });
  QApplication::exec();
  return status;
}
