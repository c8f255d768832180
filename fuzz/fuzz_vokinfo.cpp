// fuzz-deps: qel_file_report
// What vokinfo reads comes from outside: any bytes, taken as a file of every kind (a VYR
// container is known by its name, so each input is read once as such). Whatever the bytes
// say, the report ends, stays inside the input, and every slot or entry it describes as a
// sound lies inside the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "apps/encoder/file_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const qel::encoder::MemorySource source(bytes);
  for (const char* name : {"input", "input.vyr"}) {
    const qel::encoder::Report report = qel::encoder::InspectBytes(source, name);
    for (const qel::encoder::EntryFacts& e : report.entries) {
      const bool sound = e.sound.accepted;
      if (sound && e.offset > size) std::abort();
      if (sound && e.size && e.offset + *e.size > size) std::abort();
    }
    // A refusal always says why; an accepted container or stream names no fault (the wave
    // reader may warn about a file it still takes).
    const bool wave = report.kind == qel::encoder::FileKind::kWav || report.kind == qel::encoder::FileKind::kAiff;
    if (!report.accepted && report.messages.empty()) std::abort();
    if (report.accepted && !wave && !report.messages.empty()) std::abort();
    const std::string json = qel::encoder::ReportJson(report);
    const std::string text = qel::encoder::ReportText(report);
    if (json.empty() || json.front() != '{' || json.back() != '}' || text.empty()) std::abort();
  }
  return 0;
}
