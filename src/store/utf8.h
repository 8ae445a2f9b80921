// Small UTF-8 helpers shared by the store's text handling, on ICU's decoder.
#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillcase::store::utf8 {

// Decodes one code point at `i` into `code` and returns its length in bytes. A byte that does
// not start a well-formed sequence (a stray or cut byte, an overlong form, a surrogate, a lead
// byte beyond U+10FFFF) counts as one code point of its own value.
inline std::size_t decode_at(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + i);
  // A sequence takes four bytes at most, so ICU never sees a length beyond its int32_t.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, 4));
  std::int32_t next = 0;
  UChar32 decoded = 0;
  U8_NEXT(bytes, next, length, decoded);
  if (decoded < 0) {
    code = bytes[0];
    return 1;
  }
  code = static_cast<std::uint32_t>(decoded);
  return static_cast<std::size_t>(next);
}

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
inline bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + i);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, 4));
    std::int32_t next = 0;
    UChar32 decoded = 0;
    U8_NEXT(bytes, next, length, decoded);
    if (decoded < 0) return false;
    i += static_cast<std::size_t>(next);
  }
  return true;
}

}  // namespace quillcase::store::utf8
