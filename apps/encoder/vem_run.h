// The VEM encode run (one mono sound file to one VEM file) and its counterpart that
// decodes a VEM file back to WAV or AIFF. Both run on the caller's thread; encodes on several threads may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "apps/encoder/engine.h"

namespace qel::encoder {

// The hooks run on the run's thread, with no lock held.
using MessageFn = std::function<void(const std::string& text)>;

struct VemRunHooks {
  ProgressFn progress;               // 0..100
  MessageFn message;                 // the run's messages ("Can't open a file.(...)", ...)
  std::function<bool()> stopRequested;  // any thread may make it true; empty: never
  // Asked once the output is complete, before it replaces the old file: false abandons it
  // (the run then ends as a stopped one). Empty: always commit.
  std::function<bool()> mayCommit{};
};

// Output size in bytes, or -1 (the message says why; a stop gives -1 silently). The
// output is written to a temporary file beside it and renamed only when complete, so a
// refused or stopped run leaves an existing output untouched.
int64_t VemEncodeFile(const VemRun& run, const VemRunHooks& hooks);

// Decodes a VEM stream to a 16-bit mono WAV or AIFF file (AIFF when the output's
// extension starts with "AIF"). Output size or -1.
int64_t VemDecodeFile(const std::string& input, const std::string& output, const std::string& keycode,
                      const VemRunHooks& hooks);

}  // namespace qel::encoder
