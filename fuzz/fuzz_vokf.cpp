// fuzz-deps: qel_playback
// Archives from outside, read through the memory device: any bytes load to the end (loaded
// or failed, never stuck), the partition record is written only inside its size, and a
// loaded partition's ranges and reads stay inside the archive. The archive and the record
// each sit alone in an allocation of their exact size, so AddressSanitizer catches a step
// outside either.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "playback/qel_vokf.h"
#include "playback/vokstmf.h"
#include "playback/vokt_core.h"
#include "runtime/dqrbf.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"

namespace {

constexpr int32_t kSector = VOKF_SECTOR;
// Far more polls than the longest header (257 sectors) needs.
constexpr int kPollLimit = 100000;
constexpr int kFilesRead = 4;

struct Engine {
  Engine() {
    QELERR_SetCallback([](void*, const char*) {}, nullptr);
    HOB_Init();
    qel::VoktCoreStart();
    DQRBF_Init();
    nuFoInit();
    nuFoAddDev("MFS", QOTA_GetDevIf, nullptr);
    vokstmf_Init();
    VOKF_Init();
  }
};

// Reads inside file `flid` whole and checks it against the archive's bytes at its range.
void CheckRead(const std::vector<uint8_t>& archive, int32_t flid, int32_t first, int32_t length) {
  VokfHandle* h = VOKF_Open(0, flid);
  if (h == nullptr) std::abort();
  std::vector<uint8_t> buffer(static_cast<size_t>(length + 1) * kSector, 0xEE);
  const int32_t started = VOKF_ReadNw32(h, length + 1, buffer.data());
  if (started != length) std::abort();
  int polls = 0;
  while (VOKF_GetStat(h) == VOKF_STAT_READING) {
    if (++polls > kPollLimit) std::abort();
  }
  if (VOKF_GetStat(h) != VOKF_STAT_READEND) std::abort();
  const size_t from = static_cast<size_t>(first) * kSector;
  for (size_t i = 0; i < static_cast<size_t>(length) * kSector; ++i) {
    const uint8_t want = from + i < archive.size() ? archive[from + i] : 0;
    if (buffer[i] != want) std::abort();
  }
  if (buffer[static_cast<size_t>(length) * kSector] != 0xEE) std::abort();
  VOKF_Close(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  if (size == 0 || size > 16u * 1024u * 1024u) return 0;
  std::vector<uint8_t> archive(data, data + size);
  char block[QOTA_NAME_SIZE] = {};
  if (QOTA_RegisterBlock(archive.data(), static_cast<uint32_t>(size), block) != 1) std::abort();
  const std::string name = std::string("MFS:") + block;

  // The record as large as the header's count needs, no larger. The device reads a short
  // file as zeros up to the sector's end.
  uint8_t countBytes[4] = {};
  for (size_t i = 4; i < 8 && i < size; ++i) countBytes[i - 4] = data[i];
  const uint32_t count = qel::LoadLe32(countBytes);
  std::vector<uint8_t> ptinfo(VOKF_CALC_PTINFO_SIZE(count <= VOKF_MAX_FILES ? count : 0));
  if (VOKF_LoadPartitionNw(0, name.c_str(), nullptr, ptinfo.data()) != 0) std::abort();
  int32_t state = VOKF_PT_LOADING;
  for (int polls = 0; state == VOKF_PT_LOADING; ++polls) {
    if (polls > kPollLimit) std::abort();
    vokt_exec_fssvr(nullptr);
    state = VOKF_GetPtStat(0);
  }
  if (state != VOKF_PT_LOADED && state != VOKF_PT_ERROR) std::abort();

  if (state == VOKF_PT_LOADED) {
    const int32_t archiveSectors = static_cast<int32_t>((size + kSector - 1) / kSector);
    const int32_t numFiles = static_cast<int32_t>(count);
    int read = 0;
    for (int32_t flid = 0; flid < numFiles; ++flid) {
      int32_t first = -1, length = -1;
      if (VOKF_GetFnameRange(0, flid, nullptr, nullptr, &first, &length) != 0) std::abort();
      if (first < 0 || length < 0 || first + length > archiveSectors) std::abort();
      // A few files, the last among them, whose range may have been cut.
      if (length > 0 && (read < kFilesRead - 1 || flid == numFiles - 1)) {
        CheckRead(archive, flid, first, length);
        ++read;
      }
    }
    if (VOKF_GetFnameRange(0, numFiles, nullptr, nullptr, nullptr, nullptr) != -3) std::abort();
  }
  QOTA_UnregisterBlock(archive.data());
  return 0;
}
