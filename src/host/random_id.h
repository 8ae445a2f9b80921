// Ids and tokens nobody can guess: bytes from the kernel's random source, written as lower-case
// hexadecimal. Unlike a seeded generator, what one id shows tells nothing about the next.
// Thread rule: any thread.
#pragma once

#include <cstddef>
#include <string>

namespace quillcase::host {

// 2 * `bytes` hexadecimal digits from `bytes` random bytes.
std::string random_hex(std::size_t bytes = 16);

}  // namespace quillcase::host
