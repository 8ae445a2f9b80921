/*
 * Formats a HostError for reports as its kind followed by its detail, quoted and escaped as a JSON
 * string.
 */
#include "host/error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quillcase::host {

// The replace handler turns invalid UTF-8 in the detail into U+FFFD instead of letting dump throw.
std::string HostError::debug_text() const {
  return fmt::format(
      "{}({})", kind,
      nlohmann::json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quillcase::host
