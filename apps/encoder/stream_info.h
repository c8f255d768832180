// What a VOK or VEM file's header says, for the info tool and the decode entry.
#pragma once

#include <cstdint>
#include <string>

namespace qel::encoder {

struct StreamInfo {
  bool valid = false;
  int32_t fault = 0;         // why the player refuses the header (VOKB_HEADER_*; 0: it plays)
  bool vem = false;          // encoding type 5 or more
  int32_t encodingType = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  uint32_t totalSamples = 0;
  int32_t version = 0;
  bool scrambled = false;    // flags 8 or more
  bool needsKey = false;     // flags 8..15 of a version 4 or later header: only the keycode opens it
  int32_t headerOffset = 0;
  bool looped = false;
  uint32_t insertSamples = 0;
  uint32_t loopStartSample = 0;
  uint32_t loopEndSample = 0;
  uint32_t loopStartByte = 0;
  uint32_t loopEndByte = 0;
};

// Reads the header at the start of path. Every field is checked against the bytes read.
StreamInfo ReadStreamInfo(const std::string& path);
// The same for the first bytes of a stream (65539 are enough for any header) whose whole
// length is fileSize: a stream inside an archive or a container.
StreamInfo ReadStreamInfoBytes(const uint8_t* bytes, size_t size, int64_t fileSize);
// Bytes a header can take up: its offset field is 16 bits wide.
inline constexpr size_t kMaxStreamHeaderBytes = 0xFFFF + 4;

// Why the decoder refuses a header ReadStreamInfo accepted (empty: it decodes). The info
// tool and the decode entry share it, so the tool never shows what decoding refuses.
std::string StreamRefusal(const StreamInfo& info);

}  // namespace qel::encoder
