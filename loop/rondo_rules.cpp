// The encoder's three ways of turning a scan into a loop, and the shortest loop that
// streaming playback can loop. Each user of the proposal has its own rule for choosing
// between the file's loop (S, E) and its first two markers.
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "loop/rondo.h"

namespace {

constexpr const char* kNoLoopText = "---";
constexpr const char* kMinLoopWarning =
    "In order to perform loop reproduction,\r\nit is necessary to be %d [sample]\r\nor more end positions.";

void WriteRange(uint32_t start, uint32_t end, char* text, size_t textSize) {
  if (text == nullptr || textSize == 0) return;
  std::snprintf(text, textSize, "%lu-%lu", static_cast<unsigned long>(start), static_cast<unsigned long>(end));
}

void WriteText(const char* value, char* text, size_t textSize) {
  if (text == nullptr || textSize == 0) return;
  std::snprintf(text, textSize, "%s", value);
}

// The first two markers' starts, in ascending order.
std::pair<uint32_t, uint32_t> MarkerRange(const RondoScan& scan) {
  uint32_t a = scan.markerStarts[0];
  uint32_t b = scan.markerStarts[1];
  return b < a ? std::pair{b, a} : std::pair{a, b};
}

}  // namespace

extern "C" {

int32_t RONDO_ScanFile(const char* path, RondoScan* scan) {
  RondoScan result{};
  result.count = ReadLoopMarkers(path, &result.loopStart, &result.loopEnd);
  RONDO_GetMarker(0, &result.markerStarts[0], nullptr);
  RONDO_GetMarker(1, &result.markerStarts[1], nullptr);
  if (scan != nullptr) *scan = result;
  return result.count;
}

void RONDO_AutoLoopText(const RondoScan* scan, char* text, size_t textSize) {
  if (scan == nullptr) return WriteText(kNoLoopText, text, textSize);
  if (scan->loopStart != 0 || scan->loopEnd != 0) return WriteRange(scan->loopStart, scan->loopEnd, text, textSize);
  if (scan->count >= 2) {
    auto [start, end] = MarkerRange(*scan);
    if (start != 0 || end != 0) return WriteRange(start, end, text, textSize);
  }
  WriteText(kNoLoopText, text, textSize);
}

int32_t RONDO_DialogProposal(const RondoScan* scan, uint32_t* start, uint32_t* end) {
  if (scan == nullptr) return 0;
  uint32_t s = scan->loopStart;
  uint32_t e = scan->loopEnd;
  if (e == 0) {
    if (s != 0 || scan->count < 2) return 0;  // a start without an end proposes nothing
    std::tie(s, e) = MarkerRange(*scan);
    if (e == 0) return 0;
  }
  if (start != nullptr) *start = s;
  if (end != nullptr) *end = e;
  return 1;
}

int32_t RONDO_CommandLineLoopText(const RondoScan* scan, char* text, size_t textSize) {
  if (scan == nullptr) return 0;
  uint32_t s = scan->loopStart;
  uint32_t e = scan->loopEnd;
  if (s == 0) {
    if (e != 0 || scan->count < 2) return 0;  // an end alone is not taken from the command line
    std::tie(s, e) = MarkerRange(*scan);
    if (s == 0) return 0;
  }
  if (e == 0) return 0;
  WriteRange(s, e, text, textSize);
  return 1;
}

int32_t RONDO_MinLoopLength(const char* typeText) {
  struct RatePrefix {
    char digits[3];
    int32_t rate;
  };
  static constexpr RatePrefix kRates[] = {{"48", 48000}, {"24", 24000}, {"22", 22050},
                                          {"44", 44100}, {"11", 11025}, {"12", 12000}};
  int32_t rate = 4000;
  int32_t channels = 1;
  if (typeText != nullptr) {
    for (const RatePrefix& r : kRates) {
      if (std::strncmp(typeText, r.digits, 2) == 0) rate = r.rate;
    }
    size_t len = std::strlen(typeText);
    if (len >= 3 && std::strcmp(typeText + len - 3, "REO") == 0) channels = 2;
  }
  // Integer division first: 44100 Hz counts as one 48000 Hz period.
  return (48000 / rate) * (3 - channels) * 48000;
}

int32_t RONDO_LoopLengthWarning(int32_t mode, uint32_t loopEnd, uint32_t totalSamples, const char* typeText,
                                char* text, size_t textSize) {
  uint32_t end = 0;
  if (mode == RONDO_LOOP_BY_SAMPLE) end = loopEnd;
  else if (mode == RONDO_LOOP_ALL) end = totalSamples;
  else return 0;
  int32_t minimum = RONDO_MinLoopLength(typeText);
  if (end >= static_cast<uint32_t>(minimum)) return 0;
  if (text != nullptr && textSize > 0) std::snprintf(text, textSize, kMinLoopWarning, minimum);
  return 1;
}

}  // extern "C"
