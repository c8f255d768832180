// fuzz-deps: qel_runtime
// Memory-file names from outside: any text either names the registered block and reads
// inside it, or opens nothing. The block sits at the end of its own allocation, so
// AddressSanitizer catches a read one byte past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/qota.h"

namespace {

constexpr uint32_t kBlockBytes = 5000;

struct Registered {
  Registered() : block(kBlockBytes) {
    for (uint32_t i = 0; i < kBlockBytes; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    if (QOTA_RegisterBlock(block.data(), kBlockBytes, name) != 1) std::abort();
    QOTA_ParseName(name, &id, &size);
  }
  std::vector<uint8_t> block;
  char name[QOTA_NAME_SIZE] = {};
  uint64_t id = 0, size = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Registered registered;
  const NufoDevIf* dev = QOTA_GetDevIf();
  // The first byte picks a sector length; the rest is the name.
  const int32_t sectorLength = size > 0 ? 1 + data[0] * 16 : 2048;
  const std::string name(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  if (name.find('\0') != std::string::npos) return 0;

  uint64_t id = 0, bytes = 0;
  const bool parsed = QOTA_ParseName(name.c_str(), &id, &bytes) == 1;
  const bool opens = parsed && id == registered.id && bytes <= kBlockBytes;
  void* h = dev->open(name.c_str(), nullptr, 0);
  if ((h != nullptr) != opens) std::abort();
  if (h == nullptr) return 0;

  dev->setSectorLength(h, sectorLength);
  const int32_t sectors = dev->seek(h, 0, 2);
  dev->seek(h, 0, 0);
  std::vector<uint8_t> out(static_cast<size_t>(sectors) * sectorLength + 1, 0xEE);
  const int32_t got = dev->reqRead(h, sectors + 3, out.data());
  if (got != sectors || dev->getStat(h) != 1) std::abort();
  // The named bytes of the block, then zeros to the end of the request, then nothing.
  if (std::memcmp(out.data(), registered.block.data(), bytes) != 0) std::abort();
  for (size_t i = bytes; i + 1 < out.size(); ++i) {
    if (out[i] != 0) std::abort();
  }
  if (out.back() != 0xEE) std::abort();
  dev->close(h);
  return 0;
}
