#include "apps/encoder/stream_info.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/endian.h"

namespace qel::encoder {

StreamInfo ReadStreamInfo(const std::string& path) {
  StreamInfo info;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return info;
  uint8_t head[512] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got < 20 || head[0] != 0x80 || head[1] != 0x00) return info;
  const size_t headerBytes = std::min<size_t>(qel::LoadBe16(head + 2) + 4u, got);
  info.valid = true;
  info.encodingType = head[4];
  info.vem = info.encodingType >= 5;
  info.channels = head[7];
  info.sampleRate = static_cast<int32_t>(qel::LoadBe32(head + 8));
  info.totalSamples = qel::LoadBe32(head + 12);
  info.version = head[0x12];
  // VEM reads the flags byte as signed (128 and above: plain); VOK version 3 is never scrambled.
  info.scrambled = info.vem ? static_cast<int8_t>(head[0x13]) >= 8 : (info.version >= 4 && head[0x13] >= 8);
  if (info.vem) return info;
  // The loop block follows the history words (version 4) or the fixed fields (version 3).
  size_t loopAt = info.version >= 4 ? 0x20 : 0x14;
  if (info.version >= 4 && info.channels > 2) loopAt += 4u * static_cast<size_t>(info.channels - 2);
  if (loopAt + 24 <= headerBytes && qel::LoadBe16(head + loopAt + 2) == 1) {
    info.looped = true;
    info.insertSamples = qel::LoadBe16(head + loopAt);
    info.loopStartSample = qel::LoadBe32(head + loopAt + 8);
    info.loopStartByte = qel::LoadBe32(head + loopAt + 12);
    info.loopEndSample = qel::LoadBe32(head + loopAt + 16);
    info.loopEndByte = qel::LoadBe32(head + loopAt + 20);
  }
  return info;
}

}  // namespace qel::encoder
