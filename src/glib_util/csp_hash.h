// The text of a content-security-policy hash entry for a script: "'sha256-" followed by the
// standard Base64 form of the SHA-256 digest of the script's bytes, followed by "'".
// Used by the asset embedder at build time. Thread rule: a pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillcase {

std::string csp_hash_text(std::string_view bytes);

}  // namespace quillcase
