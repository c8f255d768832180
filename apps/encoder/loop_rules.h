// Loop texts of the target list and the rules that turn a loop-point scan into one:
// "-lpauto", "Auto Loop Settings" and the loop settings dialog with its minimum length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/encoder/engine.h"
#include "apps/encoder/target_list.h"

namespace qel::encoder {

struct LoopRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

// "ALL" -> 1, 0 (the encode run then loops the whole file); "---" -> 0, 0; otherwise
// the numbers before and after the first "-".
LoopRange ParseLoopText(std::string_view text);
std::string LoopRangeText(uint32_t start, uint32_t end);  // "%lu-%lu"

// "-lpauto": the text to write into the newest row, or nullopt for "write nothing".
std::optional<std::string> CommandLineAutoLoopText(const LoopScan& scan);
// "Auto Loop Settings": always gives a text ("---" when nothing fits).
std::string AutoLoopText(const LoopScan& scan);

// Streaming needs a loop end of at least this many samples, judged from a "Type" text.
int32_t MinimumLoopEnd(std::string_view typeText);

enum class LoopMode { None, LoopingAll, BySample };

struct LoopDialog {
  LoopMode mode = LoopMode::None;
  std::string begin = "0";
  std::string end = "0";
  bool boxesEnabled = false;
  std::string typeText;    // the row's "Type": decides the minimum loop end
  int32_t minimumEnd = 0;
  int64_t totalSamples = 0;
  std::string path;               // the row's file, which the dialog draws and plays
  bool keepAfterLoopEnd = false;  // the encoder's option, as a run would use it
};

struct LoopChoice {
  LoopMode mode = LoopMode::None;
  uint32_t start = 0;
  uint32_t end = 0;
};

// The dialog as it opens for a row (scanning the row's file for a proposal when the row
// has no loop yet).
LoopDialog OpenLoopDialog(const TargetRow& row, EncoderEngine& engine);
// OK: reads the boxes, orders them, shows the minimum-length warning when it applies.
LoopChoice ConfirmLoopDialog(const LoopDialog& dialog, EncoderUi& ui);
// The loop text the choice gives a row with rowSamples sample frames.
std::string LoopTextFor(const LoopChoice& choice, int64_t rowSamples);

}  // namespace qel::encoder
