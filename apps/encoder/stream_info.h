// What a VOK or VEM file's header says, for the info tool and the decode entry.
#pragma once

#include <cstdint>
#include <string>

namespace qel::encoder {

struct StreamInfo {
  bool valid = false;
  bool vem = false;          // encoding type 5 or more
  int32_t encodingType = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  uint32_t totalSamples = 0;
  int32_t version = 0;
  bool scrambled = false;    // flags 8 or more
  bool looped = false;
  uint32_t insertSamples = 0;
  uint32_t loopStartSample = 0;
  uint32_t loopEndSample = 0;
  uint32_t loopStartByte = 0;
  uint32_t loopEndByte = 0;
};

// Reads the header at the start of path. Every field is checked against the bytes read.
StreamInfo ReadStreamInfo(const std::string& path);

}  // namespace qel::encoder
