#include "apps/encoder/real_engine.h"

#include "apps/encoder/stream_info.h"
#include "apps/encoder/vem_run.h"
#include "audiofile/brok.h"
#include "codec/vok/vokrun.h"
#include "loop/rondo.h"
#include "runtime/qelerr.h"

namespace qel::encoder {

namespace {

// Set while this thread probes a file: the probe's refusals are not news, but a job on
// another thread must still be heard.
thread_local bool t_probing = false;

}  // namespace

RealEngine::RealEngine(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {
  QELERR_SetCallback(&RealEngine::OnLibraryText, this);
}

RealEngine::~RealEngine() { QELERR_SetCallback(nullptr, nullptr); }

void RealEngine::OnLibraryText(void* obj, const char* text) {
  auto* self = static_cast<RealEngine*>(obj);
  if (!t_probing) self->Deliver(text);
}

void RealEngine::Deliver(const std::string& text) {
  if (EncoderUi* ui = ThreadMessageUi()) {
    ui->LibraryMessage(text);
    return;
  }
  if (sink_) sink_(text);
}

WaveFacts RealEngine::Probe(const std::string& path) {
  // Filling the list's columns is no refusal yet: the encode run reports the reasons.
  t_probing = true;
  WaveFacts facts;
  if (BrokHandle h = BROK_OpenRead(path.c_str())) {
    facts.readable = true;
    facts.sampleRate = BROK_GetSampleRate(h);
    facts.channels = BROK_GetNumChannels(h);
    facts.bitsPerSample = BROK_GetBitsPerSample(h);
    facts.frames = BROK_GetNumSamples(h);
    BROK_Close(h);
  }
  if (probeHook_) probeHook_();
  t_probing = false;
  return facts;
}

LoopScan RealEngine::ScanLoop(const std::string& path) {
  RondoScan scan{};
  RONDO_ScanFile(path.c_str(), &scan);
  LoopScan out;
  out.start = scan.loopStart;
  out.end = scan.loopEnd;
  out.count = scan.count;
  out.markerStart = {scan.markerStarts[0], scan.markerStarts[1]};
  return out;
}

namespace {

void OnRunMessage(void* obj, const char* text) { static_cast<RealEngine*>(obj)->LibraryText(text); }

int32_t AskGate(void* gate) { return (*static_cast<const CommitGateFn*>(gate))() ? 1 : 0; }

void OnRunProgress(void* value, int32_t percent) {
  const auto* progress = static_cast<const ProgressFn*>(value);
  if (progress != nullptr && *progress) (*progress)(percent);
}

// The VOK run's settings belong to the calling thread: set them for this run, clear them
// after.
class VokRunScope {
 public:
  VokRunScope(RealEngine* engine, const ProgressFn& progress, const std::string& keycode,
              const CommitGateFn* gate = nullptr) {
    VokRun_SetMessageCallback(&OnRunMessage, engine);
    VokRun_SetProgressValueCallback(&OnRunProgress, const_cast<ProgressFn*>(&progress));
    VokRun_SetKeycode(keycode.c_str());
    if (gate != nullptr && *gate) VokRun_SetCommitGate(&AskGate, const_cast<CommitGateFn*>(gate));
  }
  ~VokRunScope() {
    VokRun_SetProgressValueCallback(nullptr, nullptr);
    VokRun_SetKeycode(nullptr);
    VokRun_SetCommitGate(nullptr, nullptr);
  }
  VokRunScope(const VokRunScope&) = delete;
  VokRunScope& operator=(const VokRunScope&) = delete;
};

}  // namespace

void RealEngine::LibraryText(const std::string& text) { Deliver(text); }

int64_t RealEngine::EncodeVok(const VokRun& run, const ProgressFn& progress) {
  VokRunScope scope(this, progress, run.keycode, &run.mayCommit);
  const int64_t size =
      VokEncodeFile(run.input.c_str(), run.output.c_str(), run.loopStart, run.loopEnd, run.truncate ? 1 : 0);
  const std::string fault = VokRun_GetOutputFault();
  if (size >= 0 || fault.empty()) return size;
  if (run.outputFault != nullptr) *run.outputFault = fault;
  Deliver(run.output + ": " + fault);  // the run named the output; this says why
  return kOutputFailed;
}

VemRunHooks RealEngine::HooksFor(const ProgressFn& progress) {
  const uint64_t mark = stopRequests_.load();
  return VemRunHooks{progress, [this](const std::string& text) { Deliver(text); },
                     [this, mark] { return stopRequests_.load() != mark; }};
}

int64_t RealEngine::EncodeVem(const VemRun& run, const ProgressFn& progress) {
  VemRunHooks hooks = HooksFor(progress);
  hooks.mayCommit = run.mayCommit;
  return VemEncodeFile(run, hooks);
}

int64_t RealEngine::Decode(const std::string& input, const std::string& output, const std::string& keycode,
                           const ProgressFn& progress) {
  const VemRunHooks hooks = HooksFor(progress);
  const StreamInfo info = ReadStreamInfo(input);
  // What the info tool refuses is refused here too; other files (WAV, AIFF and what the
  // header reader does not know) are left to the decode job's own checks.
  const std::string refusal = info.valid ? StreamRefusal(info) : std::string();
  if (!refusal.empty()) {
    Deliver(input + ": " + refusal + "\n");
    return -1;
  }
  if (info.needsKey && keycode.empty()) {
    Deliver(input + ": the stream is scrambled with a keycode; give the keycode to decode it\n");
    return -1;
  }
  if (info.valid && info.vem) return VemDecodeFile(input, output, keycode, hooks);
  VokRunScope scope(this, progress, keycode);
  static_assert(VOKRUN_DECODE_SHORT == kDecodeShort);
  return VokDecodeFile(input.c_str(), output.c_str());
}

void RealEngine::RequestStop() {
  stopRequests_.fetch_add(1);
  VokRun_RequestStop();
}

}  // namespace qel::encoder
