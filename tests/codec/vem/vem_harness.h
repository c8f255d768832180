// Drives the VEM encoder and decoder over DQ ring buffers for tests, and reads VEM
// streams independently of the decoder (frame lengths and side information), so tests
// can count, cut and rewrite frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemtest {

struct EncodeOptions {
  std::vector<int32_t> bap;  // empty: the default pattern
  std::string key;           // empty: not scrambled
  bool dcMode = false;
  int32_t rate = 24000;
  std::optional<uint32_t> total;  // default: the number of samples given
  int32_t drainPerStep = -1;      // output bytes taken per server step; -1: all
};

std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, const EncodeOptions& options = {});

struct DecodeOptions {
  std::optional<std::vector<uint16_t>> key;  // given with VEMDQD_SetKey
  int32_t inRing = 65536;   // input ring size
  int32_t inExtra = 4096;   // its mirror area
  int32_t feedPerStep = -1;  // input bytes added per server step; -1: all that fit
};

struct DecodeResult {
  std::vector<int16_t> pcm;
  int32_t state = -1;
  int32_t numSmpl = 0;
  int32_t decBytes = 0;
  int64_t callbackBytes = 0;
};

DecodeResult Decode(const std::vector<uint8_t>& stream, const DecodeOptions& options = {});

// Side information of one frame as stored in the stream.
struct FrameInfo {
  size_t offset = 0;  // of the frame header in the stream
  size_t length = 0;  // bytes, up to the next byte boundary
  int alloc[32] = {};
  int scfsi[32] = {};                  // as stored (scrambled or not)
  size_t scfsiBitPos[32] = {};         // bit position of each stored scfsi in the stream
  int firstScaleIndex[32] = {};        // the first scale factor sent per coded subband
};

// Parses a frame at byte offset; the frame must be one of ours (mono, layer II).
// For a scrambled stream pass the key words so scale factor counts come out right.
FrameInfo ParseFrame(const std::vector<uint8_t>& stream, size_t offset, const uint16_t* key = nullptr);

// Every frame of a stream written by the encoder (header of 36 bytes, frames, end
// record). Fails the current test when the stream does not end with the end record.
std::vector<FrameInfo> ParseStream(const std::vector<uint8_t>& stream, const uint16_t* key = nullptr);

// 16-bit mono PCM of a WAV file.
std::vector<int16_t> ReadWav(const std::string& path);

// The best signal-to-noise ratio in dB of decoded against source over lags -8..8
// (decoded[i] compared with source[i - lag]); lagOut receives the lag.
double SnrDb(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, int* lagOut = nullptr);

}  // namespace vemtest
