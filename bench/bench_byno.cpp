// bench-deps: qel_runtime
// Sequential reading of a 1 GiB file through the device table and the real-file device in
// requests of 256 sectors, polled in a tight loop (execute server, then status), the way
// the engine's reader waits. The file is BYNO_BENCH_FILE when set (bench/byno_vs_cat.sh
// passes the file it also hands to cat), else one made in the temporary folder on first
// use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/byno.h"
#include "runtime/nufo.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr int32_t kRequestSectors = 256;

std::string BenchFile() {
  if (const char* given = std::getenv("BYNO_BENCH_FILE")) return given;
  std::string path = (std::filesystem::temp_directory_path() / "qel_bench_byno_1g.bin").string();
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != static_cast<uint64_t>(kFileBytes)) {
    std::vector<char> chunk(1 << 20);
    uint32_t x = 1;
    for (auto& c : chunk) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream out(path, std::ios::binary);
    for (int64_t done = 0; done < kFileBytes; done += static_cast<int64_t>(chunk.size())) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  return path;
}

NufoFile* OpenReady(const std::string& path) {
  NufoFile* file = nuFoOpen(path.c_str(), nullptr, NUFO_MODE_READ);
  if (file == nullptr) return nullptr;
  while (nuFoIsFileOpened(file) == 0 && nuFoGetStat(file) != NUFO_STAT_ERROR) nuFoExecCmdAll();
  return file;
}

void BM_ReadSequential1GiB(benchmark::State& state) {
  BYNO_Init();
  nuFoInit();
  nuFoAddDev("XBOX360", BYNO_GetDevIf, nullptr);
  nuFoSetDefDev("XBOX360");
  const std::string path = BenchFile();
  std::vector<char> buffer(static_cast<size_t>(kRequestSectors) * NUFO_SECTOR_SIZE);
  int64_t bytes = 0;
  for (auto _ : state) {
    NufoFile* file = OpenReady(path);
    if (file == nullptr) {
      state.SkipWithError("cannot open the file");
      break;
    }
    for (;;) {
      const int32_t accepted = nuFoReqRd(file, kRequestSectors, buffer.data());
      int32_t status = nuFoGetStat(file);
      while (status == NUFO_STAT_TRANSFERRING) {
        std::this_thread::yield();  // leave the core to the file worker when cores are short
        nuFoExecServer();
        status = nuFoGetStat(file);
      }
      if (status == NUFO_STAT_ERROR) state.SkipWithError("read error");
      if (accepted == 0 && status == NUFO_STAT_COMPLETE) break;  // the end
      bytes += int64_t{accepted} * NUFO_SECTOR_SIZE;
    }
    nuFoClose(file);
  }
  state.SetBytesProcessed(bytes);
  nuFoFinish();
  BYNO_Finish();
}
BENCHMARK(BM_ReadSequential1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
