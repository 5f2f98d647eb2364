// Text written through a pointer into room made first: a short key or text
// is then a few stores, not a string's append.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace zuvex {

// Its room is lent, or its own; should the text outgrow it, it moves to
// memory of its own.
class TextBuffer {
 public:
  TextBuffer() = default;
  // Room lent: `size` bytes at `room`.
  TextBuffer(char* room, size_t size) : data_(room), size_(size) {}
  // Room of its own, `size` bytes.
  explicit TextBuffer(size_t size) { room(size); }
  TextBuffer(TextBuffer&& other) noexcept { *this = std::move(other); }
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    own_ = std::move(other.own_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    used_ = std::exchange(other.used_, 0);
    return *this;
  }

  // Room for `bytes` more from the end; moves what is written when it
  // grows.
  char* room(size_t bytes) {
    if (size_ - used_ < bytes) {
      const size_t size = std::max(used_ + bytes, size_ + size_ / 2);
      std::unique_ptr<char[]> grown(new char[size]);
      if (used_ != 0) std::memcpy(grown.get(), data_, used_);
      own_ = std::move(grown);
      data_ = own_.get();
      size_ = size;
    }
    return data_ + used_;
  }
  // What was written up to `end`, in the room made last, is kept.
  void keepTo(const char* end) { used_ = static_cast<size_t>(end - data_); }
  void append(std::string_view text) {
    if (text.empty()) return;
    char* at = room(text.size());
    std::memcpy(at, text.data(), text.size());
    keepTo(at + text.size());
  }

  std::string_view view() const { return {data_, used_}; }
  char* data() { return data_; }
  size_t size() const { return used_; }
  void clear() { used_ = 0; }

 private:
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};

}  // namespace zuvex
