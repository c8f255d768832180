// The VEM stream format shared by the encoder and the decoder: stream header, frame
// header, the format's own allocation table, the end record and the scfsi scrambling.
#pragma once

#include <cstdint>

namespace qel::vem {

inline constexpr int32_t kHeaderBytes = 36;
inline constexpr int32_t kHeaderOffset = kHeaderBytes - 4;
inline constexpr uint8_t kEncodingTypeDc = 0x10;
inline constexpr uint8_t kEncodingType = 0x11;
inline constexpr uint8_t kVersion = 6;
inline constexpr uint8_t kFlagsScrambled = 8;
inline constexpr char kTag[] = "(c)QEL";
inline constexpr int32_t kTagOffset = 0x1E;

inline constexpr uint8_t kFrameHeader[4] = {0xFF, 0xF5, 0xE0, 0xC0};
inline constexpr int32_t kSamplesPerFrame = 1152;
inline constexpr int32_t kSamplesPerGranule = 96;
inline constexpr int32_t kGranulesPerFrame = 12;
inline constexpr int32_t kSubbands = 32;
inline constexpr int32_t kCodedSubbands = 30;  // subbands 30 and 31 are never coded
inline constexpr int32_t kUncodedScaleIndex = 63;

inline constexpr int32_t kEndRecordBytes = 17;
inline constexpr uint8_t kEndRecord[kEndRecordBytes] = {0x00, 0x80, 0x01, 0x00, 0x0C, 'V', 'E', 'M', 'E',
                                                        '(',  'c',  ')',  'Q',  'E',  'L', 0x00, 0x00};
// The four bytes the sync search recognises as the end of the stream.
inline constexpr uint32_t kEndMark = 0x8001000Cu;

// Allocation bits per subband, and the highest allocation value of each subband.
constexpr int32_t AllocBits(int32_t sb) { return sb < 4 ? 4 : (sb < 11 ? 3 : 2); }
constexpr int32_t MaxAlloc(int32_t sb) {
  return sb >= kCodedSubbands ? 0 : (1 << AllocBits(sb)) - 1;
}

// Index into kQuantClasses for allocation value alloc (1..MaxAlloc) of subband sb.
// Subbands 0-3: 3, 5, 7, 9, 15 ... 16383 levels; 4-10: 3, 5, 9, 15, 31, 63, 127;
// 11-29: 3, 5, 9.
constexpr int32_t QuantClassIndex(int32_t sb, int32_t alloc) {
  if (sb < 4) return alloc - 1;
  constexpr int32_t kMid[7] = {0, 1, 3, 4, 5, 6, 7};
  return kMid[alloc - 1];
}

// The XOR applied to the scfsi of subband s (1..29) under key word w: bits 2(s-1) and up
// of w taken as a signed 16-bit value, so subbands above 8 see the sign (3 or 0).
constexpr uint32_t ScfsiXor(uint16_t word, int32_t sb) {
  int32_t signedWord = static_cast<int16_t>(word);
  int32_t shift = 2 * (sb - 1);
  if (shift > 30) shift = 30;  // the sign fills every higher bit anyway
  return static_cast<uint32_t>(signedWord >> shift) & 3u;
}

}  // namespace qel::vem
