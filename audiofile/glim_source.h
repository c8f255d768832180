// The buffered file layer over bytes that are not a file of their own: an archive's entry,
// a buffer in memory. The wave reader opens them through GlimReadFrom as it opens a path.
#pragma once

#include <cstdint>
#include <span>

#include "audiofile/glim.h"

namespace qel {

// Random access to bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Up to n bytes at offset: the count read (less only at the end), or -1 on a fault.
  virtual int64_t ReadAt(uint64_t offset, void* out, uint64_t n) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  int64_t ReadAt(uint64_t offset, void* out, uint64_t n) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// While it lives, files the layer opens (whatever their name) read `source`; the default
// table is back afterwards. A file keeps the table it was opened with, so one opened here
// may be read after this ends, while `source` lives. One at a time (the table is global).
class GlimReadFrom {
 public:
  explicit GlimReadFrom(const ByteSource& source);
  ~GlimReadFrom();
  GlimReadFrom(const GlimReadFrom&) = delete;
  GlimReadFrom& operator=(const GlimReadFrom&) = delete;
};

}  // namespace qel
