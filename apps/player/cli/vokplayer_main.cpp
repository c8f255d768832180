// vokplayer: plays VOK, VEM, WAV, AIFF, VUN files, KOB slots and VYR entries in order
// through the sound device, with a status line and single-key controls on a terminal;
// with --render it writes what would be heard to a WAV file instead, faster than real
// time and the same on every run. A thin shell over the player's core.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/player/file_listing.h"
#include "apps/player/list_render.h"
#include "apps/player/player_core.h"
#include "apps/player/real_engine.h"
#include "apps/player/sound_outputs.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/sound.h"
#include "platform/terminal.h"
#include "platform/version.h"
#include "playback/vokt.h"
#include "sound/zebro.h"

namespace {

using namespace vokplayer;

std::atomic<int> g_stopSignal{0};  // lock-free, so a signal handler may set it
void RequestStop(int signal) { g_stopSignal = signal; }

constexpr int kUsageStatus = 2;
constexpr int32_t kMeterWidth = 20;

struct Options {
  std::vector<std::string> files;
  std::string device = "default";
  std::string render;
  double volumeDb = 0;
  std::string transpose = "0";
  std::string key;
  std::string filter = "all";
  bool stereo = false;
  double seconds = 0;
  int32_t repeat = 1;
  int32_t loops = 0;
  int32_t semitones = 0;
  int32_t cents = 0;
  // For entry and phrase, -1 means not given; the option checks refuse negative numbers, so it
  // cannot be typed in.
  int32_t entry = -1;   // KOB and VYR: the entry each file's first request plays
  int32_t phrase = -1;  // VUN: the phrase playing starts at
  bool list = false;
  bool listDevices = false;
};

constexpr const char* kKeysHelp =
    "Keys while playing on a terminal: space pause, n next, p previous, + and - volume by 1 dB,\n"
    "[ and ] transpose by a semitone, q quit. Ctrl-C stops and puts the terminal back.";

// "+2", "-1.50": the transposition as it is given.
std::string TransposeText(int32_t semitones, int32_t cents) {
  // The sign is taken from either part, because 0 semitones carry none: 0 and -50 give "-0.50".
  const bool negative = semitones < 0 || cents < 0;
  std::string text = (negative ? "-" : "+") + std::to_string(std::abs(semitones));
  if (cents != 0) {
    char part[16];
    std::snprintf(part, sizeof part, ".%02d", std::abs(cents));
    text += part;
  }
  return text;
}

// "SEMITONES[.CENTS]": 1.5 is 1 semitone and 50 cents, -2.25 is -2 semitones -25 cents.
bool ParseTranspose(const std::string& text, int32_t* semitones, int32_t* cents) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) ++i;
  int32_t whole = 0, digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    // Testing inside the loop also stops a long run of digits before whole can overflow.
    if (whole > 48) return false;
  }
  int32_t fraction = 0, fractionDigits = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
      // A third cent digit is refused, not rounded.
      if (fractionDigits >= 2) return false;
      fraction = fraction * 10 + (text[i] - '0');
    }
    if (fractionDigits == 1) fraction *= 10;  // ".5" is 50 cents
  }
  // Rejects trailing characters and text without a digit, such as "+" or "."; ".5" and "2." are
  // accepted. The outputs are written only after this test, so a rejected text leaves them
  // unchanged.
  if (i != text.size() || digits + fractionDigits == 0) return false;
  *semitones = negative ? -whole : whole;
  *cents = negative ? -fraction : fraction;
  return true;
}

// The option's IsMember check lets only four words through, so the last return stands for "all".
int32_t FilterFromText(const std::string& text) {
  if (text == "vok") return kFilterVok;
  if (text == "vem") return kFilterVem;
  if (text == "wav") return kFilterWav;
  return kFilterAll;
}

// One play request: a row of the list and what became of it.
struct Request {
  int32_t row;
};

