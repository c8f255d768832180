// VokPlayer: the player's window program. One instance at a time: a later start hands its
// files to the running one, which brings its window to the front and plays them.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/player/gui/instance_channel.h"
#include "apps/player/gui/player_program.h"
#include "apps/player/gui/player_window.h"
#include "apps/player/list_render.h"
#include "apps/player/player_ini.h"
#include "apps/player/real_engine.h"
#include "apps/player/sound_outputs.h"
#include "apps/qtcommon/window_tools.h"
#include "platform/sound.h"
#include "platform/version.h"
#include "sound/zebro.h"

using namespace vokplayer;
using namespace vokplayer::gui;

namespace {

constexpr int kUsageStatus = 2;

// A later start: the files go to the running player, which answers once it has them.
int HandOver(const std::string& lockPath, const std::vector<std::string>& files, int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList paths;
  for (const std::string& path : AbsolutePaths(files)) paths << qel::qtui::FromPath(path);
  if (SendToFirstInstance(InstanceSocketPath(lockPath), paths, kHandOverWaitMs)) return 0;
  if (files.empty()) return 0;  // nothing to hand over: the running player stays as it is
  std::fprintf(stderr, "VokPlayer: a player is running but did not take the files; they were not added\n");
  return 1;
}

qel::PlatSoundDevice* CreateDevice(const OutputChoice& output) {
  qel::PlatSoundDeviceConfig config;
  config.backend = output.null ? qel::PlatSoundBackend::kNull : qel::PlatSoundBackend::kDefault;
  config.output = output.output;
  qel::PlatSoundDevice* device = nullptr;
  const int32_t created = qel::PlatSoundCreate(&config, &device);
  if (created != qel::kPlatSoundOk) {
    std::fprintf(stderr, "VokPlayer: no sound device (%s); --device null or --render work without one\n",
                 qel::PlatSoundErrorText(created));
    return nullptr;
  }
  return device;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const ProgramOptions options = ParseProgramOptions(args);
  // Neither asks for a window or a display.
  if (options.version) return qel::PrintVersion("VokPlayer");
  if (options.listDevices) {
    std::string text, error;
    const bool listed = ListOutputs(&text, &error);
    std::fputs(text.c_str(), stdout);
    if (!listed) std::fprintf(stderr, "VokPlayer: %s\n", error.c_str());
    return listed ? 0 : 1;
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!options.error.empty() || (!options.render.empty() && options.files.empty())) {
    const std::string error = options.error.empty() ? "--render needs files to play" : options.error;
    std::fprintf(stderr, "VokPlayer: %s\n%s", error.c_str(), UsageText());
    return kUsageStatus;
  }

  // An output that is not there is said at once, without a window.
  OutputChoice output;
  if (std::string error; options.render.empty() && !ResolveOutput(options.device, &output, &error)) {
    std::fprintf(stderr, "VokPlayer: %s\n", error.c_str());
    return 1;
  }

  // A render or a screenshot tour is a job of its own, not the user's player.
  const bool ownJob = !options.render.empty() || !options.screenshots.empty();
  qel::PlatInstanceLock lock;
  if (!ownJob && !qel::qtui::TakeInstanceLock(lock, kMutexName)) return HandOver(lock.path(), options.files, argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(kProgramName);
  QApplication::setApplicationVersion(QEL_VERSION);
  qel::qtui::SetProgramIdentity("VokPlayer", "qelaudio-vokplayer");

  // A render plays the list through the players' one render: the same bytes as the
  // terminal player's for the same files, every file that could not be played named.
  const bool rendering = !options.render.empty();
  const auto toStderr = [](const std::string& line) { std::fprintf(stderr, "VokPlayer: %s\n", line.c_str()); };
  ListRender render(AbsolutePaths(options.files), RenderSettings{}, toStderr);
  if (rendering && !render.Prepare(options.render)) return 1;
  qel::PlatSoundDevice* device = rendering ? render.device() : CreateDevice(output);
  if (device == nullptr) {
    qel::qtui::Message(nullptr, kProgramName, kNoDeviceText, QMessageBox::Warning);
    return 1;
  }

  int status = 0;
  vokt_SetGlobalFocus(1);
  // A render advances the device one tick per serve, faster than real time.
  RealEngine::StartLibraries(device, rendering ? 1 : 0);
  {
    RealEngine engine;
    qel::qtui::QtDesktop desktop;
    if (!engine.Create()) {
      std::fprintf(stderr, "VokPlayer: out of memory for the playback work areas\n");
      status = 1;
    } else {
      PlayerWindow window(engine, desktop);
      const bool settingsRead = !ownJob && window.LoadSettings(SettingsPath());
      ApplySpeakerMode(settingsRead, window.stereo(), !options.render.empty());
      if (!ownJob && !lock.path().empty()) ListenForLaterStarts(window, lock.path());
      if (rendering) {
        render.Begin(window.Core(), engine);
        window.ShowList();
        window.tickCore = [&render, &window] {
          if (!render.Step()) window.reject();
        };
      } else {
        window.AddCommandLine(AbsolutePaths(options.files));
      }
      window.StartTimer();
      if (!options.screenshots.empty()) {
        qel::qtui::TakeScreenshots(QString::fromLocal8Bit(options.screenshots.c_str()), ScreenshotList(window));
        status = QApplication::exec();
      } else {
        if (options.playThrough && !rendering) {
          window.Core().SetContinuous(true);
          window.onListPlayed = [&window] { window.reject(); };
        }
        TickStats ticks;
        if (options.tickReport) window.onTick = [&ticks](int64_t gap) { ticks.Add(gap); };
        // Unattended runs name each file that did not play and end with status 1; a message
        // goes to standard error rather than into a box that waits for a person.
        if (options.playThrough && !rendering) {
          window.Core().onMessage = toStderr;
          window.onPlayed = [&status](const std::string& path, PlayOutcome outcome) {
            if (outcome == PlayOutcome::kStarted) return;
            std::fprintf(stderr, "VokPlayer: %s: %s\n", path.c_str(), FailureText(outcome).c_str());
            status = 1;
          };
        }
        window.exec();
        if (options.tickReport) std::fprintf(stderr, "VokPlayer: %s\n", ticks.Report().c_str());
      }
      window.StopTimer();
      engine.Stop();
    }
  }
  RealEngine::FinishLibraries();
  if (rendering) {
    if (status == 0 && !render.done()) {
      // Closed before the list had played: what was rendered is not the list.
      std::fprintf(stderr, "VokPlayer: the window closed before the list had played; %s was not written\n",
                   options.render.c_str());
      render.Finish(true);
      return 1;
    }
    if (status != 0) render.Fail();
    return render.Finish();
  }
  qel::PlatSoundRelease(device);
  return status;
}
