// fuzz-deps: qel_linker_core
// The linker's settings file is read from disk at start-up: any bytes must either be
// refused or give history and mode values inside their ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "apps/linker/koblinkdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Decoding writes every settings field or none, so the 17 MB objects are set up once.
  static koblink::KobLinkData* doc = [] {
    auto* d = new koblink::KobLinkData;
    koblink::ResetData(*d);
    return d;
  }();
  if (!koblink::DecodeSettings(std::span<const uint8_t>(data, size), *doc)) return 0;
  if (doc->historyCount > koblink::kHistorySize || doc->historyCurrent >= koblink::kHistorySize ||
      doc->historyCursor > koblink::kHistorySize || doc->namingMode > 2) {
    std::abort();
  }
  for (const auto& entry : doc->history) {
    if (std::memchr(entry.folder, 0, koblink::kFolderSize) == nullptr) std::abort();
  }
  const std::string current = koblink::CurrentFolder(*doc);
  koblink::AddHistoryFolder(*doc, current.empty() ? "/x" : current + "/y");
  const auto image = koblink::EncodeSettings(*doc);
  static auto* again = new koblink::KobLinkData;
  if (!koblink::DecodeSettings(image, *again)) std::abort();
  return 0;
}
