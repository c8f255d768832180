// The encoder's sound engine over the project's libraries: the wave reader for the list's
// columns, the loop-point scan, the VOK and VEM encode runs and the decoders.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "apps/encoder/engine.h"
#include "apps/encoder/vem_run.h"

namespace qel::encoder {

class RealEngine : public EncoderEngine {
 public:
  // Every library and run message goes to sink (one line of text each), on the reporting
  // thread, under whatever lock the reporting library holds. Installs the process-wide
  // error callback for the engine's lifetime; one engine per process.
  explicit RealEngine(std::function<void(const std::string&)> sink);
  ~RealEngine() override;
  RealEngine(const RealEngine&) = delete;
  RealEngine& operator=(const RealEngine&) = delete;

  WaveFacts Probe(const std::string& path) override;
  LoopScan ScanLoop(const std::string& path) override;
  int64_t EncodeVok(const VokRun& run, const ProgressFn& progress) override;
  int64_t EncodeVem(const VemRun& run, const ProgressFn& progress) override;
  int64_t Decode(const std::string& input, const std::string& output, const std::string& keycode,
                 const ProgressFn& progress) override;
  // Any thread, and signal handlers too (it only counts a request in atomics).
  void RequestStop() override;
  // Messages of the runs, delivered like the libraries' texts.
  void LibraryText(const std::string& text);
  // Tests: runs on the probing thread in the middle of each probe, while its messages are
  // muted, so that work on another thread can be placed exactly there.
  void SetProbeHookForTest(std::function<void()> hook) { probeHook_ = std::move(hook); }

 private:
  static void OnLibraryText(void* obj, const char* text);
  void Deliver(const std::string& text);

  // Hooks of one VEM run; it stops on a request made after this call.
  VemRunHooks HooksFor(const ProgressFn& progress);

  std::function<void(const std::string&)> sink_;
  std::function<void()> probeHook_;
  // Counts stop requests: a run compares with the count at its start, so a run starting
  // on another thread never clears a stop meant for the running one.
  std::atomic<uint64_t> stopRequests_{0};
};

}  // namespace qel::encoder
