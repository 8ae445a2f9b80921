// Small UTF-8 helpers shared by the store's text handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillcase::store::utf8 {

// Decodes one code point at `i` into `code` and returns its length in bytes; a stray or cut
// byte counts as one code point of its own value.
inline std::size_t decode_at(std::string_view text, std::size_t i, std::uint32_t& code) {
  auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                   : (byte >> 3) == 0x1E   ? 4 : 1;
  if (i + length > text.size()) length = 1;
  code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return length;
}

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
inline bool is_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                     : (byte >> 3) == 0x1E   ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    std::uint32_t code = 0;
    decode_at(text, i, code);
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace quillcase::store::utf8
