// The application context as the app builds it, for host tests. A context that cannot be built
// fails the calling test with the error's text: the failure is thrown, so that a fixture's
// constructor or a shared static reports it too instead of using a value that is not there.
#pragma once

#include <stdexcept>
#include <utility>

#include "app/app_context.h"

namespace quillcase::testing {

inline host::AppContext built_app_context() {
  auto context = app::build_app_context();
  if (!context) {
    throw std::runtime_error("the application context cannot be built: " +
                             context.error().debug_text());
  }
  return std::move(*context);
}

}  // namespace quillcase::testing
