// Small helpers for the wave library tests: a builder of RIFF and AIFF files chunk by
// chunk (so a test shows exactly which bytes are wrong), a scratch folder, and runners
// for the independent tools used as oracles.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "support/test_system.h"

namespace wavetest {

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBe(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// An 80-bit extended float of a positive integer.
inline std::array<uint8_t, 10> Extended(uint32_t value) {
  std::array<uint8_t, 10> out{};
  qel::StoreBeExtended(out.data(), value);
  return out;
}

// Builds a file: container head, then chunks; the container size is the total unless set.
class FileBuilder {
 public:
  explicit FileBuilder(bool aiff) : aiff_(aiff) {
    PutId(bytes_, aiff ? "FORM" : "RIFF");
    Put(0, 4);
    PutId(bytes_, aiff ? "AIFF" : "WAVE");
  }
  void Put(uint64_t v, int n) { aiff_ ? PutBe(bytes_, v, n) : PutLe(bytes_, v, n); }
  // A chunk with a given body; `declared` overrides the size field. Adds the pad byte
  // after an odd body unless told not to.
  FileBuilder& Chunk(const char* id, const Bytes& body, int64_t declared = -1, bool pad = true) {
    PutId(bytes_, id);
    Put(declared < 0 ? body.size() : static_cast<uint64_t>(declared), 4);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    if (pad && (body.size() & 1) != 0) bytes_.push_back(0);
    return *this;
  }
  FileBuilder& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  Bytes Finish(int64_t containerSize = -1) {
    Bytes out = bytes_;
    uint64_t size = containerSize < 0 ? out.size() - 8 : static_cast<uint64_t>(containerSize);
    for (int i = 0; i < 4; ++i) {
      out[4 + i] = static_cast<uint8_t>(aiff_ ? size >> (24 - 8 * i) : size >> (8 * i));
    }
    return out;
  }

 private:
  bool aiff_;
  Bytes bytes_;
};

// "fmt " body: tag 1, and byte rate / block size derived unless given.
inline Bytes FmtBody(uint32_t channels, uint32_t rate, uint32_t bits, int64_t blockSize = -1,
                     int64_t byteRate = -1) {
  uint32_t block = blockSize < 0 ? channels * ((bits + 7) / 8) : static_cast<uint32_t>(blockSize);
  uint32_t perSecond = byteRate < 0 ? rate * block : static_cast<uint32_t>(byteRate);
  Bytes b;
  PutLe(b, 1, 2);
  PutLe(b, channels, 2);
  PutLe(b, rate, 4);
  PutLe(b, perSecond, 4);
  PutLe(b, block, 2);
  PutLe(b, bits, 2);
  return b;
}

inline Bytes CommBody(uint32_t channels, uint32_t frames, uint32_t bits,
                      std::array<uint8_t, 10> rate) {
  Bytes b;
  PutBe(b, channels, 2);
  PutBe(b, frames, 4);
  PutBe(b, bits, 2);
  b.insert(b.end(), rate.begin(), rate.end());
  return b;
}

inline Bytes SsndBody(const Bytes& samples, uint32_t offset = 0) {
  Bytes b;
  PutBe(b, offset, 4);
  PutBe(b, 0, 4);
  b.insert(b.end(), offset, 0);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// 16-bit little-endian samples.
inline Bytes Le16(const std::vector<int16_t>& v) {
  Bytes b;
  for (int16_t s : v) PutLe(b, static_cast<uint16_t>(s), 2);
  return b;
}
inline Bytes Be16(const std::vector<int16_t>& v) {
  Bytes b;
  for (int16_t s : v) PutBe(b, static_cast<uint16_t>(s), 2);
  return b;
}

// A scratch folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() { path_ = qeltest::MakeScratchFolder("qelwave"); }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).generic_string(); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string p = File(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command; its standard output, and whether it exited with 0.
inline bool Run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status == 0;
}

inline bool HaveTool(const std::string& check) { return Run(check + " >/dev/null 2>&1"); }

}  // namespace wavetest
