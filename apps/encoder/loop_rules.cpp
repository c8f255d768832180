#include "apps/encoder/loop_rules.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/text_util.h"

namespace qel::encoder {

namespace {

uint32_t ToSampleNumber(std::string_view text) {
  return static_cast<uint32_t>(std::clamp<int64_t>(ToInt(StripCommas(text)), 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

LoopRange ParseLoopText(std::string_view text) {
  if (text == kLoopAll) return {1, 0};
  if (text == kLoopNone) return {0, 0};
  const size_t dash = text.find('-');
  LoopRange range;
  range.start = ToSampleNumber(text.substr(0, dash));
  if (dash != std::string_view::npos) range.end = ToSampleNumber(text.substr(dash + 1));
  return range;
}

std::string LoopRangeText(uint32_t start, uint32_t end) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu-%lu", static_cast<unsigned long>(start), static_cast<unsigned long>(end));
  return text;
}

std::optional<LoopRange> MarkerPair(const LoopScan& scan) {
  if (scan.count < 2) return std::nullopt;
  LoopRange pair{scan.markerStart[0], scan.markerStart[1]};
  if (pair.end < pair.start) std::swap(pair.start, pair.end);
  return pair;
}

std::optional<std::string> CommandLineAutoLoopText(const LoopScan& scan) {
  LoopRange range{scan.start, scan.end};
  if (range.start == 0) {
    if (range.end != 0) return std::nullopt;
    const auto pair = MarkerPair(scan);
    if (!pair) return std::nullopt;
    range = *pair;
    if (range.start == 0) return std::nullopt;
  }
  if (range.end == 0) return std::nullopt;
  return LoopRangeText(range.start, range.end);
}

std::string AutoLoopText(const LoopScan& scan) {
  if (scan.start != 0 || scan.end != 0) return LoopRangeText(scan.start, scan.end);
  if (const auto pair = MarkerPair(scan); pair && (pair->start != 0 || pair->end != 0)) {
    return LoopRangeText(pair->start, pair->end);
  }
  return std::string(kLoopNone);
}

int32_t MinimumLoopEnd(std::string_view typeText) {
  const std::string_view head = typeText.substr(0, 2);
  int32_t rate = 4000;
  if (head == "48") rate = 48000;
  else if (head == "24") rate = 24000;
  else if (head == "22") rate = 22050;
  else if (head == "44") rate = 44100;
  else if (head == "11") rate = 11025;
  else if (head == "12") rate = 12000;
  const bool stereo = typeText.size() >= 3 && typeText.substr(typeText.size() - 3) == "REO";
  const int32_t channels = stereo ? 2 : 1;
  return (48000 / rate) * (3 - channels) * 48000;
}

LoopDialog OpenLoopDialog(const TargetRow& row, EncoderEngine& engine) {
  LoopDialog dialog;
  dialog.minimumEnd = MinimumLoopEnd(row.type);
  dialog.totalSamples = row.SampleCount();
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
  const LoopScan scan = engine.ScanLoop(row.FullPath());
  std::optional<LoopRange> proposal;
  if (scan.end != 0) {
    proposal = LoopRange{scan.start, scan.end};
  } else if (scan.start == 0) {
    if (const auto pair = MarkerPair(scan); pair && pair->end != 0) proposal = pair;
  }
  if (proposal) {
    dialog.begin = std::to_string(proposal->start);
    dialog.end = std::to_string(proposal->end);
  }
  return dialog;
}

LoopChoice ConfirmLoopDialog(const LoopDialog& dialog, EncoderUi& ui) {
  LoopChoice choice;
  choice.mode = dialog.mode;
  choice.start = ToSampleNumber(dialog.begin);
  choice.end = ToSampleNumber(dialog.end);
  if (choice.end < choice.start) std::swap(choice.start, choice.end);
  if (choice.start == choice.end && choice.mode != LoopMode::LoopingAll) choice.mode = LoopMode::None;
  int64_t loopEnd = -1;
  if (choice.mode == LoopMode::BySample) loopEnd = choice.end;
  if (choice.mode == LoopMode::LoopingAll) loopEnd = dialog.totalSamples;
  if (loopEnd >= 0 && loopEnd < dialog.minimumEnd) {
    ui.ShowMessage(Subst(msg::kLoopTooShort, std::to_string(dialog.minimumEnd)), MessageIcon::Exclamation);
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
  const uint32_t end = std::min(choice.end, samples);
  const uint32_t start = std::min(choice.start, end);
  return LoopRangeText(start, end);
}

}  // namespace qel::encoder
