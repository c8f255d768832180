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

#include "apps/player/player_core.h"
#include "apps/player/real_engine.h"
#include "audiofile/brok.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/sound.h"
#include "platform/terminal.h"
#include "playback/vokt.h"
#include "runtime/byno.h"
#include "sound/zebro.h"

namespace {

using namespace vokplayer;

std::atomic<int> g_stopSignal{0};  // lock-free, so a signal handler may set it
void RequestStop(int signal) { g_stopSignal = signal; }

constexpr int kUsageStatus = 2;
// Ticks a start is given before the probe for the render rate gives up (the open wait
// itself ends after 500).
constexpr int kProbeTicks = 4000;
// The longest a render waits for the file device to finish a request.
constexpr int32_t kSettleMs = 60000;

// The largest render the wave writer takes: 2 GiB of 16-bit stereo frames.
constexpr int32_t kRenderMaxFrames = (INT32_MAX - 1024) / 4;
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
};

// "SEMITONES[.CENTS]": 1.5 is 1 semitone and 50 cents, -2.25 is -2 semitones -25 cents.
bool ParseTranspose(const std::string& text, int32_t* semitones, int32_t* cents) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) ++i;
  int32_t whole = 0, digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > 48) return false;
  }
  int32_t fraction = 0, fractionDigits = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
      if (fractionDigits >= 2) return false;
      fraction = fraction * 10 + (text[i] - '0');
    }
    if (fractionDigits == 1) fraction *= 10;  // ".5" is 50 cents
  }
  if (i != text.size() || digits + fractionDigits == 0) return false;
  *semitones = negative ? -whole : whole;
  *cents = negative ? -fraction : fraction;
  return true;
}

int32_t FilterFromText(const std::string& text) {
  if (text == "vok") return kFilterVok;
  if (text == "vem") return kFilterVem;
  if (text == "wav") return kFilterWav;
  return kFilterAll;
}

// The capture device's output: 16-bit stereo frames into a WAV file, from the first
// file's first sample to the last file's last one. Frames arrive a tick at a time and are
// held until it is known whether they belong to the sound.
class RenderSink {
 public:
  explicit RenderSink(int32_t rate) : rate_(rate) {}

  qel::PlatSoundSink Sink() {
    qel::PlatSoundSink sink;
    sink.context = this;
    sink.write = [](void* context, const int16_t* frames, int32_t count) {
      auto* self = static_cast<RenderSink*>(context);
      self->held_.insert(self->held_.end(), frames, frames + 2 * count);
      self->mixed_ += count;
      return 0;
    };
    sink.close = [](void*) { return 0; };
    return sink;
  }

  bool Open(const std::string& path) {
    out_ = BROK_CreateWrite(path.c_str(), rate_, 2, 16, kRenderMaxFrames);
    return out_ != nullptr;
  }
  // Device frames mixed so far.
  int64_t mixed() const { return mixed_; }
  void SetStart(int64_t frame) {
    if (start_ < 0) start_ = frame;
  }
  bool started() const { return start_ >= 0; }
  int64_t start() const { return start_; }
  // Writes what lies before `limit` (a device frame) and after the start; drops what lies
  // before the start.
  bool WriteUpTo(int64_t limit) {
    if (start_ < 0) {
      Drop(std::min(limit, mixed_));
      return true;
    }
    if (heldFrom_ < start_) Drop(std::min(start_, mixed_));
    const int64_t n = std::clamp<int64_t>(limit - heldFrom_, 0, HeldFrames());
    if (n == 0) return true;
    ch0_.resize(static_cast<size_t>(n));
    ch1_.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      ch0_[static_cast<size_t>(i)] = held_[static_cast<size_t>(2 * i)];
      ch1_[static_cast<size_t>(i)] = held_[static_cast<size_t>(2 * i + 1)];
    }
    const bool ok = BROK_WriteFrames(out_, ch0_.data(), ch1_.data(), static_cast<int32_t>(n)) == n;
    Drop(heldFrom_ + n);
    return ok;
  }
  bool Close() {
    BrokHandle out = out_;
    out_ = nullptr;
    return out != nullptr && BROK_Close(out) == 0;
  }
  void Discard() {
    if (out_ != nullptr) BROK_Discard(out_);
    out_ = nullptr;
  }

 private:
  int64_t HeldFrames() const { return static_cast<int64_t>(held_.size() / 2); }
  void Drop(int64_t upTo) {
    const int64_t n = std::clamp<int64_t>(upTo - heldFrom_, 0, HeldFrames());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(2 * n));
    heldFrom_ += n;
  }

  int32_t rate_;
  BrokHandle out_ = nullptr;
  std::vector<int16_t> held_;
  std::vector<int16_t> ch0_, ch1_;
  int64_t heldFrom_ = 0;  // device frame of held_[0]
  int64_t mixed_ = 0;
  int64_t start_ = -1;
};

