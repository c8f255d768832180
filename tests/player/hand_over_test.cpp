// The message a later start hands to the running player: what one start writes the other
// reads back whole, a message read in pieces waits for the rest, and foreign bytes are
// refused before any size in them is used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/player/hand_over.h"

namespace vokplayer {
namespace {

TEST(HandOver, RoundTripAndPieces) {
  const std::vector<std::string> sent = {"/music/a.vok", "", std::string("/odd\nname\xff.wav", 15)};
  const std::string message = EncodeHandOver(sent);
  std::vector<std::string> got;
  size_t used = 0;
  ASSERT_EQ(DecodeHandOver(message + "next", &got, &used), HandOverRead::kComplete);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(used, message.size());
  for (size_t cut = 0; cut < message.size(); ++cut) {
    EXPECT_EQ(DecodeHandOver(message.substr(0, cut), &got, &used), HandOverRead::kIncomplete) << cut;
  }
  ASSERT_EQ(DecodeHandOver(EncodeHandOver({}), &got, &used), HandOverRead::kComplete);
  EXPECT_TRUE(got.empty());
}

TEST(HandOver, ForeignBytesAreRefused) {
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"another magic", "QELX" + be32(0)},
      {"another magic, cut short", "QX"},
      {"payload over the limit", "QELS" + be32(kHandOverMaxPayload + 1)},
      {"a path's size past the payload", "QELS" + be32(8) + be32(5) + "abcd"},
      {"a size cut inside the payload", "QELS" + be32(6) + be32(0) + "ab"},
      {"a huge path size", "QELS" + be32(4) + be32(0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = {"kept"};
    size_t used = 7;
    EXPECT_EQ(DecodeHandOver(c.bytes, &got, &used), HandOverRead::kInvalid) << c.why;
    EXPECT_EQ(got, std::vector<std::string>{"kept"}) << c.why;
    EXPECT_EQ(used, 7u) << c.why;
  }
}

}  // namespace
}  // namespace vokplayer
