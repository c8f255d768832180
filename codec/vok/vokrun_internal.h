// Internal to the encode run and the decode job: the run's settings, messages and progress.
// (Outputs go through platform/outfile.h: they replace a file only when complete.)
#pragma once

#include <cstdint>

#include "codec/vok/vokrun.h"
#include "platform/printf_format.h"

namespace qel::vokrun {

// What the setters chose on one thread.
struct RunSettings {
  VokRunMessageFunc messageFunc = nullptr;
  void* messageObj = nullptr;
  VokRunProgressFunc progressFunc = nullptr;
  VokRunProgressValueFunc progressValueFunc = nullptr;
  void* progressValue = nullptr;
  VokRunCommitGateFunc commitGate = nullptr;
  void* commitGateObj = nullptr;
  char keycode[256] = "";
};

// One run's state, made at its start: a copy of its thread's settings and the stop count
// it began with. While it lives it is the thread's current run, which the functions below
// serve (a run is synchronous on its caller's thread, so a run on another thread never
// sees it). A run started inside another's callback restores the outer one when it ends.
class RunScope {
 public:
  RunScope();
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  const RunSettings settings;
  const uint64_t stopMark;

 private:
  const RunScope* const outer_;
};

// Reports an output-side failure: the system's reason is kept (read before anything else
// can change it) for VokRun_GetOutputFault, then `format` with the output's name is sent.
void OutputFailed(const char* format, const char* output);

// printf-style message to the current run's callback.
void Message(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);
void Progress(int32_t percent);
const char* Keycode();
// The commit gate's answer (true when none is set).
bool MayCommit();
// True once VokRun_RequestStop was called after the current run started.
bool StopRequested();

}  // namespace qel::vokrun
