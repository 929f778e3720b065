// Takes numbers and texts off the front of a fuzzer's input, so that one
// byte string can drive a whole sequence of calls. Past the end every
// number reads as 0 and every text as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace fuzzing {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool empty() const { return at_ >= size_; }
  [[nodiscard]] size_t left() const { return size_ - at_; }

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  template <typename Int>
  Int integer() {
    using Unsigned = std::make_unsigned_t<Int>;
    Unsigned value = 0;
    for (size_t i = 0; i < sizeof(Int); ++i) value = static_cast<Unsigned>((value << 8) | byte());
    Int result;
    std::memcpy(&result, &value, sizeof result);
    return result;
  }

  // A text whose length is the next byte (at most what is left).
  std::string text() {
    size_t length = byte();
    length = length < left() ? length : left();
    std::string t(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return t;
  }

  // Everything that is left.
  std::string rest() {
    std::string t(reinterpret_cast<const char*>(data_ + at_), left());
    at_ = size_;
    return t;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Stops the fuzzer with a message when a property of the code fails.
[[noreturn]] void propertyFailed(const char* what);

}  // namespace fuzzing
