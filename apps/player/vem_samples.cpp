/*
 * Decodes a VEM file in one call. The file is read into memory and wrapped as the input stream,
 * the decoder writes into a small ring, and the ring is emptied into the result after each decoder
 * pass. The streams, the decoder and its work area all belong to the one call.
 */
#include "apps/player/vem_samples.h"

#include <algorithm>
#include <cstring>

#include "codec/vem/vemdqd.h"
#include "codec/vok/wup.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "runtime/dqmem.h"
#include "runtime/dqrbf.h"

namespace vokplayer {

namespace {

constexpr int32_t kRingBytes = 64 * 1024;
constexpr int32_t kRingExtra = 4096;
// Passes without any sample out before a damaged stream counts as ended.
constexpr int32_t kIdlePasses = 64;

// The counted starts of what the decode uses; the engine may hold starts of its own.
struct Libraries {
  Libraries() {
    DQMEM_Init();
    DQRBF_Init();
    VEMDQD_Init();
  }
  ~Libraries() {
    VEMDQD_Finish();
    DQRBF_Finish();
    DQMEM_Finish();
  }
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;
};

}  // namespace

std::vector<int16_t> DecodeVemSamples(const std::string& path, const std::string& keycode, int64_t maxBytes) {
  std::string bytes;
  // The size is checked again after the read. The total at offset 12 needs 16 bytes, and the input
  // stream takes its size as an int32_t.
  if (!qel::PlatFileReadWhole(path.c_str(), &bytes, maxBytes + 1) || static_cast<int64_t>(bytes.size()) > maxBytes ||
      bytes.size() < 16 || bytes.size() > INT32_MAX) {
    return {};
  }
  const auto* head = reinterpret_cast<const uint8_t*>(bytes.data());
  if (head[0] != 0x80 || head[1] != 0x00) return {};
  const uint32_t total = qel::LoadBe32(head + 12);

  Libraries libraries;
  std::vector<int16_t> samples;
  // Elements are int16_t so that the ring is aligned for samples; 65536 + 4096 bytes make 34816 of
  // them.
  std::vector<int16_t> ringMemory(static_cast<size_t>(kRingBytes + kRingExtra) / 2);
  DqHandle in = DQMEM_Create(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  DqHandle out = DQRBF_Create(reinterpret_cast<uint8_t*>(ringMemory.data()), kRingBytes, kRingExtra);
  alignas(16) uint8_t work[VEMDQD_WORK_SIZE];
  VemDqdHandle decoder = nullptr;
  if (in != nullptr && out != nullptr) decoder = VEMDQD_Create(in, 1, &out, work, static_cast<int32_t>(sizeof work));
  if (decoder != nullptr) {
    if (!keycode.empty()) {
      const VokKey key = WUP_MakeKey(keycode.c_str(), static_cast<int32_t>(keycode.size()));
      const uint16_t words[4] = {0, key.start, key.mul, key.inc};
      VEMDQD_SetKey(decoder, words);
    }
    VEMDQD_Start(decoder);
    int32_t idle = 0;
    while (idle < kIdlePasses) {
      VEMDQD_ExecServer(decoder);
      bool moved = false;
      for (;;) {
        DqChunk chunk{};
        DQ_TakeChunk(out, DQ_LANE_DATA, kRingBytes, &chunk);
        if (chunk.data == nullptr || chunk.len <= 0) break;
        const size_t at = samples.size();
        const size_t room = total > at ? total - at : 0;
        // Samples past the header's total are dropped: with a total of 1000 and 900 held, a chunk
        // of 512 bytes adds 100, not 256.
        const size_t count = std::min<size_t>(static_cast<size_t>(chunk.len) / 2, room);
        samples.resize(at + count);
        std::memcpy(samples.data() + at, chunk.data, count * 2);
        // Handing the chunk back as free space lets the decoder write on; otherwise the ring would
        // stay full.
        DQ_PassChunk(out, DQ_LANE_FREE, &chunk);
        moved = true;
      }
      const int32_t state = VEMDQD_GetStat(decoder);
      if (state == VEMDQD_STAT_END || state < 0 || samples.size() >= total) break;
      // Only passes in a row count, so a slow start or a short gap does not end the decode.
      idle = moved ? 0 : idle + 1;
    }
    VEMDQD_Destroy(decoder);
  }
  if (out != nullptr) DQ_Destroy(out);
  if (in != nullptr) DQ_Destroy(in);
  return samples;
}

}  // namespace vokplayer
