// fuzz-deps: qel_loop qel_runtime
// Feeds arbitrary bytes to the loop-point scan, once from memory and once through a file
// (the windowed reader), and checks that both agree and that the proposals stay sane.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loop/rondo.h"

namespace {

// One scratch file per process, removed at exit.
class TempFile {
 public:
  TempFile() {
    // Memory-backed when the host has it: the file round trip dominates each run.
    char name[] = "/dev/shm/fuzz_loopscan_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
      std::strcpy(name, "/tmp/fuzz_loopscan_XXXXXX");
      fd = mkstemp(name);
    }
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

const char* TempPath() {
  static TempFile file;
  return file.path();
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t memStart = 0, memEnd = 0;
  int32_t memCount = RONDO_ReadLoopMarkersMem(data, size, &memStart, &memEnd);
  Check(memCount >= 0);
  std::vector<LoopMarker> memTable(RONDO_GetSlot(0), RONDO_GetSlot(0) + RONDO_MARKER_COUNT);
  for (const LoopMarker& m : memTable) Check(std::memchr(m.name, 0, sizeof m.name) != nullptr);

  FILE* f = std::fopen(TempPath(), "wb");
  Check(f != nullptr);
  if (size > 0) Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  RondoScan scan{};
  int32_t fileCount = RONDO_ScanFile(TempPath(), &scan);
  Check(fileCount == memCount && scan.loopStart == memStart && scan.loopEnd == memEnd);
  Check(std::memcmp(memTable.data(), RONDO_GetSlot(0), sizeof(LoopMarker) * RONDO_MARKER_COUNT) == 0);

  char text[32];
  RONDO_AutoLoopText(&scan, text, sizeof text);
  Check(std::strlen(text) < sizeof text - 1);
  uint32_t start = 0, end = 0;
  if (RONDO_DialogProposal(&scan, &start, &end) == 1) Check(end != 0);
  if (RONDO_CommandLineLoopText(&scan, text, sizeof text) == 1) Check(std::strchr(text, '-') != nullptr);
  return 0;
}
