#include "apps/encoder/stream_info.h"

#include <string>
#include <vector>

#include "codec/vok/vokb.h"
#include "platform/file.h"

namespace qel::encoder {

namespace {

// A header offset is 16 bits wide, so the whole header lies in the first 65539 bytes.
constexpr int64_t kMaxHeaderBytes = 0xFFFF + 4;

}  // namespace

StreamInfo ReadStreamInfo(const std::string& path) {
  StreamInfo info;
  std::string bytes;
  if (!PlatFileReadWhole(path.c_str(), &bytes, kMaxHeaderBytes)) return info;
  const std::vector<uint8_t> head(bytes.begin(), bytes.end());
  const size_t got = head.size();
  if (got < 20) return info;

  // The stream decoder's own header reader decides; a VEM header only needs to be
  // recognised here, so it is read as if a VEM decoder were attached.
  VokbHandle header{};
  VOKB_Reset(&header);
  header.vemAttached = 1;
  if (VOKB_DecodeHeaderVok(&header, head.data(), static_cast<int32_t>(got)) <= 0) return info;

  info.valid = true;
  info.encodingType = header.encodingType;
  info.vem = header.kind == VOKB_KIND_VEM;
  info.channels = header.channels;
  info.sampleRate = static_cast<int32_t>(header.sampleRate);
  info.totalSamples = header.totalSamples;
  // The VEM branch leaves version and flags to the VEM decoder: they sit at the same
  // offsets. VEM reads the flags byte as signed (128 and above: plain); VOK version 3 is
  // never scrambled.
  if (info.vem) {
    info.version = head[0x12];
    info.scrambled = static_cast<int8_t>(head[0x13]) >= 8;
    return info;
  }
  info.version = header.version;
  info.scrambled = header.version >= 4 && header.flags >= 8;
  info.looped = header.loopCount == 1;
  if (info.looped) {
    info.insertSamples = header.loopInsertSamples;
    info.loopStartSample = header.loopStartSample;
    info.loopStartByte = header.loopStartByte;
    info.loopEndSample = header.loopEndSample;
    info.loopEndByte = header.loopEndByte;
  }
  return info;
}

}  // namespace qel::encoder
