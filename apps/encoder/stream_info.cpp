#include "apps/encoder/stream_info.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/vok/vokb.h"
#include "platform/file.h"

namespace qel::encoder {

namespace {

// A header offset is 16 bits wide, so the whole header lies in the first 65539 bytes.
constexpr int64_t kMaxHeaderBytes = 0xFFFF + 4;
// The decode job writes a two-channel output at most; the player's handle has two.
constexpr int32_t kMaxChannels = 2;

// Flags 8..15 in a version 4 or later header take the key from the keycode; 16 and above
// use a key derived from the header itself.
bool NeedsKey(int32_t version, int32_t flags) { return version >= 4 && flags >= 8 && flags < 16; }

}  // namespace

StreamInfo ReadStreamInfo(const std::string& path) {
  std::string bytes;
  PlatFileInfo file;
  if (!PlatFileStat(path.c_str(), &file) || !PlatFileReadWhole(path.c_str(), &bytes, kMaxHeaderBytes)) return {};
  return ReadStreamInfoBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file.sizeInBytes);
}

StreamInfo ReadStreamInfoBytes(const uint8_t* bytes, size_t size, int64_t fileSize) {
  StreamInfo info;
  // An exact copy of at most a header's bytes: the header reader never looks further.
  const std::vector<uint8_t> head(bytes, bytes + std::min<size_t>(size, kMaxHeaderBytes));
  const size_t got = head.size();
  if (got < 20) return info;

  // The stream decoder's own header reader decides; a VEM header only needs to be
  // recognised here, so it is read as if a VEM decoder were attached.
  VokbHandle header{};
  VOKB_Reset(&header);
  header.vemAttached = 1;
  if (VOKB_DecodeHeaderVok(&header, head.data(), static_cast<int32_t>(got)) <= 0) return info;

  info.valid = true;
  info.fault = VOKB_CheckHeader(&header, kMaxChannels, fileSize);
  info.encodingType = header.encodingType;
  info.vem = header.kind == VOKB_KIND_VEM;
  info.channels = header.channels;
  info.sampleRate = static_cast<int32_t>(header.sampleRate);
  info.totalSamples = header.totalSamples;
  info.headerOffset = (head[2] << 8) | head[3];
  // The VEM branch leaves version and flags to the VEM decoder: they sit at the same
  // offsets. VEM reads the flags byte as signed (128 and above: plain); VOK version 3 is
  // never scrambled.
  if (info.vem) {
    info.version = head[0x12];
    const int32_t flags = static_cast<int8_t>(head[0x13]);
    info.scrambled = flags >= 8;
    info.needsKey = NeedsKey(info.version, flags);
    return info;
  }
  info.version = header.version;
  info.scrambled = header.version >= 4 && header.flags >= 8;
  info.needsKey = NeedsKey(header.version, header.flags);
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

std::string StreamRefusal(const StreamInfo& info) {
  if (!info.valid) return "not a VOK or VEM stream";
  switch (info.fault) {
    case VOKB_HEADER_OK:
      break;
    case VOKB_HEADER_TYPE:
      return "unknown stream type " + std::to_string(info.encodingType);
    case VOKB_HEADER_SHORT:
      return "VEM header too short";
    case VOKB_HEADER_CHANNELS:
      return "unsupported channel count " + std::to_string(info.channels);
    case VOKB_HEADER_RATE:
      return "unsupported sample rate " + std::to_string(static_cast<uint32_t>(info.sampleRate));
    case VOKB_HEADER_TOTAL:
      return "no samples";
    case VOKB_HEADER_CUT:
      return "samples past the end of the file";
    default:
      return "loop points that do not fit the stream (samples " + std::to_string(info.loopStartSample) + "-" +
             std::to_string(info.loopEndSample) + ", bytes " + std::to_string(info.loopStartByte) + "-" +
             std::to_string(info.loopEndByte) + ")";
  }
  if (info.totalSamples > INT32_MAX) return "sample total " + std::to_string(info.totalSamples) + " out of range";
  return std::string();
}

}  // namespace qel::encoder
