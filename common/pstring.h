// PString: a string of at most 255 bytes stored with its length, in fixed
// storage. Assignments and concatenations that would exceed 255 bytes keep
// the first 255, as every string of the program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

struct PString {
  static constexpr std::size_t kMax = 255;

  std::uint8_t len = 0;
  char data[kMax] = {};

  PString() = default;
  PString(std::string_view text) { Assign(text); }                // NOLINT: implicit by design
  PString(const char* text) : PString(std::string_view(text)) {}  // NOLINT

  void Assign(std::string_view text) {
    len = 0;
    Append(text);
  }
  PString& Append(std::string_view text) {
    std::size_t room = kMax - len;
    std::size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memcpy(data + len, text.data(), n);
    len = static_cast<std::uint8_t>(len + n);
    return *this;
  }
  PString& Append(char c) { return Append(std::string_view(&c, 1)); }

  std::string_view view() const { return {data, len}; }
  bool empty() const { return len == 0; }
  std::size_t size() const { return len; }
  // 1-based access, as positions in a PString are counted from 1.
  char At(std::size_t pos) const { return data[pos - 1]; }
  // Removes `count` bytes from the front.
  void DropFront(std::size_t count) {
    if (count >= len) {
      len = 0;
      return;
    }
    std::memmove(data, data + count, len - count);
    len = static_cast<std::uint8_t>(len - count);
  }
  void Truncate(std::size_t n) {
    if (n < len) len = static_cast<std::uint8_t>(n);
  }

  friend bool operator==(const PString& a, const PString& b) { return a.view() == b.view(); }
  friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const PString& a, const char* b) { return a.view() == b; }
};

// Concatenation that keeps the first 255 bytes.
inline PString operator+(PString a, std::string_view b) { return a.Append(b); }
inline PString operator+(PString a, const PString& b) { return a.Append(b.view()); }
inline PString operator+(PString a, const char* b) { return a.Append(std::string_view(b)); }
inline PString operator+(PString a, char c) { return a.Append(c); }
