// The application context, built from the configuration embedded at build time.
// Thread rule: a plain function; `run` calls it once on the context thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "host/context.h"
#include "host/error.h"

namespace quillcase::app {

// "major.minor.patch[-pre][+build]", numbers without leading zeros.
std::expected<host::SemVer, host::HostError> parse_semver(std::string_view text);

// Builds the context from `app_json` and `grant_json`; the error's detail names what failed to
// parse.
std::expected<host::AppContext, host::HostError> build_app_context_from(
    std::string_view app_json, std::string_view grant_json);

// The context from the embedded configuration, assets and icon.
std::expected<host::AppContext, host::HostError> build_app_context();

}  // namespace quillcase::app
