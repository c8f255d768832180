// Explicit byte-order load/store helpers. Every stream integer in the suite goes
// through these; nothing casts structs onto bytes.
#pragma once

#include <cstdint>

namespace qel {

inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t LoadBe24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t LoadLe24(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }

inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void StoreLe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// 80-bit IEEE 754 extended floats, big-endian, as AIFF keeps its sample rate: sign and
// 15-bit biased exponent, then a 64-bit mantissa with an explicit integer bit.
inline constexpr int kExtendedBias = 16383;

// The value truncated toward zero. -1 when that is negative or the value is not a number;
// 2^63 and more (infinity too) give INT64_MAX, so callers clamp without overflow.
inline int64_t LoadBeExtendedWhole(const uint8_t* p) {
  const bool negative = (p[0] & 0x80) != 0;
  const int exponent = ((p[0] & 0x7F) << 8) | p[1];
  const uint64_t mantissa = (uint64_t{LoadBe32(p + 2)} << 32) | LoadBe32(p + 6);
  if (exponent == 0x7FFF) {
    const bool notANumber = (mantissa << 1) != 0;
    return (notANumber || negative) ? -1 : INT64_MAX;
  }
  const int power = exponent - kExtendedBias;
  if (mantissa == 0 || power < 0) return 0;  // zero, or below 1 either way
  if (negative) return -1;
  if (power > 62) return INT64_MAX;
  return static_cast<int64_t>(mantissa >> (63 - power));
}

// A whole number exactly (every 32-bit value fits the 64-bit mantissa).
inline void StoreBeExtended(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 10; ++i) p[i] = 0;
  if (value == 0) return;
  int top = 31;
  while ((value >> top) == 0) --top;
  const uint64_t mantissa = uint64_t{value} << (63 - top);
  StoreBe16(p, static_cast<uint16_t>(kExtendedBias + top));
  StoreBe32(p + 2, static_cast<uint32_t>(mantissa >> 32));
  StoreBe32(p + 6, static_cast<uint32_t>(mantissa));
}

}  // namespace qel