// Plays the listed rows on a live engine by pressing the core's buttons and polling. Run walks the
// requests, PlayOne sees one through, and Tick advances the core, the keys and the status line.
// The callbacks leave their results in members such as outcome_ and notice_, which PlayOne reads
// after each Tick.
class Player {
 public:
  Player(const Options& options, RealEngine& engine) : options_(options), engine_(engine), core_(engine) {
    // The callbacks hold this, so a Player has to stay at the address where it was built.
    core_.onMessage = [this](const std::string& text) { message_ = text; };
    core_.onPlayed = [this](const std::string& path, PlayOutcome outcome) { OnPlayed(path, outcome); };
    engine_.onNotice = [this](const std::string& text) { notice_ = text; };
  }

  PlayerCore& core() { return core_; }

  // Plays every request; the exit status.
  int Run(const std::vector<std::string>& rows, bool keys) {
    keys_ = keys;
    if (options_.phrase >= 0) engine_.SetVunStartPhrase(options_.phrase);
    core_.SetKeycodeText(options_.key.empty() ? kNoKeyText : options_.key);
    // Volume is kept in whole tenths of a dB: -6.5 becomes -65.
    core_.SetVolumeTenths(static_cast<int32_t>(std::lround(options_.volumeDb * 10)));
    core_.SetTranspose(options_.semitones, options_.cents);
    // Each row is entered repeat times, so at / repeat is the file and at % repeat the request
    // within it. Two files with a repeat of 3 give 0 0 0 1 1 1.
    std::vector<int32_t> order;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int32_t n = 0; n < options_.repeat; ++n) order.push_back(static_cast<int32_t>(r));
    }
    const size_t repeat = static_cast<size_t>(options_.repeat);
    for (size_t at = 0; at < order.size() && !Stopped();) {
      // Checked once per file, at its first request, since a skip then passes over all of its
      // requests.
      if (at % repeat == 0) {
        // An entry or phrase the file does not hold: named, and the file is passed over.
        const std::string problem = StartProblem(RowPath(order[at]), options_.entry, options_.phrase);
        if (!problem.empty()) {
          Fail(RowPath(order[at]), problem);
          at += repeat;
          continue;
        }
      }
      if (PlayOne(order[at], at % repeat == 0) < 0) {
        // Back to the first request of the file before this one (or of this one, the first).
        const size_t file = at / repeat;
        // With a repeat of 3, going back from request 7 means file 2, so at becomes 3, the first
        // request of file 1.
        at = (file > 0 ? file - 1 : 0) * repeat;
      } else {
        ++at;
      }
    }
    if (statusShown_) std::fputc('\n', stderr);
    return failures_ > 0 ? 1 : 0;
  }

  bool Stopped() const { return quit_ || g_stopSignal != 0; }

 private:
  const std::string& RowPath(int32_t row) const { return core_.list().rows()[static_cast<size_t>(row)].path; }

  // Plays row `row` once (its first request: `first`); 0 to go on, -1 to go back a file.
  int32_t PlayOne(int32_t row, bool first) {
    const std::string path = RowPath(row);
    if (first && options_.entry >= 0) {
      const ListRow& listed = core_.list().rows()[static_cast<size_t>(row)];
      // Only the first request sets the entry; the later ones leave the choice to the core.
      core_.StartContainerAt(listed.folder + listed.fileName, options_.entry);
    }
    // Cleared before the play is asked for, so that what the callbacks store from here on belongs
    // to this request.
    outcome_ = PlayOutcome::kNone;
    message_.clear();
    notice_.clear();
    fileStart_ = -1;
    back_ = false;
    core_.Select(row);
    core_.PlayButton();
    bool stopRequested = false;
    for (;;) {
      if (Stopped()) {
        core_.StopButton();
        return 0;
      }
      Tick();
      // Until the core reports an outcome and has nothing pending, the loop points may still be
      // those of an earlier play, so nothing below is judged yet.
      if (outcome_ == PlayOutcome::kNone || core_.pending()) continue;
      if (outcome_ != PlayOutcome::kStarted) {
        Fail(path, notice_.empty() ? FailureText(outcome_) : notice_);
        return 0;
      }
      const int32_t state = engine_.State();
      if (state == VOKT_STAT_ERROR) {
        core_.StopButton();
        Fail(path, FailureText(PlayOutcome::kFailed));
        return 0;
      }
      if (loopEnd_ > 0 && !looped_) {
        looped_ = true;
        // With a loop and no limit, playback would run on without end. It is refused only when
        // there are no keys either, since with keys the user can end it with q or n.
        if (options_.loops == 0 && options_.seconds <= 0 && !keys_) {
          core_.StopButton();
          Fail(path, "the file loops for ever: give --loops N or --seconds S");
          return 0;
        }
      }
      // The stop is requested once, and the loop keeps ticking until the engine reports STOP and
      // the core's playing mark is 0, so that the next request starts only after this one has
      // ended.
      if (next_ || back_ || SecondsReached() || LoopsReached()) {
        if (!stopRequested) core_.StopButton();
        stopRequested = true;
      }
      if (state == VOKT_STAT_STOP && core_.playingMark() == 0) break;
    }
    const bool back = back_;
    next_ = back_ = false;
    // The time limit is for the whole run, so reaching it also ends the remaining requests.
    if (SecondsReached()) quit_ = true;
    return back ? -1 : 0;
  }

  void Fail(const std::string& path, const std::string& why) {
    ++failures_;
    // Ends a status line first, so the message gets a line of its own. Clearing statusShown_ makes
    // the next ShowStatus draw again even if its text has not changed.
    if (statusShown_) std::fputc('\n', stderr);
    statusShown_ = false;
    std::fprintf(stderr, "vokplayer: %s: %s\n", path.c_str(), why.c_str());
  }

  void OnPlayed(const std::string& path, PlayOutcome outcome) {
    if (outcome == PlayOutcome::kFailed) return;  // seen in the handle's state
    outcome_ = outcome;
    if (outcome != PlayOutcome::kStarted) return;
    info_ = engine_.Info();
    if (engine_.vunMode()) VunInfo(path, options_.phrase, &info_);
    uint32_t a = 0, b = 0;
    looped_ = false;
    loopStart_ = loopEnd_ = 0;
    // Loop points stay 0 for a VUN file or a sound without a loop; a loopEnd_ of 0 then switches
    // off both the endless loop check and LoopsReached.
    if (!engine_.vunMode() && engine_.LoopPoints(&a, &b)) {
      loopStart_ = a;
      loopEnd_ = b;
    }
    // Set once, at the first start of the run, and not again for later files; 0 means that nothing
    // has started.
    if (wallStart_ == 0) wallStart_ = qel::PlatClockNow();
  }

  bool SecondsReached() const {
    if (options_.seconds <= 0) return false;
    return wallStart_ != 0 && qel::PlatClockNow() - wallStart_ >= static_cast<int64_t>(options_.seconds * 1e9);
  }

  // The end of the Nth loop pass: the intro, then the loop N times.
  bool LoopsReached() const {
    // A negative fileStart_ means that this request has not played a frame yet, so playedNow_ may
    // still be the count of an earlier one.
    if (options_.loops <= 0 || loopEnd_ == 0 || fileStart_ < 0) return false;
    return CurrentFrames() >= LoopsEnd();
  }
  int64_t LoopsEnd() const {
    // For a loop from 1000 to 5000 and 3 passes this is 5000 + 2 * 4000 = 13000 frames. The 64-bit
    // arithmetic keeps a large number of passes from overflowing.
    return int64_t{loopEnd_} + int64_t{options_.loops - 1} * (int64_t{loopEnd_} - loopStart_);
  }
  int64_t CurrentFrames() const { return playedNow_; }

  void Tick() {
    core_.Tick();
    // Without this pause the polling loop would use a processor core in full.
    qel::PlatSleepMs(2);
    HandleKeys();
    int32_t rate = 0;
    const int64_t played = engine_.PlayedFrames(&rate);
    const int32_t state = engine_.State();
    if ((state == VOKT_STAT_PLAYING || state == VOKT_STAT_DRAIN) && played > 0) {
      // Other states leave playedNow_ alone, so the last real count stands when the sound has
      // stopped.
      playedNow_ = played;
      if (fileStart_ < 0) fileStart_ = 0;
    }
    ShowStatus();
  }

  void HandleKeys() {
    if (!keys_) return;
    // Reads every key that is waiting, so several quick presses are handled in one step. The flags
    // for n, p and q are acted on later, by PlayOne.
    for (int key = qel::PlatTerminalReadKey(); key >= 0; key = qel::PlatTerminalReadKey()) {
      switch (key) {
        case ' ':
          paused_ = !paused_;
          engine_.Pause(paused_);
          break;
        case 'n': next_ = true; break;
        case 'p': back_ = true; break;
        case 'q': quit_ = true; break;
        // Ten tenths make the 1 dB step. The ceiling is 0, so the keys can lower the sound and
        // bring it back but not raise it above the unchanged level.
        case '+': core_.SetVolumeTenths(std::min(core_.volumeTenths() + 10, 0)); break;
        case '-': core_.SetVolumeTenths(std::max(core_.volumeTenths() - 10, kSilenceTenthsDb)); break;
        case ']': core_.SetTranspose(std::min(++options_.semitones, 12), options_.cents); break;
        case '[': core_.SetTranspose(std::max(--options_.semitones, -12), options_.cents); break;
        default: break;
      }
      options_.semitones = std::clamp(options_.semitones, -12, 12);
    }
  }

  void ShowStatus() {
    if (!qel::PlatStderrIsTerminal() || outcome_ != PlayOutcome::kStarted) return;
    const PlayerView& v = core_.view();
    std::string line = v.fileNameField + "  " + TypeText(TypeOf(core_.lastPlayed())) + " " +
                       std::to_string(info_.rate) + " Hz " + v.pane1 + " / " + LengthText(info_.samples, info_.rate);
    for (int32_t ch = 0; ch < std::max(1, info_.channels); ++ch) {
      // An amplitude of 16384 fills 16384 * 20 / 32768 = 10 of the 20 cells, and the min keeps the
      // padding length below from going negative.
      const int32_t cells = std::min(kMeterWidth, engine_.Amplitude(ch) * kMeterWidth / 32768);
      line += "  [" + std::string(static_cast<size_t>(cells), '#') + std::string(static_cast<size_t>(kMeterWidth - cells), ' ') + "]";
    }
    if (core_.volumeTenths() != 0) {
      char volume[32];
      std::snprintf(volume, sizeof volume, "  volume %.1f dB", core_.volumeTenths() / 10.0);
      line += volume;
    }
    // The interleaved player plays at the file's own pitch.
    if ((options_.semitones != 0 || options_.cents != 0) && !engine_.vunMode()) {
      line += "  transpose " + TransposeText(options_.semitones, options_.cents);
    }
    if (paused_) line += "  (paused)";
    if (statusShown_ && line == shownLine_) return;  // a slow terminal gets only changes
    shownLine_ = line;
    // The carriage return rewrites the same line, and the escape sequence erases what a longer
    // earlier line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    statusShown_ = true;
  }

  Options options_;
  RealEngine& engine_;
  PlayerCore core_;
  bool keys_ = false;
  bool quit_ = false, next_ = false, back_ = false, paused_ = false;
  bool looped_ = false;
  bool statusShown_ = false;
  int failures_ = 0;
  PlayOutcome outcome_ = PlayOutcome::kNone;
  std::string message_, notice_, shownLine_;
  StreamInfo info_;
  uint32_t loopStart_ = 0, loopEnd_ = 0;
  int64_t fileStart_ = -1, playedNow_ = 0;
  int64_t wallStart_ = 0;
};

