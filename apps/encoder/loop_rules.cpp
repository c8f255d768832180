/*
 * Converts loop settings between a row's text, numeric ranges and the dialog's boxes.
 * OpenLoopDialog fills the dialog from the row's text or a marker scan, ConfirmLoopDialog turns
 * the boxes into an ordered choice, and LoopTextFor limits that choice to the row's length and
 * writes it as text. The RONDO calls supply the proposals, the minimum length and the warning.
 */
#include "apps/encoder/loop_rules.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "apps/encoder/text_util.h"
#include "loop/rondo.h"

namespace qel::encoder {

namespace {

// Clamping comes before the cast, so a negative number becomes 0 instead of wrapping to a huge
// sample position.
uint32_t ToSampleNumber(std::string_view text) {
  return static_cast<uint32_t>(std::clamp<int64_t>(ToInt(StripCommas(text)), 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

LoopRange ParseLoopText(std::string_view text) {
  if (text == kLoopAll) return {1, 0};
  if (text == kLoopNone) return {0, 0};
  // "1000-20000" gives 1000 and 20000. Without a dash the whole text is the start and the end
  // stays 0.
  const size_t dash = text.find('-');
  LoopRange range;
  range.start = ToSampleNumber(text.substr(0, dash));
  if (dash != std::string_view::npos) range.end = ToSampleNumber(text.substr(dash + 1));
  return range;
}

std::string LoopRangeText(uint32_t start, uint32_t end) {
  // Two ten-digit numbers, the dash and the terminator need 22 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%lu-%lu", static_cast<unsigned long>(start), static_cast<unsigned long>(end));
  return text;
}

namespace {

RondoScan ToRondo(const LoopScan& scan) {
  RondoScan out{};
  out.loopStart = scan.start;
  out.loopEnd = scan.end;
  out.count = scan.count;
  out.markerStarts[0] = scan.markerStart[0];
  out.markerStarts[1] = scan.markerStart[1];
  return out;
}

}  // namespace

std::optional<std::string> CommandLineAutoLoopText(const LoopScan& scan) {
  const RondoScan rondo = ToRondo(scan);
  char text[64] = {};
  if (RONDO_CommandLineLoopText(&rondo, text, sizeof text) == 0) return std::nullopt;
  return std::string(text);
}

std::string AutoLoopText(const LoopScan& scan) {
  const RondoScan rondo = ToRondo(scan);
  char text[64] = {};
  RONDO_AutoLoopText(&rondo, text, sizeof text);
  return text;
}

// The view may not end in a null character, so a string copy is passed.
int32_t MinimumLoopEnd(std::string_view typeText) { return RONDO_MinLoopLength(std::string(typeText).c_str()); }

LoopDialog OpenLoopDialog(const TargetRow& row, EncoderEngine& engine) {
  LoopDialog dialog;
  dialog.typeText = row.type;
  dialog.minimumEnd = MinimumLoopEnd(row.type);
  dialog.totalSamples = row.SampleCount();
  dialog.path = row.FullPath();
  // This test comes before parsing, which would turn the whole-file text into start 1, end 0 and
  // open it as a by-sample loop.
  if (row.loop == kLoopAll) {
    dialog.mode = LoopMode::LoopingAll;
    return dialog;
  }
  const LoopRange current = ParseLoopText(row.loop);
  if (current.start != 0) {
    dialog.mode = LoopMode::BySample;
    dialog.boxesEnabled = true;
    dialog.begin = std::to_string(current.start);
    dialog.end = std::to_string(current.end);
    return dialog;
  }
  // No loop yet: offer what the file's markers propose, boxes still disabled.
  const RondoScan scan = ToRondo(engine.ScanLoop(row.FullPath()));
  uint32_t start = 0;
  uint32_t end = 0;
  // A proposal fills only the boxes; the mode stays None, so confirming it unchanged still gives
  // no loop.
  if (RONDO_DialogProposal(&scan, &start, &end) != 0) {
    dialog.begin = std::to_string(start);
    dialog.end = std::to_string(end);
  }
  return dialog;
}

LoopChoice ConfirmLoopDialog(const LoopDialog& dialog, EncoderUi& ui) {
  LoopChoice choice;
  choice.mode = dialog.mode;
  choice.start = ToSampleNumber(dialog.begin);
  choice.end = ToSampleNumber(dialog.end);
  // Boxes filled in reverse, such as 20000 and 1000, become 1000 to 20000; the warning below then
  // judges the larger number as the end.
  if (choice.end < choice.start) std::swap(choice.start, choice.end);
  if (choice.start == choice.end && choice.mode != LoopMode::LoopingAll) choice.mode = LoopMode::None;
  const int32_t mode = choice.mode == LoopMode::BySample     ? RONDO_LOOP_BY_SAMPLE
                       : choice.mode == LoopMode::LoopingAll ? RONDO_LOOP_ALL
                                                             : RONDO_LOOP_NONE;
  const uint32_t total =
      static_cast<uint32_t>(std::clamp<int64_t>(dialog.totalSamples, 0, std::numeric_limits<uint32_t>::max()));
  char warning[160] = {};
  // The warning only informs: the choice is returned unchanged either way.
  if (RONDO_LoopLengthWarning(mode, choice.end, total, dialog.typeText.c_str(), warning, sizeof warning) != 0) {
    ui.ShowMessage(warning, MessageIcon::Exclamation);
  }
  return choice;
}

std::string LoopTextFor(const LoopChoice& choice, int64_t rowSamples) {
  switch (choice.mode) {
    case LoopMode::None:
      return std::string(kLoopNone);
    case LoopMode::LoopingAll:
      return std::string(kLoopAll);
    case LoopMode::BySample:
      break;
  }
  const uint32_t samples =
      static_cast<uint32_t>(std::clamp<int64_t>(rowSamples, 0, std::numeric_limits<uint32_t>::max()));
  // The end is limited first and the start then to that end, so the start never passes it. For
  // 15000 samples, 1000 to 20000 becomes "1000-15000".
  const uint32_t end = std::min(choice.end, samples);
  const uint32_t start = std::min(choice.start, end);
  return LoopRangeText(start, end);
}

}  // namespace qel::encoder
