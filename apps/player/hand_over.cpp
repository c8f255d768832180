/*
 * Packs a list of paths into one message and reads it back from bytes that may have arrived only
 * in part. A message is the magic, a big-endian payload size, then a size and the bytes for each
 * path. The decoder tells a short message from a wrong one, and sets its outputs only for a
 * complete one.
 */
#include "apps/player/hand_over.h"

#include <algorithm>
#include <utility>

#include "platform/endian.h"

namespace vokplayer {

namespace {

constexpr char kMagic[4] = {'Q', 'E', 'L', 'S'};

void AppendBe32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  qel::StoreBe32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

uint32_t ReadBe32(std::string_view bytes, size_t at) {
  return qel::LoadBe32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

}  // namespace

// One path of 5 bytes makes a payload of 4 + 5 = 9 and a message of 17 bytes.
std::string EncodeHandOver(const std::vector<std::string>& paths) {
  std::string payload;
  for (const std::string& path : paths) {
    AppendBe32(&payload, static_cast<uint32_t>(path.size()));
    payload += path;
  }
  std::string message(kMagic, sizeof kMagic);
  AppendBe32(&message, static_cast<uint32_t>(payload.size()));
  return message + payload;
}

HandOverRead DecodeHandOver(std::string_view bytes, std::vector<std::string>* paths, size_t* used) {
  // Compares as much of the magic as has arrived: a wrong first byte fails at once, while no bytes
  // at all count as incomplete.
  const size_t magicBytes = std::min(bytes.size(), sizeof kMagic);
  if (bytes.substr(0, magicBytes) != std::string_view(kMagic, magicBytes)) return HandOverRead::kInvalid;
  if (bytes.size() < kHandOverHeaderBytes) return HandOverRead::kIncomplete;
  const uint32_t payloadBytes = ReadBe32(bytes, 4);
  if (payloadBytes > kHandOverMaxPayload) return HandOverRead::kInvalid;
  if (bytes.size() - kHandOverHeaderBytes < payloadBytes) return HandOverRead::kIncomplete;
  const std::string_view payload = bytes.substr(kHandOverHeaderBytes, payloadBytes);
  std::vector<std::string> found;
  for (size_t at = 0; at < payload.size();) {
    if (payload.size() - at < 4) return HandOverRead::kInvalid;
    const uint32_t size = ReadBe32(payload, at);
    at += 4;
    if (payload.size() - at < size) return HandOverRead::kInvalid;
    found.emplace_back(payload.substr(at, size));
    at += size;
  }
  *paths = std::move(found);
  *used = kHandOverHeaderBytes + payloadBytes;
  return HandOverRead::kComplete;
}

}  // namespace vokplayer
