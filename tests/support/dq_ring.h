// A DQ ring buffer over its own memory, for tests and drivers that feed a codec from bytes
// in memory and collect what it writes.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/dq.h"
#include "runtime/dqrbf.h"

namespace qeltest {

class DqRing {
 public:
  static constexpr int32_t kDefaultExtra = 4096;

  explicit DqRing(int32_t size, int32_t extra = kDefaultExtra) : memory_(static_cast<size_t>(size + extra)) {
    handle_ = DQRBF_Create(memory_.data(), size, extra);
  }
  ~DqRing() { DQ_Destroy(handle_); }
  DqRing(const DqRing&) = delete;
  DqRing& operator=(const DqRing&) = delete;
  DqHandle get() const { return handle_; }

  // Writes as much of bytes[pos..] as there is room for; returns the new pos.
  size_t Fill(const uint8_t* bytes, size_t size, size_t pos) {
    while (pos < size) {
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(handle_, DQ_LANE_FREE, static_cast<int32_t>(std::min<size_t>(size - pos, 1 << 20)), &c);
      if (c.data == nullptr || c.len <= 0) break;
      std::memcpy(c.data, bytes + pos, static_cast<size_t>(c.len));
      DQ_PassChunk(handle_, DQ_LANE_DATA, &c);
      pos += static_cast<size_t>(c.len);
    }
    return pos;
  }

  // Moves up to limit bytes (-1: all) of the data lane into out.
  void Drain(std::vector<uint8_t>& out, int32_t limit = -1) {
    int32_t left = limit < 0 ? INT32_MAX : limit;
    while (left > 0) {
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(handle_, DQ_LANE_DATA, left, &c);
      if (c.data == nullptr || c.len <= 0) break;
      out.insert(out.end(), c.data, c.data + c.len);
      left -= c.len;
      DQ_PassChunk(handle_, DQ_LANE_FREE, &c);
    }
  }

 private:
  std::vector<uint8_t> memory_;
  DqHandle handle_ = nullptr;
};

}  // namespace qeltest
