// The message a later start of the player sends the running one: the files of its command
// line. "QELS", the payload's size (big-endian 32 bits), then each path as its size (the
// same) and its bytes. Sizes are checked before anything is taken from them, so a message
// from anyone else can only be refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokplayer {

inline constexpr uint32_t kHandOverMaxPayload = 16 * 1024 * 1024;
inline constexpr size_t kHandOverHeaderBytes = 8;

std::string EncodeHandOver(const std::vector<std::string>& paths);

enum class HandOverRead { kIncomplete, kComplete, kInvalid };
// Reads one message from the front of `bytes`. kComplete fills `paths` and `used` (the
// message's size); kIncomplete wants more bytes; kInvalid is not such a message.
HandOverRead DecodeHandOver(std::string_view bytes, std::vector<std::string>* paths, size_t* used);

}  // namespace vokplayer
