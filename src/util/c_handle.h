// Owning wrapper for a C library handle: moves, never copies, frees exactly once.
#pragma once

#include <utility>

namespace quillcase {

// `Free` is a function object type that releases a non-null `T*`.
template <typename T, typename Free>
class CHandle {
 public:
  CHandle() noexcept = default;
  explicit CHandle(T* raw) noexcept : raw_(raw) {}
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  CHandle(CHandle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  CHandle& operator=(CHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.raw_, nullptr));
    return *this;
  }
  ~CHandle() { reset(); }

  T* get() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  T* release() noexcept { return std::exchange(raw_, nullptr); }
  void reset(T* raw = nullptr) noexcept {
    if (raw_ != nullptr) Free{}(raw_);
    raw_ = raw;
  }

 private:
  T* raw_ = nullptr;
};

}  // namespace quillcase