// The rows to play: the files as the list takes them (filter applied), each unknown kind
// reported. False when a file is not playable.
bool ListRows(PlayerCore& core, const Options& options, std::vector<std::string>* rows) {
  bool ok = true;
  std::vector<std::string> paths;
  for (const std::string& file : options.files) {
    if (TypeOf(file) == FileType::kNone) {
      std::fprintf(stderr, "vokplayer: %s: not a file kind the player knows (by its name)\n", file.c_str());
      // The other files are still played; the false result only turns the exit status to 1.
      ok = false;
      continue;
    }
    paths.push_back(qel::PlatAbsolutePath(file));
  }
  core.SetFilter(FilterFromText(options.filter));
  core.AppendFiles(paths);  // no auto-play: the player asks for each play itself
  for (const ListRow& row : core.list().rows()) rows->push_back(row.path);
  return ok;
}

// --render: the list through the players' one render, which names every file that could
// not be played and keeps the output only when all of them played whole.
int Render(const Options& options) {
  RenderSettings settings;
  settings.key = options.key;
  settings.volumeTenths = static_cast<int32_t>(std::lround(options.volumeDb * 10));
  settings.semitones = options.semitones;
  settings.cents = options.cents;
  settings.filter = FilterFromText(options.filter);
  settings.seconds = options.seconds;
  settings.repeat = options.repeat;
  settings.loops = options.loops;
  settings.entry = options.entry;
  settings.phrase = options.phrase;
  settings.loopsForever = "the file loops for ever: give --loops N or --seconds S";
  std::vector<std::string> files;
  for (const std::string& file : options.files) files.push_back(qel::PlatAbsolutePath(file));
  ListRender render(files, settings,
                    [](const std::string& line) { std::fprintf(stderr, "vokplayer: %s\n", line.c_str()); });
  // Installed before Prepare, so that a stop during it is noticed too and gives 128 plus the
  // signal, 130 for SIGINT.
  qel::PlatOnStopSignals(&RequestStop);
  if (!render.Prepare(options.render)) return g_stopSignal != 0 ? 128 + g_stopSignal : 1;
  vokt_SetGlobalFocus(1);
  RealEngine::StartLibraries(render.device(), 1);
  RealEngine::SetSpeakerStereo(true);
  {
    // The block ends the engine's life before FinishLibraries shuts down what it was built on.
    RealEngine engine;
    if (!engine.Create()) {
      std::fprintf(stderr, "vokplayer: out of memory for the playback work areas\n");
      // Marks the render as failed but still goes on to FinishLibraries and Finish, so both paths
      // share the same clean-up.
      render.Fail();
    } else {
      PlayerCore core(engine);
      render.Begin(core, engine);
      while (g_stopSignal == 0 && render.Step()) {
      }
      engine.Stop();
    }
  }
  RealEngine::FinishLibraries();
  const int status = render.Finish(g_stopSignal != 0);
  if (g_stopSignal != 0) return 128 + g_stopSignal;
  return status;
}

