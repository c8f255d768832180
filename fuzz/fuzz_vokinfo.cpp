// fuzz-deps: qel_file_report qel_seam
// What vokinfo reads comes from outside: any bytes, taken as a file of every kind (a VYR
// container is known by its name, so each input is read once as such). Whatever the bytes
// say, the report ends, stays inside the input, and every slot or entry it describes as a
// sound lies inside the input. The same bytes through --seam's analysis (WAV/AIFF/VOK): it
// ends, and the loop it reports is heard the way the engine plays it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "apps/encoder/file_report.h"
#include "loop/seam/seam.h"

namespace {

void CheckSeam(const std::vector<uint8_t>& bytes) {
  qel::seam::SeamOptions options;
  options.reach = 256;
  const qel::seam::SeamReport r = qel::seam::AnalyseBytes(bytes, options);
  if (!r.ok && r.messages.empty()) std::abort();
  if (r.ok && r.looped) {
    const qel::seam::HeardLoop& l = r.loop;
    // A pass starts at the loop start and runs at most to the end of the loop end's block.
    if (l.heardStart != l.askedStart || l.heardEnd < l.askedEnd || l.heardEnd - l.askedEnd >= 32) std::abort();
    if (l.extraSamples != l.heardEnd - l.askedEnd) std::abort();
    for (const auto& g : r.suggestions) {
      if ((uint64_t{g.end} + l.insertSamples) % 32 != 0 || g.heardLength != g.end - l.heardStart) std::abort();
    }
    if (r.beforeSeam.size() > 4 || r.afterSeam.size() > 4) std::abort();
  }
  const std::string fields = qel::seam::ReportJsonFields(r);
  if (fields.rfind("\"seam\":", 0) != 0) std::abort();
  (void)qel::seam::ReportText(r);
  const qel::seam::SeamAudio audio = qel::seam::HeardSeamAudioBytes(bytes, options, 0.05, 0.05);
  if (audio.ok &&
      (audio.channels < 1 || audio.channels > 2 || audio.samples.size() % static_cast<size_t>(audio.channels) != 0 ||
       audio.seamFrame * static_cast<uint64_t>(audio.channels) > audio.samples.size())) {
    std::abort();
  }
}

}  // namespace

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
  CheckSeam(bytes);
  return 0;
}
