// A context for host tests that do not link the app: the application identifier and the window
// permission set as the repository configures it (config/grant.json), read by the host's own
// reader. A grant that cannot be read is thrown with its text, which fails the calling test (or
// a fixture, or a shared static) with that text.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "host/acl.h"
#include "host/context.h"

namespace quillcase::testing {

inline host::Grant configured_grant() {
  const std::filesystem::path file =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "config" /
      "grant.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto grant = host::parse_grant(text);
  if (!grant) throw std::runtime_error("the grant cannot be read: " + grant.error().debug_text());
  return std::move(*grant);
}

inline host::AppContext host_test_context() {
  host::AppContext context;
  context.identifier = "com.norvelle.quillcase";
  context.grant = configured_grant();
  return context;
}

}  // namespace quillcase::testing
