/*
 * Turns the command line into options and supplies the small steps that a start of the program
 * needs around its window. Parsing only records what was asked, or the first usage error; acting
 * on it is left to the caller. The other functions sum up timer gaps, choose the renderer's
 * speaker mode, make file names absolute and connect a listener to the window, so that files from
 * a later start end up in TakeHandedFiles.
 */
#include "apps/player/gui/player_program.h"

#include <algorithm>
#include <cstdio>

#include "apps/player/gui/instance_channel.h"
#include "apps/player/gui/player_window.h"
#include "apps/player/real_engine.h"
#include "platform/folder.h"

namespace vokplayer::gui {

const char* UsageText() {
  return "Usage: VokPlayer [--device default|null|NAME|INDEX] [--render FILE.wav] [FILE...]\n"
         "Plays VOK, MEZ, VEM, WAV, AIFF and VUN files, KOB archive slots and VYR entries.\n"
         "Files named are added to the list and the first is played. While a player runs,\n"
         "starting another hands it the files and brings its window to the front.\n"
         "  --device null   play through a device that makes no sound\n"
         "  --device NAME   play on this sound output (a name or index --list-devices shows)\n"
         "  --list-devices  list the sound outputs and exit\n"
         "  --render FILE   write what would be heard to FILE instead of playing it; the\n"
         "                  files play one after another and the window closes after them\n"
         "  --play-through  play the files one after another (Continuous) and close the\n"
         "                  window after the last\n"
         "  --tick-report   at the end, print how regularly the window's 2 ms timer ran\n"
         "  --version       the version, and exit\n"
         "  --help          this text\n";
}

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--list-devices") {
      options.listDevices = true;
    } else if (arg == "--play-through") {
      options.playThrough = true;
    } else if (arg == "--tick-report") {
      options.tickReport = true;
    } else if (arg == "--device" || arg == "--render" || arg == "--screenshots") {
      // A missing value ends the parsing at once; the options read up to then stay in the result
      // beside the error text. A value is taken whatever it looks like: "--device --render" sets
      // the device to "--render".
      if (!hasValue) {
        options.error = arg + " needs a value";
        return options;
      }
      // Moving i on keeps the value from being read again as an option or a file. arg still names
      // the option, as it refers to the earlier element.
      const std::string& value = args[++i];
      if (arg == "--device") {
        options.device = value;  // checked against the system's outputs when they open
      } else if (arg == "--render") {
        options.render = value;
      } else {
        options.screenshots = value;
      }
    } else {
      options.files.push_back(arg);
    }
  }
  return options;
}

void TickStats::Add(int64_t gapNs) {
  ++ticks;
  totalNs += gapNs;
  largestGapNs = std::max(largestGapNs, gapNs);
}

std::string TickStats::Report() const {
  // Without ticks the mean is 0 instead of a division by zero. Three ticks with 6,600,000 ns in
  // total give 2.20 ms.
  const double meanMs = ticks > 0 ? static_cast<double>(totalNs) / static_cast<double>(ticks) / 1e6 : 0.0;
  char text[160];
  std::snprintf(text, sizeof text, "timer: %lld expiries, mean gap %.2f ms, largest gap %.2f ms",
                static_cast<long long>(ticks), meanMs, static_cast<double>(largestGapNs) / 1e6);
  return text;
}

void ApplySpeakerMode(bool settingsRead, int32_t stereo, bool render) {
  if (render) {
    RealEngine::SetSpeakerStereo(true);
  } else if (settingsRead) {
    RealEngine::SetSpeakerStereo(stereo == 1);
  }
}

std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const std::string& file : files) paths.push_back(qel::PlatAbsolutePath(file));
  return paths;
}

InstanceListener* ListenForLaterStarts(PlayerWindow& window, const std::string& lockPath) {
  auto* listener = new InstanceListener(&window);
  // The callback holds the window by reference, so the listener must not outlive it.
  listener->onStart = [&window](const QStringList& files) { window.TakeHandedFiles(files); };
  if (!listener->Listen(InstanceSocketPath(lockPath))) {
    // Deleted here, so a caller that gets null has nothing to free.
    delete listener;
    return nullptr;
  }
  return listener;
}

}  // namespace vokplayer::gui
