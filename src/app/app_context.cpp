/*
 * Parses the embedded application JSON and permission grant into a host::AppContext, and checks
 * the version text and a few fields along the way. parse_semver splits off the build and
 * pre-release parts before it reads the three numbers. build_app_context_from walks the JSON and
 * turns every nlohmann exception into one InvalidContext error. build_app_context adds the
 * embedded assets and icon only after that succeeds.
 */
#include "app/app_context.h"

#include <fmt/format.h>
#include <glib.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "app/embedded.h"
#include "glib_util/glib_handle.h"
#include "util/try.h"

namespace quillcase::app {
namespace {

using host::HostError;

// Every refusal in this file carries the code "InvalidContext", with `detail` as its text.
std::unexpected<HostError> invalid(std::string detail) {
  return std::unexpected(HostError{"InvalidContext", std::move(detail)});
}

// Accepts only a whole, non-empty run of decimal digits that fits in 64 bits and has no leading
// zero. "0" and "12" pass; "012", "", "1x" and anything past 2^64-1 fail, since from_chars reports
// the last as out of range.
std::expected<std::uint64_t, HostError> parse_number(std::string_view part,
                                                     std::string_view whole) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part.front() == '0')) {
    return invalid(fmt::format("invalid version \"{}\": bad number \"{}\"", whole, part));
  }
  return value;
}

// True for one or more dot-separated identifiers, each non-empty and made only of ASCII letters,
// digits and '-'. "rc.1" passes; "", "rc.", "rc..1" and "rc_1" fail.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view ident =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (ident.empty()) return false;
    for (char c : ident) {
      if (!g_ascii_isalnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<host::SemVer, HostError> parse_semver(std::string_view text) {
  host::SemVer version;
  std::string_view core = text;
  // The build part is cut at the first '+' before any '-' is looked for, so a '-' inside the build
  // stays there. "1.2.3-rc.1+b-7" gives build "b-7", then pre "rc.1" and core "1.2.3".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(version.build))
      return invalid(fmt::format("invalid version \"{}\"", text));
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(version.pre))
      return invalid(fmt::format("invalid version \"{}\"", text));
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      core.find('.', second + 1) != std::string_view::npos) {
    return invalid(fmt::format("invalid version \"{}\": expected major.minor.patch", text));
  }
  auto major = parse_number(core.substr(0, first), text);
  QUILLCASE_TRY(major);
  auto minor = parse_number(core.substr(first + 1, second - first - 1), text);
  QUILLCASE_TRY(minor);
  auto patch = parse_number(core.substr(second + 1), text);
  QUILLCASE_TRY(patch);
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::expected<host::AppContext, HostError> build_app_context_from(std::string_view app_json,
                                                                  std::string_view grant_json) {
  host::AppContext context;
  // Missing keys (at), wrong types (get, value) and malformed text (parse) all throw nlohmann
  // exceptions, which are caught at the end of this block.
  try {
    const nlohmann::json doc = nlohmann::json::parse(app_json);
    context.product_name = doc.at("productName").get<std::string>();
    context.version_text = doc.at("version").get<std::string>();
    auto version = parse_semver(context.version_text);
    QUILLCASE_TRY(version);
    context.version = *version;
    context.identifier = doc.at("identifier").get<std::string>();

    const auto& app = doc.at("app");
    for (const auto& w : app.at("windows")) {
      host::WindowConfig window;
      window.label = w.value("label", window.label);
      // A window without a "label" keeps the field's default, and is refused when that default is
      // empty.
      if (window.label.empty() || window.label.find_first_of("[]{}") != std::string::npos)
        return invalid(fmt::format("invalid window label pattern \"{}\"", window.label));
      window.url = w.value("url", window.url);
      window.title = w.value("title", window.title);
      window.width = w.value("width", window.width);
      window.height = w.value("height", window.height);
      if (w.contains("minWidth")) window.min_width = w.at("minWidth").get<int>();
      if (w.contains("minHeight")) window.min_height = w.at("minHeight").get<int>();
      window.center = w.value("center", window.center);
      context.windows.push_back(std::move(window));
    }
    const auto& security = app.at("security");
    if (security.contains("csp") && security["csp"].is_string())
      context.csp = security["csp"].get<std::string>();
    if (security.contains("devCsp") && security["devCsp"].is_string())
      context.dev_csp = security["devCsp"].get<std::string>();
    context.global_script_interface = app.value("withGlobalScriptInterface", false);

    context.dev_url = doc.at("build").at("devUrl").get<std::string>();
    // The development address must parse as an absolute URI; the parsed value is only tested,
    // never kept.
    if (!GUriHandle(g_uri_parse(context.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr)))
      return invalid(fmt::format("invalid development address \"{}\"", context.dev_url));
    context.frontend_dist = doc.at("build").value("frontendDist", "");
    context.bundle_icons = doc.at("bundle").at("icon").get<std::vector<std::string>>();

    const auto& package = doc.at("package");
    // The package info repeats the top-level product name and the parsed version. Its other three
    // fields default to empty text.
    context.package =
        host::PackageInfo{context.product_name, context.version, package.value("authors", ""),
                          package.value("description", ""), package.value("name", "")};

    const auto& updater = doc.at("plugins").at("updater");
    context.updater.active = updater.value("active", false);
    context.updater.dialog = updater.value("dialog", false);
    context.updater.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
    context.updater.pubkey = updater.at("pubkey").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return invalid(fmt::format("invalid application configuration: {}", e.what()));
  }
  // This runs after the try block, so an nlohmann exception thrown here is not turned into this
  // function's configuration error.
  auto grant = host::parse_grant(grant_json);
  QUILLCASE_TRY(grant);
  context.grant = std::move(*grant);
  return context;
}

std::expected<host::AppContext, HostError> build_app_context() {
  auto context = build_app_context_from(embedded::app_config(), embedded::grant());
  QUILLCASE_TRY(context);
  // Assets and icon are fetched only after the embedded JSON has become a context.
  context->assets = embedded::assets();
  context->window_icon = embedded::window_icon();
  context->window_icon_size = 32;
  return context;
}

}  // namespace quillcase::app
