#include "apps/encoder/real_engine.h"

#include "apps/encoder/stream_info.h"
#include "apps/encoder/vem_run.h"
#include "audiofile/brok.h"
#include "loop/rondo.h"
#include "runtime/qelerr.h"

namespace qel::encoder {

RealEngine::RealEngine(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {
  QELERR_SetCallback(&RealEngine::OnLibraryText, this);
}

RealEngine::~RealEngine() { QELERR_SetCallback(nullptr, nullptr); }

void RealEngine::OnLibraryText(void* obj, const char* text) {
  auto* self = static_cast<RealEngine*>(obj);
  if (!self->muted_) self->Deliver(text);
}

void RealEngine::Deliver(const std::string& text) {
  if (sink_) sink_(text);
}

WaveFacts RealEngine::Probe(const std::string& path) {
  // Filling the list's columns is no refusal yet: the encode run reports the reasons.
  muted_ = true;
  WaveFacts facts;
  if (BrokHandle h = BROK_OpenRead(path.c_str())) {
    facts.readable = true;
    facts.sampleRate = BROK_GetSampleRate(h);
    facts.channels = BROK_GetNumChannels(h);
    facts.bitsPerSample = BROK_GetBitsPerSample(h);
    facts.frames = BROK_GetNumSamples(h);
    BROK_Close(h);
  }
  muted_ = false;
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

int64_t RealEngine::EncodeVok(const VokRun& run, const ProgressFn& progress) {
  (void)progress;
  Deliver("VOK encode run is not available in this build (" + run.input + ")");
  return -1;
}

int64_t RealEngine::EncodeVem(const VemRun& run, const ProgressFn& progress) {
  stop_ = false;
  VemRunHooks hooks{progress, [this](const std::string& text) { Deliver(text); }, &stop_};
  return VemEncodeFile(run, hooks);
}

int64_t RealEngine::Decode(const std::string& input, const std::string& output, const std::string& keycode,
                           const ProgressFn& progress) {
  stop_ = false;
  const StreamInfo info = ReadStreamInfo(input);
  VemRunHooks hooks{progress, [this](const std::string& text) { Deliver(text); }, &stop_};
  if (info.valid && info.vem) return VemDecodeFile(input, output, keycode, hooks);
  Deliver("VOK decode is not available in this build (" + input + ")");
  return -1;
}

void RealEngine::RequestStop() { stop_ = true; }

}  // namespace qel::encoder
