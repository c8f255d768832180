// fuzz-deps: qel_runtime
// File names as the device table and its devices read them. The input, up to its first
// zero byte, is a file name.
// Device table: the split follows the rule (device part upper-cased and cut to 11, path
// after the first colon, a drive letter or no colon keeps the whole text), and an open
// reaches exactly the device the rule names with exactly the path it names; no handle is
// ever lost (the pool of 80 would run dry within a few runs).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/nufo.h"
#include "runtime/nufo_name.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Two devices that note which of them opened what.
struct Opened {
  int device = 0;
  std::string path;
};
Opened g_opened;
int g_handle = 0;

template <int Id>
void* RecordOpen(const char* path, void*, int32_t) {
  g_opened = {Id, path};
  return &g_handle;
}

int32_t CloseNothing(void*) { return 0; }

template <int Id>
const NufoDevIf* Device() {
  static const NufoDevIf dev = [] {
    NufoDevIf d{};
    d.open = RecordOpen<Id>;
    d.close = CloseNothing;
    return d;
  }();
  return &dev;
}

constexpr int kMemory = 1;
constexpr int kFiles = 2;  // the default

void SetUpOnce() {
  static const bool done = [] {
    nuFoInit();
    nuFoAddDev("MFS", Device<kMemory>, nullptr);
    nuFoAddDev("XBOX360", Device<kFiles>, nullptr);
    nuFoSetDefDev("XBOX360");
    return true;
  }();
  (void)done;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// The expected split, written from the rule; also checks NufoSplitName against it.
qel::NufoNameParts CheckSplit(const std::string& name) {
  qel::NufoNameParts parts;
  const bool ok = qel::NufoSplitName(name.c_str(), &parts);
  Check(ok == (name.size() <= NUFO_NAME_MAX));
  if (!ok) return parts;
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 1) {
    Check(!parts.hasDevice && parts.path == name);
    return parts;
  }
  Check(parts.hasDevice);
  Check(parts.device == Upper(std::string_view(name).substr(0, colon < NUFO_DEVNAME_LEN ? colon : NUFO_DEVNAME_LEN)));
  Check(parts.path == std::string_view(name).substr(colon + 1));
  return parts;
}

void CheckOpen(const std::string& name, const qel::NufoNameParts& parts) {
  g_opened = {};
  NufoFile* file = nuFoOpen(name.c_str(), nullptr, NUFO_MODE_READ);
  const bool valid = name.size() <= NUFO_NAME_MAX && !parts.path.empty();
  Check((file != nullptr) == valid);
  if (file == nullptr) {
    Check(g_opened.device == 0);
    return;
  }
  const std::string_view key(parts.device);
  const bool memory = parts.hasDevice && !key.empty() && std::string_view("MFS").substr(0, key.size()) == key;
  const bool files = parts.hasDevice && !key.empty() && std::string_view("XBOX360").substr(0, key.size()) == key;
  if (memory) {
    Check(g_opened.device == kMemory && g_opened.path == parts.path);
  } else if (files) {
    Check(g_opened.device == kFiles && g_opened.path == parts.path);
  } else {
    // No prefix, a drive letter or an unknown device: the default gets the whole text.
    Check(g_opened.device == kFiles && g_opened.path == name);
  }
  Check(nuFoClose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  const auto* text = reinterpret_cast<const char*>(data);
  const std::string name(text, size == 0 ? 0 : strnlen(text, size));

  // The path a memory-file name leaves (ADDRESS.SIZE) is parsed by that device; its own
  // target, fuzz_qota, covers it.
  CheckOpen(name, CheckSplit(name));
  return 0;
}
