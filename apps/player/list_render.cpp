#include "apps/player/list_render.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "apps/player/file_listing.h"
#include "apps/player/real_engine.h"
#include "audiofile/brok.h"
#include "platform/outfile.h"
#include "platform/sound.h"
#include "playback/vokt.h"
#include "runtime/byno.h"

namespace vokplayer {

namespace {

// Ticks a start is given before the probe for the output rate gives up (the open wait
// itself ends after 500).
constexpr int kProbeTicks = 4000;
// The longest a render waits for the file device to finish a request.
constexpr int32_t kSettleMs = 60000;
// The largest render the wave writer takes: 2 GiB of 16-bit stereo frames.
constexpr int32_t kRenderMaxFrames = (INT32_MAX - 1024) / 4;
// The renderer's limits of a buffer's frequency.
constexpr int32_t kFrequencyMin = 100;
constexpr int32_t kFrequencyMax = 200000;

// Stream frames within which a resampled file's first sound leaves the device's resampler
// (it takes its input ahead of what it gives out).
constexpr int64_t kHeardWindow = 256;

constexpr const char* kNotVokSlot = "the archive slot holds no VOK or VEM stream";

// What the engine said about the stream that failed, when it said something.
std::string WithReason(const std::string& what) {
  const std::string reason = RealEngine::EngineText();
  return reason.empty() ? what : what + " (" + reason + ")";
}

// The frequency the renderer plays a stream of `rate` at under a transposition: its own
// rounding, from the pitch it keeps in octaves.
int32_t BufferRate(int32_t rate, int32_t semitones, int32_t cents) {
  const auto octaves = static_cast<float>(semitones / 12.0 + cents / 1200.0);
  const double hz = std::exp2(static_cast<double>(octaves)) * rate + 0.5;
  if (hz >= kFrequencyMax) return kFrequencyMax;
  if (!(hz >= kFrequencyMin)) return kFrequencyMin;
  return static_cast<int32_t>(hz);
}

// The files the player takes (by their names), in order; each other one named.
std::vector<std::string> KnownFiles(const std::vector<std::string>& files,
                                    const std::function<void(const std::string&)>* say) {
  std::vector<std::string> known;
  for (const std::string& file : files) {
    if (TypeOf(file) != FileType::kNone) {
      known.push_back(file);
    } else if (say != nullptr) {
      (*say)(file + ": not a file kind the player knows (by its name)");
    }
  }
  return known;
}

// The rows of the list as the player makes it of the files.
std::vector<std::string> FillList(PlayerCore& core, const std::vector<std::string>& files, int32_t filter) {
  core.SetFilter(filter);
  core.AppendFiles(KnownFiles(files, nullptr));  // no auto-play: each request is asked for
  std::vector<std::string> rows;
  for (const ListRow& row : core.list().rows()) rows.push_back(row.path);
  return rows;
}

// The sampling rate of the first file that starts, found by starting it on a silent
// capture device; 0 when none starts, and then why each row did not (by row).
int32_t ProbeRate(const std::vector<std::string>& files, const RenderSettings& settings,
                  const std::function<void()>& waitForFiles, std::vector<std::string>* rows,
                  std::vector<std::string>* reasons) {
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
      engine.afterServe = waitForFiles;  // a slow read does not run the open wait out
      PlayerCore core(engine);
      *rows = FillList(core, files, settings.filter);
      core.SetKeycodeText(settings.key.empty() ? kNoKeyText : settings.key);
      core.SetVolumeTenths(kSilenceTenthsDb);
      if (settings.phrase >= 0) engine.SetVunStartPhrase(settings.phrase);
      // The same requests as the render, so a container's entries come in the same order.
      const auto repeat = static_cast<size_t>(settings.repeat);
      const size_t requests = rows->size() * repeat;
      std::string notice;
      engine.onNotice = [&notice](const std::string& text) { notice = text; };
      for (size_t q = 0; q < requests && rate == 0; ++q) {
        PlayOutcome outcome = PlayOutcome::kNone;
        core.onPlayed = [&](const std::string&, PlayOutcome o) {
          if (o != PlayOutcome::kFailed) outcome = o;
        };
        const size_t row = q / repeat;
        notice.clear();
        core.Select(static_cast<int32_t>(row));
        const ListRow& listed = core.list().rows()[row];
        if (const std::string problem = StartProblem(listed.path, settings.entry, settings.phrase);
            q % repeat == 0 && !problem.empty()) {
          if (reasons->size() <= row) reasons->resize(row + 1);
          (*reasons)[row] = problem;
          q += repeat - 1;
          continue;
        }
        if (q % repeat == 0 && settings.entry >= 0)
          core.StartContainerAt(listed.folder + listed.fileName, settings.entry);
        core.PlayButton();
        for (int i = 0; i < kProbeTicks && (outcome == PlayOutcome::kNone || core.pending()); ++i) core.Tick();
        if (reasons->size() <= row) reasons->resize(row + 1);
        if (outcome != PlayOutcome::kStarted && (*reasons)[row].empty()) {
          (*reasons)[row] = !notice.empty()
                                ? notice
                                : FailureText(outcome == PlayOutcome::kNotVok ? outcome : PlayOutcome::kTimeout);
        }
        for (int i = 0; i < kProbeTicks && outcome == PlayOutcome::kStarted && rate == 0; ++i) {
          rate = engine.Info().rate;
          if (rate == 0) engine.PlayedFrames(&rate);  // an interleaved file tells it while playing
          if (rate <= 1) {
            rate = 0;
            if (engine.State() == VOKT_STAT_ERROR) break;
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

std::string FailureText(PlayOutcome outcome) {
  switch (outcome) {
    case PlayOutcome::kNotVok: return kNotVokSlot;
    case PlayOutcome::kFailed: return WithReason("the stream could not be played to its end");
    default:
      return RealEngine::EngineText().empty() ? "the file could not be opened"
                                              : WithReason("the file could not be played");
  }
}

// The capture device's output: 16-bit stereo frames into a WAV file, from the first
// file's first sample to the last file's last one. Frames arrive a tick at a time and are
// held until it is known whether they belong to the sound.
class ListRender::Sink {
 public:
  explicit Sink(int32_t rate) : rate_(rate) {}
  ~Sink() { Discard(); }

  qel::PlatSoundSink Device() {
    qel::PlatSoundSink sink;
    sink.context = this;
    sink.write = [](void* context, const int16_t* frames, int32_t count) {
      auto* self = static_cast<Sink*>(context);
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
  // The first frame in [from, to) not silent on both channels, among those held; -1 for none.
  int64_t FirstSound(int64_t from, int64_t to) const {
    for (int64_t f = std::max(from, heldFrom_); f < std::min(to, heldFrom_ + HeldFrames()); ++f) {
      const auto i = static_cast<size_t>(2 * (f - heldFrom_));
      if (held_[i] != 0 || held_[i + 1] != 0) return f;
    }
    return -1;
  }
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

ListRender::ListRender(std::vector<std::string> files, RenderSettings settings,
                       std::function<void(const std::string&)> say)
    : waitForFiles([] { BYNO_Settle(kSettleMs); }),
      files_(std::move(files)),
      settings_(std::move(settings)),
      say_(std::move(say)) {
  settings_.repeat = std::max(settings_.repeat, 1);
}

ListRender::~ListRender() {
  if (device_ != nullptr) qel::PlatSoundRelease(device_);  // before the sink it writes to
  sink_.reset();
}

bool ListRender::Prepare(const std::string& outPath) {
  outPath_ = outPath;
  // Before anything is played: a device or a FIFO at the name, or one of the files to
  // play, is never replaced.
  const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(outPath.c_str(), files_);
  if (refusal != qel::PlatOutRefusal::kNone) {
    say_(qel::PlatOutRefusalText(outPath, refusal));
    return false;
  }
  if (KnownFiles(files_, &say_).size() != files_.size()) ++failures_;
  std::vector<std::string> rows, reasons;
  rate_ = ProbeRate(files_, settings_, waitForFiles, &rows, &reasons);
  if (rate_ <= 0) {
    for (size_t r = 0; r < rows.size(); ++r) {
      const bool known = r < reasons.size() && !reasons[r].empty();
      say_(rows[r] + ": " + (known ? reasons[r] : std::string("the file could not be opened")));
    }
    if (rows.empty()) say_("nothing to play");
    return false;
  }
  sink_ = std::make_unique<Sink>(rate_);
  if (!sink_->Open(outPath)) {
    say_("cannot write " + outPath);
    return false;
  }
  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kCapture;
  config.outputRate = rate_;
  config.sink = sink_->Device();
  const int32_t created = qel::PlatSoundCreate(&config, &device_);
  if (created != qel::kPlatSoundOk) {
    device_ = nullptr;
    say_(std::string("no capture device (") + qel::PlatSoundErrorText(created) + ")");
    sink_->Discard();
    return false;
  }
  return true;
}

void ListRender::Begin(PlayerCore& core, RealEngine& engine) {
  core_ = &core;
  engine_ = &engine;
  const std::vector<std::string> rows = FillList(core, files_, settings_.filter);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int32_t n = 0; n < settings_.repeat; ++n) order_.push_back(static_cast<int32_t>(r));
  }
  core.SetKeycodeText(settings_.key.empty() ? kNoKeyText : settings_.key);
  core.SetVolumeTenths(settings_.volumeTenths);
  core.SetTranspose(settings_.semitones, settings_.cents);
  if (settings_.phrase >= 0) engine.SetVunStartPhrase(settings_.phrase);
  // The first stream starts before the first tick hands these to the engine.
  engine.SetVolume(settings_.volumeTenths);
  engine.Transpose(settings_.semitones, settings_.cents);
  auto played = std::move(core.onPlayed);
  core.onPlayed = [this, played](const std::string& path, PlayOutcome outcome) {
    OnPlayed(outcome);
    if (played) played(path, outcome);
  };
  core.onMessage = [](const std::string&) {};  // each failure is named instead
  engine.onNotice = [this](const std::string& text) { notice_ = text; };
  // What a serve asked of the file device is home before the core polls it (a start's
  // entry check, the engine's state): a read the worker finished within the serve or
  // just after it looks the same.
  engine.afterServe = waitForFiles;
}

bool ListRender::Step() {
  if (phase_ == Phase::kDone || core_ == nullptr) return false;
  if (phase_ == Phase::kNext) {
    if (quit_) at_ = order_.size();
    const auto repeat = static_cast<size_t>(settings_.repeat);
    while (at_ < order_.size() && at_ % repeat == 0) {
      // An entry or phrase the file does not hold: named, and the file is passed over.
      const std::string& path = core_->list().rows()[static_cast<size_t>(order_[at_])].path;
      const std::string problem = StartProblem(path, settings_.entry, settings_.phrase);
      if (problem.empty()) break;
      FailFile(path, problem);
      at_ += repeat;
    }
    if (at_ < order_.size()) {
      BeginRequest(order_[at_]);
      phase_ = Phase::kPlaying;
    } else {
      phase_ = Phase::kTail;
    }
  }
  if (phase_ == Phase::kTail) {
    // A render in which a file failed is not kept, so nothing is filled in for it (a
    // stream that broke off would otherwise be padded to its header's length).
    if (failures_ == 0 && !writeFailed_) {
      const int64_t end = SecondsEnd() > 0 ? SecondsEnd() : soundEnd_;
      if (sink_->mixed() < end) {  // fill up to the seconds asked for
        Tick();
        return true;
      }
      if (!sink_->WriteUpTo(std::max<int64_t>(end, sink_->start()))) writeFailed_ = true;
    }
    phase_ = Phase::kDone;
    return false;
  }
  Tick();
  CheckRequest();
  return true;
}

void ListRender::BeginRequest(int32_t row) {
  path_ = core_->list().rows()[static_cast<size_t>(row)].path;
  outcome_ = PlayOutcome::kNone;
  notice_.clear();
  fileStart_ = -1;
  fileEnd_ = -1;
  looped_ = false;
  stopRequested_ = false;
  loopStart_ = loopEnd_ = 0;
  core_->Select(row);
  if (settings_.entry >= 0 && at_ % static_cast<size_t>(settings_.repeat) == 0) {
    const ListRow& listed = core_->list().rows()[static_cast<size_t>(row)];
    core_->StartContainerAt(listed.folder + listed.fileName, settings_.entry);
  }
  core_->PlayButton();
}

void ListRender::CheckRequest() {
  if (outcome_ == PlayOutcome::kNone || core_->pending()) return;
  const auto next = [this] {
    Settle(true);
    ++at_;
    phase_ = Phase::kNext;
  };
  if (outcome_ == PlayOutcome::kNotVok || outcome_ == PlayOutcome::kTimeout) {
    FailFile(path_, notice_.empty() ? FailureText(outcome_) : notice_);
    next();
    return;
  }
  const int32_t state = engine_->State();
  if (outcome_ == PlayOutcome::kFailed || state == VOKT_STAT_ERROR) {
    core_->StopButton();
    FailFile(path_, FailureText(PlayOutcome::kFailed));
    // What was heard is all there is of it: its header's length no longer counts.
    fileEnd_ = soundEnd_ = std::max<int64_t>(sink_->mixed(), 0);
    next();
    return;
  }
  if (loopEnd_ > 0 && !looped_) {
    looped_ = true;
    if (settings_.loops == 0 && settings_.seconds <= 0) {
      core_->StopButton();
      FailFile(path_, settings_.loopsForever);
      next();
      return;
    }
  }
  if (SecondsReached() || LoopsReached()) {
    if (!stopRequested_) core_->StopButton();
    stopRequested_ = true;
  }
  if (state == VOKT_STAT_STOP && core_->playingMark() == 0) {
    if (SecondsReached()) quit_ = true;
    next();
  }
}

void ListRender::FailFile(const std::string& path, const std::string& why) {
  ++failures_;
  say_(path + ": " + why);
}

void ListRender::OnPlayed(PlayOutcome outcome) {
  outcome_ = outcome;
  if (outcome != PlayOutcome::kStarted) return;
  info_ = engine_->Info();
  vun_ = engine_->vunMode();
  if (vun_) VunInfo(path_, settings_.phrase, &info_);
  uint32_t a = 0, b = 0;
  if (!vun_ && engine_->LoopPoints(&a, &b)) {
    loopStart_ = a;
    loopEnd_ = b;
  }
}

void ListRender::Tick() {
  // A render makes its own time: every read asked for is home before the next tick, so
  // no stream starves for a read the machine was slow to finish.
  waitForFiles();
  core_->Tick();
  int32_t rate = 0;
  const int64_t played = engine_->PlayedFrames(&rate);
  const int32_t state = engine_->State();
  if ((state == VOKT_STAT_PLAYING || state == VOKT_STAT_DRAIN) && played > 0 && fileStart_ < 0 &&
      outcome_ == PlayOutcome::kStarted) {
    // The renderer's count follows the buffer's play cursor, which has passed every frame
    // the device mixed so far.
    if (info_.rate <= 0) info_.rate = rate;
    fileStart_ = sink_->mixed() - ToDevice(played, rate);
    int64_t length = ToDevice(info_.samples, info_.rate);
    if (settings_.loops > 0 && loopEnd_ > 0) length = ToDevice(LoopsEnd(), info_.rate);
    fileEnd_ = fileStart_ + length;
    const bool resampled = ToDevice(kHeardWindow, info_.rate) != kHeardWindow;
    settleUntil_ = resampled ? fileStart_ + ToDevice(kHeardWindow, info_.rate) : fileStart_;
    settled_ = false;
  }
  Settle(false);
  if (!settled_) return;  // nothing is written before the file's start is known
  // What the current file has played is sound; so is every gap before it.
  const bool endless = loopEnd_ != 0 && settings_.loops == 0;
  int64_t limit = fileStart_ >= 0 ? (endless ? sink_->mixed() : std::min(sink_->mixed(), fileEnd_)) : -1;
  if (SecondsEnd() >= 0) limit = std::min(limit, SecondsEnd());
  if (limit > 0 && !sink_->WriteUpTo(limit)) {
    writeFailed_ = true;
    quit_ = true;
  }
  if (endless && fileStart_ >= 0) soundEnd_ = sink_->mixed();
}

// The file's start as heard: at the buffer's cursor when the device plays the stream as it
// is, else where its sound first comes out of the resampler (its end moves with it). Waits
// for the frames that tell, unless `now`.
void ListRender::Settle(bool now) {
  if (settled_ || fileStart_ < 0) return;
  if (!now && sink_->mixed() < settleUntil_) return;
  const int64_t heard = sink_->FirstSound(fileStart_, settleUntil_);
  if (heard > fileStart_) {
    fileEnd_ += heard - fileStart_;
    fileStart_ = heard;
  }
  sink_->SetStart(fileStart_);
  if (loopEnd_ == 0 || settings_.loops > 0) soundEnd_ = fileEnd_;
  settled_ = true;
}

// Device frames for `frames` of a stream at `rate`, played at the transposed pitch (an
// interleaved file is not transposed).
int64_t ListRender::ToDevice(int64_t frames, int32_t rate) const {
  if (rate <= 0) return frames;
  const int32_t hz = vun_ ? rate : BufferRate(rate, settings_.semitones, settings_.cents);
  if (hz == rate_) return frames;
  return frames * rate_ / hz;
}

int64_t ListRender::SecondsEnd() const {
  if (settings_.seconds <= 0 || sink_ == nullptr || !sink_->started()) return -1;
  return sink_->start() + static_cast<int64_t>(std::llround(settings_.seconds * rate_));
}

bool ListRender::SecondsReached() const {
  return settings_.seconds > 0 && SecondsEnd() >= 0 && sink_->mixed() >= SecondsEnd();
}

// The end of the Nth loop pass: the intro, then the loop N times.
bool ListRender::LoopsReached() const {
  if (settings_.loops <= 0 || loopEnd_ == 0 || fileStart_ < 0) return false;
  return sink_->mixed() >= fileStart_ + ToDevice(LoopsEnd(), info_.rate);
}

int64_t ListRender::LoopsEnd() const {
  return int64_t{loopEnd_} + int64_t{settings_.loops - 1} * (int64_t{loopEnd_} - loopStart_);
}

int ListRender::Finish(bool abandon) {
  int status = 0;
  if (sink_ != nullptr) {
    // Only a render of every file, whole, replaces the output; the older file stays
    // otherwise.
    if (abandon) {
      sink_->Discard();
      status = 1;
    } else if (failures_ > 0 || writeFailed_) {
      if (writeFailed_) say_("writing " + outPath_ + " failed");
      sink_->Discard();
      say_(outPath_ + " was not written");
      status = 1;
    } else if (!sink_->Close()) {
      say_("writing " + outPath_ + " failed");
      status = 1;
    }
  } else {
    status = 1;
  }
  if (device_ != nullptr) qel::PlatSoundRelease(device_);
  device_ = nullptr;
  return status;
}

}  // namespace vokplayer
