// Owning wrapper for one C resource: a pointer to a library object or a file descriptor.
// Moves, never copies, and releases exactly once. `Release` is a function object type called
// with the held value; `Invalid` is the value that holds nothing (nullptr, or -1 for a file
// descriptor).
//
//   Handle<sqlite3_stmt*, ReleaseWith<sqlite3_finalize>> stmt;
//   Handle<GBytes*, ReleaseWith<g_bytes_unref>> bytes(g_bytes_new(data, size));
//   Handle<int, ReleaseWith<::close>, -1> fd(::open(path, O_RDONLY));
#pragma once

#include <utility>

namespace quillcase {

// Calls the C function `Fn` on the value: the usual `Release` of a handle.
template <auto Fn>
struct ReleaseWith {
  template <typename T>
  void operator()(T value) const noexcept {
    Fn(value);
  }
};

template <typename T, typename Release, T Invalid = T{}>
class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(T value) noexcept : value_(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, Invalid)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Invalid));
    return *this;
  }
  ~Handle() { reset(); }

  T get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Invalid; }
  // Gives the value up without releasing it.
  T release() noexcept { return std::exchange(value_, Invalid); }
  void reset(T value = Invalid) noexcept {
    if (value_ != Invalid) Release{}(value_);
    value_ = value;
  }
  // For C out-parameters (`GError**`, `sqlite3**`): releases what is held and hands out the slot.
  T* out() noexcept {
    reset();
    return &value_;
  }

 private:
  T value_ = Invalid;
};

}  // namespace quillcase