// --list-devices, on standard output; the exit status.
int ListDevices() {
  std::string text, error;
  const bool listed = ListOutputs(&text, &error);
  // Whatever was listed is printed even when an error follows.
  std::fputs(text.c_str(), stdout);
  if (listed) return 0;
  std::fprintf(stderr, "vokplayer: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qel::PlatReportWriteErrors();
  Options options;
  CLI::App app{"vokplayer: plays VOK, VEM, WAV, AIFF, VUN, KOB and VYR files"};
  app.footer(kKeysHelp);
  app.set_version_flag("--version", std::string("vokplayer ") + qel::kVersion);
  app.add_option("FILE", options.files, "files to play, in order");
  app.add_option("--device", options.device,
                 "sound output: default, null (no sound), or a name or index --list-devices shows");
  app.add_flag("--list-devices", options.listDevices, "list the sound outputs and exit");
  app.add_flag("--list", options.list, "list what each file holds (KOB slots, VYR entries, VUN phrases) and exit");
  app.add_option("--entry", options.entry, "KOB and VYR: the entry to play first, counted from 0")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--phrase", options.phrase, "VUN: the phrase to start at, counted from 0")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--render", options.render, "write what would be heard to this WAV file instead");
  app.add_option("--volume", options.volumeDb, "volume in dB, 0 (unchanged) or below")->check(CLI::Range(-96.0, 0.0));
  app.add_option("--transpose", options.transpose, "SEMITONES[.CENTS], negative allowed");
  app.add_option("--key", options.key, "keycode of scrambled streams");
  app.add_option("--filter", options.filter, "play only: all, vok, vem or wav")
      ->check(CLI::IsMember({"all", "vok", "vem", "wav"}));
  app.add_flag("--stereo", options.stereo, "force the stereo speaker mode");
  app.add_option("--seconds", options.seconds, "stop after this many seconds of sound")->check(CLI::PositiveNumber);
  app.add_option("--repeat", options.repeat, "play requests per file (containers cycle)")->check(CLI::Range(1, 1000000));
  app.add_option("--loops", options.loops, "stop a looped file at the end of its Nth loop pass")
      ->check(CLI::Range(1, 1000000));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or error text; the parser's own error codes are all turned
    // into 2.
    const int status = app.exit(e);
    return status == 0 ? 0 : kUsageStatus;
  }
  // FILE is not marked as required for the parser, because --list-devices works without one; the
  // test below takes that over.
  if (options.listDevices) return ListDevices();
  if (options.files.empty()) {
    std::fprintf(stderr, "FILE is required\nRun with --help for more information.\n");
    return kUsageStatus;
  }
  if (options.list) {
    int status = 0;
    for (const std::string& file : options.files) {
      std::vector<std::string> lines;
      // One bad file does not stop the listing; it only sets the exit status.
      if (!ListFile(file, &lines)) status = 1;
      for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    }
    return status;
  }
  if (!ParseTranspose(options.transpose, &options.semitones, &options.cents)) {
    std::fprintf(stderr, "vokplayer: --transpose wants SEMITONES[.CENTS] (up to 48 semitones, two cent digits): %s\n",
                 options.transpose.c_str());
    return kUsageStatus;
  }

  if (!options.render.empty()) return Render(options);

  OutputChoice output;
  if (std::string error; !ResolveOutput(options.device, &output, &error)) {
    std::fprintf(stderr, "vokplayer: %s\n", error.c_str());
    return 1;
  }
  qel::PlatSoundDeviceConfig config;
  config.backend = output.null ? qel::PlatSoundBackend::kNull : qel::PlatSoundBackend::kDefault;
  config.output = output.output;
  qel::PlatSoundDevice* device = nullptr;
  const int32_t created = qel::PlatSoundCreate(&config, &device);
  if (created != qel::kPlatSoundOk) {
    std::fprintf(stderr, "vokplayer: no sound device (%s); --device null or --render work without one\n",
                 qel::PlatSoundErrorText(created));
    return 1;
  }

  // RequestStop goes to one of two places: the terminal's key mode when that can be had, else the
  // plain signal handlers. This comes after the device is open, so the error returns above leave
  // the terminal untouched.
  const bool keys = qel::PlatStdinIsTerminal() && qel::PlatTerminalBeginKeys(&RequestStop);
  if (!keys) qel::PlatOnStopSignals(&RequestStop);

  int status = 0;
  vokt_SetGlobalFocus(1);
  RealEngine::StartLibraries(device, 0);
  if (options.stereo) RealEngine::SetSpeakerStereo(true);
  {
    RealEngine engine;
    if (!engine.Create()) {
      std::fprintf(stderr, "vokplayer: out of memory for the playback work areas\n");
      status = 1;
    } else {
      Player player(options, engine);
      std::vector<std::string> rows;
      const bool known = ListRows(player.core(), options, &rows);
      status = player.Run(rows, keys);
      if (!known) status = 1;
      engine.Stop();
    }
  }
  // Taken down in the reverse order of the set-up: engine, libraries, terminal, device.
  RealEngine::FinishLibraries();
  qel::PlatTerminalEndKeys();
  qel::PlatSoundRelease(device);
  // A signal outweighs the play result: 128 plus its number, 143 for SIGTERM.
  if (g_stopSignal != 0) return 128 + g_stopSignal;
  return status;
}
