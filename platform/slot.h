// Storage for one object inside a record that itself only has 4-byte alignment (records
// placed in caller work areas). The object sits at the first suitably aligned address
// inside the slot, so the slot carries the worst-case slack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace qel {

template <typename T>
class AlignedSlot {
 public:
  template <typename... Args>
  T* Construct(Args&&... args) {
    return new (Address()) T(std::forward<Args>(args)...);
  }
  void Destroy() { Get()->~T(); }
  T* Get() { return std::launder(static_cast<T*>(Address())); }

 private:
  void* Address() {
    auto addr = reinterpret_cast<uintptr_t>(bytes_);
    addr = (addr + alignof(T) - 1) & ~(uintptr_t{alignof(T)} - 1);
    return reinterpret_cast<void*>(addr);
  }

  static constexpr size_t kSlack = alignof(T) > 4 ? alignof(T) - 4 : 0;
  alignas(4) unsigned char bytes_[sizeof(T) + kSlack];
};

}  // namespace qel
