// The 80-bit extended float of AIFF sample rates: whole numbers both ways, and the
// values a damaged file may hold.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/endian.h"

namespace {

using Bytes10 = std::array<uint8_t, 10>;

// The list includes zero and both sides of the signed 32-bit limit. The last value, 0xFFFFFFFF,
// would come back as -1 if it passed through a signed int.
TEST(ExtendedFloat, WholeNumbersRoundTrip) {
  for (uint32_t value : {0u, 1u, 2u, 8000u, 11025u, 44100u, 48000u, 96000u, 384000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    Bytes10 b{};
    qel::StoreBeExtended(b.data(), value);
    EXPECT_EQ(qel::LoadBeExtendedWhole(b.data()), int64_t{value}) << value;
  }
  Bytes10 b{};
  qel::StoreBeExtended(b.data(), 44100);
  // 44100 is 0xAC44, whose highest bit stands for 2^15. The exponent is therefore 16383 + 15 =
  // 0x400E, and the mantissa holds AC44 at its top with the leading one stored.
  EXPECT_EQ(b, (Bytes10{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
}

TEST(ExtendedFloat, FractionsTruncateAndNonsenseIsFlagged) {
  struct Case {
    Bytes10 bytes;
    int64_t expected;
  };
  // Truncation comes before the sign counts, so -0.5 gives 0 while -44100 gives -1. 2^63 does not
  // fit and becomes INT64_MAX; the last row's bits are 2^63 - 0.5, which truncates to that same
  // number.
  const Case cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, 44100},  // 44100.5
      {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},            // 0.5
      {{0xBF, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},            // -0.5 truncates to 0
      {{0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 0},               // -0
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -1},        // -44100
      {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT64_MAX},    // +infinity
      {{0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -1},           // -infinity
      {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, -1},           // not a number
      {{0x40, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}, INT64_MAX},    // 2^63
      {{0x40, 0x3D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, INT64_MAX},  // 2^63 - 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qel::LoadBeExtendedWhole(c.bytes.data()), c.expected) << int(c.bytes[0]) << " " << int(c.bytes[1]);
  }
}

}  // namespace
