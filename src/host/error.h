// The host's one failure type: every host operation that can fail returns
// std::expected<T, HostError>, and QUILLCASE_TRY passes one on.
// Thread rule: a plain value; any thread.
#pragma once

#include <string>

namespace quillcase::host {

struct HostError {
  std::string kind;                // what failed, one word: "CannotOpenDisplay", "NotAllowedByAcl"
  std::string detail;              // the text a page's promise rejects with, or that a report names
  std::string debug_text() const;  // `CannotOpenDisplay(":99")`
};

}  // namespace quillcase::host
