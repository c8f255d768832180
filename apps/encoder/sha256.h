// SHA-256 of a byte string or a file, as lower-case hex: the digests the encoder's JSON
// report gives for its outputs, so a script can check them with sha256sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::encoder {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest as 64 hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_{};
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes so far
};

std::string Sha256Hex(std::string_view bytes);
// nullopt when the file cannot be read to its end.
std::optional<std::string> Sha256OfFile(const std::string& path);

}  // namespace qel::encoder