constexpr const char* kNotVokSlot = "the archive slot holds no VOK or VEM stream";

// What the engine said about the stream that failed, when it said something.
std::string WithReason(const std::string& what) {
  const std::string reason = RealEngine::EngineText();
  return reason.empty() ? what : what + " (" + reason + ")";
}

// Why a start came to nothing: the engine's refusal, when it gave one.
std::string NotStarted() {
  return RealEngine::EngineText().empty() ? "the file could not be opened" : WithReason("the file could not be played");
}

// One play request: a row of the list and what became of it.
struct Request {
  int32_t row;
};

class Player {
 public:
  Player(const Options& options, RealEngine& engine, RenderSink* render, int32_t outRate)
      : options_(options), engine_(engine), core_(engine), render_(render), outRate_(outRate) {
    core_.onMessage = [this](const std::string& text) { message_ = text; };
    core_.onPlayed = [this](const std::string& path, PlayOutcome outcome) { OnPlayed(path, outcome); };
    engine_.onNotice = [this](const std::string& text) { notice_ = text; };
  }

  PlayerCore& core() { return core_; }

  // Plays every request; the exit status.
  int Run(const std::vector<std::string>& rows, bool keys) {
    keys_ = keys;
    core_.SetKeycodeText(options_.key.empty() ? kNoKeyText : options_.key);
    core_.SetVolumeTenths(static_cast<int32_t>(std::lround(options_.volumeDb * 10)));
    core_.SetTranspose(options_.semitones, options_.cents);
    std::vector<int32_t> order;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int32_t n = 0; n < options_.repeat; ++n) order.push_back(static_cast<int32_t>(r));
    }
    const size_t repeat = static_cast<size_t>(options_.repeat);
    for (size_t at = 0; at < order.size() && !quit_;) {
      if (PlayOne(order[at]) < 0) {
        // Back to the first request of the file before this one (or of this one, the first).
        const size_t file = at / repeat;
        at = (file > 0 ? file - 1 : 0) * repeat;
      } else {
        ++at;
      }
    }
    // A render in which a file failed is not kept, so nothing is filled in for it (a
    // stream that broke off would otherwise be padded to its header's length).
    if (render_ != nullptr && failures_ == 0) {
      const int64_t end = SecondsEnd() > 0 ? SecondsEnd() : soundEnd_;
      while (render_->mixed() < end && !Stopped()) Tick();  // fill up to the seconds asked for
      if (!render_->WriteUpTo(std::max<int64_t>(end, render_->start()))) writeFailed_ = true;
    }
    if (statusShown_) std::fputc('\n', stderr);
    return failures_ > 0 || writeFailed_ ? 1 : 0;
  }

  bool writeFailed() const { return writeFailed_; }
  bool Stopped() const { return quit_ || g_stopSignal != 0; }

 private:
  // Plays row `row` once; 0 to go on, -1 to go back a file.
  int32_t PlayOne(int32_t row) {
    const std::string path = core_.list().rows()[static_cast<size_t>(row)].path;
    outcome_ = PlayOutcome::kNone;
    message_.clear();
    notice_.clear();
    fileStart_ = -1;
    fileEnd_ = -1;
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
      if (outcome_ == PlayOutcome::kNone || core_.pending()) continue;
      if (outcome_ != PlayOutcome::kStarted) {
        Fail(path, outcome_ == PlayOutcome::kNotVok ? kNotVokSlot
                                                    : (notice_.empty() ? NotStarted() : notice_));
        return 0;
      }
      const int32_t state = engine_.State();
      if (state == VOKT_STAT_ERROR) {
        core_.StopButton();
        Fail(path, WithReason("the stream could not be played to its end"));
        // What was heard is all there is of it: its header's length no longer counts.
        if (render_ != nullptr) fileEnd_ = soundEnd_ = std::max<int64_t>(render_->mixed(), 0);
        return 0;
      }
      if (loopEnd_ > 0 && !looped_) {
        looped_ = true;
        if (options_.loops == 0 && options_.seconds <= 0 && (render_ != nullptr || !keys_)) {
          core_.StopButton();
          Fail(path, "the file loops for ever: give --loops N or --seconds S");
          return 0;
        }
      }
      if (next_ || back_ || SecondsReached() || LoopsReached()) {
        if (!stopRequested) core_.StopButton();
        stopRequested = true;
      }
      if (state == VOKT_STAT_STOP && core_.playingMark() == 0) break;
    }
    const bool back = back_;
    next_ = back_ = false;
    if (SecondsReached()) quit_ = true;
    return back ? -1 : 0;
  }

  void Fail(const std::string& path, const std::string& why) {
    ++failures_;
    if (statusShown_) std::fputc('\n', stderr);
    statusShown_ = false;
    std::fprintf(stderr, "vokplayer: %s: %s\n", path.c_str(), why.c_str());
  }

  void OnPlayed(const std::string&, PlayOutcome outcome) {
    outcome_ = outcome;
    if (outcome != PlayOutcome::kStarted) return;
    info_ = engine_.Info();
    uint32_t a = 0, b = 0;
    looped_ = false;
    loopStart_ = loopEnd_ = 0;
    if (!engine_.vunMode() && engine_.LoopPoints(&a, &b)) {
      loopStart_ = a;
      loopEnd_ = b;
    }
    if (wallStart_ == 0) wallStart_ = qel::PlatClockNow();
  }

  // Device frames for `frames` of a stream at `rate`.
  int64_t ToDevice(int64_t frames, int32_t rate) const {
    if (rate <= 0 || rate == outRate_) return frames;
    return frames * outRate_ / rate;
  }

  int64_t SecondsEnd() const {
    if (options_.seconds <= 0 || render_ == nullptr || !render_->started()) return -1;
    return render_->start() + static_cast<int64_t>(std::llround(options_.seconds * outRate_));
  }

  bool SecondsReached() const {
    if (options_.seconds <= 0) return false;
    if (render_ != nullptr) return SecondsEnd() >= 0 && render_->mixed() >= SecondsEnd();
    return wallStart_ != 0 && qel::PlatClockNow() - wallStart_ >= static_cast<int64_t>(options_.seconds * 1e9);
  }

  // The end of the Nth loop pass: the intro, then the loop N times.
  bool LoopsReached() const {
    if (options_.loops <= 0 || loopEnd_ == 0 || fileStart_ < 0) return false;
    return CurrentFrames() >= LoopsEnd();
  }
  int64_t LoopsEnd() const {
    return int64_t{loopEnd_} + int64_t{options_.loops - 1} * (int64_t{loopEnd_} - loopStart_);
  }
  int64_t CurrentFrames() const { return render_ != nullptr ? render_->mixed() - fileStart_ : playedNow_; }

  void Tick() {
    // A render makes its own time: every read asked for is home before the next tick, so
    // no stream starves for a read the machine was slow to finish.
    if (render_ != nullptr) BYNO_Settle(kSettleMs);
    core_.Tick();
    if (render_ == nullptr) qel::PlatSleepMs(2);
    HandleKeys();
    int32_t rate = 0;
    const int64_t played = engine_.PlayedFrames(&rate);
    const int32_t state = engine_.State();
    if ((state == VOKT_STAT_PLAYING || state == VOKT_STAT_DRAIN) && played > 0) {
      playedNow_ = played;
      if (fileStart_ < 0 && render_ != nullptr) {
        // The renderer's count follows the buffer's play cursor, which has passed every
        // frame the device mixed so far.
        fileStart_ = render_->mixed() - ToDevice(played, rate);
        render_->SetStart(fileStart_);
        int64_t length = ToDevice(info_.samples, info_.rate > 0 ? info_.rate : rate);
        if (options_.loops > 0 && loopEnd_ > 0) length = ToDevice(LoopsEnd(), rate);
        fileEnd_ = fileStart_ + length;
        if (loopEnd_ == 0 || options_.loops > 0) soundEnd_ = fileEnd_;
      }
      if (fileStart_ < 0) fileStart_ = 0;
    }
    if (render_ != nullptr) {
      // What the current file has played is sound; so is every gap before it.
      int64_t limit = fileStart_ >= 0 ? std::min(render_->mixed(), fileEnd_) : -1;
      if (loopEnd_ != 0 && options_.loops == 0) limit = fileStart_ >= 0 ? render_->mixed() : -1;
      if (SecondsEnd() >= 0) limit = std::min(limit, SecondsEnd());
      if (limit > 0 && !render_->WriteUpTo(limit)) {
        writeFailed_ = true;
        quit_ = true;
      }
      if (loopEnd_ != 0 && options_.loops == 0 && fileStart_ >= 0) soundEnd_ = render_->mixed();
    }
    ShowStatus();
  }

  void HandleKeys() {
    if (!keys_) return;
    for (int key = qel::PlatTerminalReadKey(); key >= 0; key = qel::PlatTerminalReadKey()) {
      switch (key) {
        case ' ':
          paused_ = !paused_;
          engine_.Pause(paused_);
          break;
        case 'n': next_ = true; break;
        case 'p': back_ = true; break;
        case 'q': quit_ = true; break;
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
    std::string line = v.fileNameField + "  " + TypeText(TypeOf(core_.lastPlayed())) + " " + v.pane1 + " / " +
                       v.lengthField;
    for (int32_t ch = 0; ch < std::max(1, info_.channels); ++ch) {
      const int32_t cells = std::min(kMeterWidth, engine_.Amplitude(ch) * kMeterWidth / 32768);
      line += "  [" + std::string(static_cast<size_t>(cells), '#') + std::string(static_cast<size_t>(kMeterWidth - cells), ' ') + "]";
    }
    if (paused_) line += "  (paused)";
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    statusShown_ = true;
  }

  Options options_;
  RealEngine& engine_;
  PlayerCore core_;
  RenderSink* render_;
  int32_t outRate_;
  bool keys_ = false;
  bool quit_ = false, next_ = false, back_ = false, paused_ = false;
  bool looped_ = false;
  bool writeFailed_ = false;
  bool statusShown_ = false;
  int failures_ = 0;
  PlayOutcome outcome_ = PlayOutcome::kNone;
  std::string message_, notice_;
  StreamInfo info_;
  uint32_t loopStart_ = 0, loopEnd_ = 0;
  int64_t fileStart_ = -1, fileEnd_ = -1, soundEnd_ = 0, playedNow_ = 0;
  int64_t wallStart_ = 0;
};

// The rows to play: the files as the list takes them (filter applied), each unknown kind
// reported. False when a file is not playable.
bool ListRows(PlayerCore& core, const Options& options, std::vector<std::string>* rows, bool report = true) {
  bool ok = true;
  std::vector<std::string> paths;
  for (const std::string& file : options.files) {
    if (TypeOf(file) == FileType::kNone) {
      if (report) std::fprintf(stderr, "vokplayer: %s: not a file kind the player knows (by its name)\n", file.c_str());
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

// The sampling rate of the first file that starts, found by starting it on a silent
// capture device; 0 when none starts, and then why each row did not (by row).
int32_t ProbeRate(const Options& options, std::vector<std::string>* reasons) {
  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kCapture;
  config.sink.write = [](void*, const int16_t*, int32_t) { return 0; };
  config.sink.close = [](void*) { return 0; };
  qel::PlatSoundDevice* device = nullptr;
  if (qel::PlatSoundCreate(&config, &device) != qel::kPlatSoundOk) return 0;
  int32_t rate = 0;
  RealEngine::StartLibraries(device, 1);
  {
    RealEngine engine;
    if (engine.Create()) {
      PlayerCore core(engine);
      std::vector<std::string> rows;
      ListRows(core, options, &rows, false);
      core.SetKeycodeText(options.key.empty() ? kNoKeyText : options.key);
      core.SetVolumeTenths(kSilenceTenthsDb);
      // The same requests as the real run, so a container's entries come in the same order.
      const size_t requests = rows.size() * static_cast<size_t>(options.repeat);
      for (size_t q = 0; q < requests && rate == 0; ++q) {
        PlayOutcome outcome = PlayOutcome::kNone;
        core.onPlayed = [&](const std::string&, PlayOutcome o) { outcome = o; };
        core.Select(static_cast<int32_t>(q / static_cast<size_t>(options.repeat)));
        core.PlayButton();
        for (int i = 0; i < kProbeTicks && outcome == PlayOutcome::kNone; ++i) core.Tick();
        const size_t row = q / static_cast<size_t>(options.repeat);
        if (reasons->size() <= row) reasons->resize(row + 1);
        if (outcome != PlayOutcome::kStarted && (*reasons)[row].empty()) {
          (*reasons)[row] = outcome == PlayOutcome::kNotVok ? kNotVokSlot : NotStarted();
        }
        for (int i = 0; i < kProbeTicks && outcome == PlayOutcome::kStarted && rate == 0; ++i) {
          rate = engine.Info().rate;
          if (rate == 0) engine.PlayedFrames(&rate);  // an interleaved file tells it while playing
          if (rate <= 1) {
            rate = 0;
            core.Tick();
          }
        }
        core.StopButton();
      }
    }
  }
  RealEngine::FinishLibraries();
  qel::PlatSoundRelease(device);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  qel::PlatReportWriteErrors();
  Options options;
  CLI::App app{"vokplayer: plays VOK, VEM, WAV, AIFF, VUN, KOB and VYR files"};
  app.add_option("FILE", options.files, "files to play, in order")->required();
  app.add_option("--device", options.device, "sound device: default or null")
      ->check(CLI::IsMember({"default", "null"}));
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
    const int status = app.exit(e);
    return status == 0 ? 0 : kUsageStatus;
  }
  if (!ParseTranspose(options.transpose, &options.semitones, &options.cents)) {
    std::fprintf(stderr, "vokplayer: --transpose wants SEMITONES[.CENTS] (up to 48 semitones, two cent digits): %s\n",
                 options.transpose.c_str());
    return kUsageStatus;
  }

  const bool rendering = !options.render.empty();
  int32_t outRate = 0;
  if (rendering) {
    // Before anything is played: a device or a FIFO at the name, or one of the files to
    // play, is never replaced.
    const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(options.render.c_str(), options.files);
    if (refusal != qel::PlatOutRefusal::kNone) {
      std::fprintf(stderr, "vokplayer: %s\n", qel::PlatOutRefusalText(options.render, refusal).c_str());
      return 1;
    }
    std::vector<std::string> reasons;
    outRate = ProbeRate(options, &reasons);
    if (outRate <= 0) {
      std::vector<std::string> rows;
      RealEngine none;
      PlayerCore probe(none);
      ListRows(probe, options, &rows);
      for (size_t r = 0; r < rows.size(); ++r) {
        const bool known = r < reasons.size() && !reasons[r].empty();
        const char* why = known ? reasons[r].c_str() : "the file could not be opened";
        std::fprintf(stderr, "vokplayer: %s: %s\n", rows[r].c_str(), why);
      }
      if (rows.empty()) std::fprintf(stderr, "vokplayer: nothing to play\n");
      return 1;
    }
  }

  RenderSink renderSink(outRate);
  qel::PlatSoundDeviceConfig config;
  if (rendering) {
    config.backend = qel::PlatSoundBackend::kCapture;
    config.outputRate = outRate;
    config.sink = renderSink.Sink();
    if (!renderSink.Open(options.render)) {
      std::fprintf(stderr, "vokplayer: cannot write %s\n", options.render.c_str());
      return 1;
    }
  } else {
    config.backend = options.device == "null" ? qel::PlatSoundBackend::kNull : qel::PlatSoundBackend::kDefault;
  }
  qel::PlatSoundDevice* device = nullptr;
  const int32_t created = qel::PlatSoundCreate(&config, &device);
  if (created != qel::kPlatSoundOk) {
    std::fprintf(stderr, "vokplayer: no sound device (%s); --device null or --render work without one\n",
                 qel::PlatSoundErrorText(created));
    renderSink.Discard();
    return 1;
  }

  const bool keys = !rendering && qel::PlatStdinIsTerminal() && qel::PlatTerminalBeginKeys(&RequestStop);
  if (!keys) qel::PlatOnStopSignals(&RequestStop);

  int status = 0;
  vokt_SetGlobalFocus(1);
  RealEngine::StartLibraries(device, rendering ? 1 : 0);
  if (rendering || options.stereo) RealEngine::SetSpeakerStereo(true);
  {
    RealEngine engine;
    if (!engine.Create()) {
      std::fprintf(stderr, "vokplayer: out of memory for the playback work areas\n");
      status = 1;
    } else {
      Player player(options, engine, rendering ? &renderSink : nullptr, outRate);
      std::vector<std::string> rows;
      const bool known = ListRows(player.core(), options, &rows);
      status = player.Run(rows, keys);
      if (!known) status = 1;
      if (player.writeFailed()) std::fprintf(stderr, "vokplayer: writing %s failed\n", options.render.c_str());
      engine.Stop();
    }
  }
  RealEngine::FinishLibraries();
  qel::PlatTerminalEndKeys();
  if (rendering) {
    // Only a render of every file, whole, replaces the output; the older file stays
    // otherwise.
    if (g_stopSignal != 0) {
      renderSink.Discard();
    } else if (status != 0) {
      renderSink.Discard();
      std::fprintf(stderr, "vokplayer: %s was not written\n", options.render.c_str());
    } else if (!renderSink.Close()) {
      std::fprintf(stderr, "vokplayer: writing %s failed\n", options.render.c_str());
      status = 1;
    }
  }
  qel::PlatSoundRelease(device);
  if (g_stopSignal != 0) return 128 + g_stopSignal;
  return status;
}
