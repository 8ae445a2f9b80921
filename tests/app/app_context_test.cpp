// The application context built from the embedded configuration.
#include "app/app_context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "app/embedded.h"
#include "glib_util/glib_handle.h"
#include "support/host_context.h"

namespace {

using quillcase::app::build_app_context;
using quillcase::app::build_app_context_from;
using quillcase::app::parse_semver;

// Checks the context built from the embedded configuration field by field: product, parsed
// version, bundle, window and updater feed.
TEST(AppContext, HoldsTheProductWindowAndFeedSettings) {
  auto context = build_app_context();
  ASSERT_TRUE(context.has_value()) << context.error().detail;
  EXPECT_EQ(context->product_name, "Quillcase");
  // The version text must agree with the major, minor and patch parsed from it below.
  EXPECT_EQ(context->version_text, "0.2.9");
  EXPECT_EQ(context->version.major, 0u);
  EXPECT_EQ(context->version.minor, 2u);
  EXPECT_EQ(context->version.patch, 9u);
  EXPECT_EQ(context->identifier, "com.norvelle.quillcase");
  EXPECT_FALSE(context->csp.has_value());
  EXPECT_EQ(context->dev_url, "http://localhost:1420/");
  EXPECT_EQ(context->bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context->package.authors, "you");
  EXPECT_EQ(context->package.package_name, "quillcase");

  ASSERT_EQ(context->windows.size(), 1u);
  const auto& window = context->windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Quillcase");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 800);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_TRUE(window.center);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.decorations);
  EXPECT_FALSE(window.fullscreen);

  const auto& updater = context->updater;
  EXPECT_TRUE(updater.active);
  EXPECT_TRUE(updater.dialog);
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
  EXPECT_NE(updater.endpoints[0].find("/api/"), std::string::npos);
  EXPECT_TRUE(updater.endpoints[0].ends_with("/{{target}}/{{arch}}/{{current_version}}"));
  // The key is kept as Base64 text; it is decoded and checked only for its header line and its
  // count of two line breaks.
  ASSERT_EQ(updater.pubkey.size(), 200u);
  gsize length = 0;
  // GMemHandle takes ownership of the buffer that g_base64_decode allocates and writes the decoded
  // length into.
  const quillcase::GMemHandle<guchar> decoded(g_base64_decode(updater.pubkey.c_str(), &length));
  const std::string key_text(reinterpret_cast<const char*>(decoded.get()), length);
  EXPECT_TRUE(key_text.starts_with("untrusted comment: "));
  EXPECT_EQ(std::count(key_text.begin(), key_text.end(), '\n'), 2);
}

// The host tests check the permission set as the repository configures it; the app's context
// holds exactly that set.
TEST(AppContext, HoldsTheConfiguredPermissionSet) {
  auto context = build_app_context();
  ASSERT_TRUE(context.has_value()) << context.error().detail;
  // configured_grant comes from the host test support, so both suites compare against the same
  // source.
  const quillcase::host::Grant configured = quillcase::testing::configured_grant();
  EXPECT_EQ(context->grant.window_patterns, configured.window_patterns);
  EXPECT_EQ(context->grant.local_only, configured.local_only);
  EXPECT_EQ(context->grant.allowed, configured.allowed);
  EXPECT_EQ(context->grant.opener_allow, configured.opener_allow);
  EXPECT_EQ(context->grant.opener_deny, configured.opener_deny);
  EXPECT_EQ(context->grant.fs_allow, configured.fs_allow);
  EXPECT_EQ(context->grant.fs_deny, configured.fs_deny);
}

TEST(AppContext, WindowIconIsDrawnFromThePageIcon) {
  auto context = build_app_context();
  ASSERT_TRUE(context.has_value());
  // 4096 bytes is 32 by 32 pixels of four bytes each.
  ASSERT_EQ(context->window_icon.size(), 4096u);
  // The middle of the glyph is opaque; a corner of the rounded square is transparent.
  const auto pixel = [&](int x, int y) {
    // Row-major offset: pixel (16, 12) starts at (12 × 32 + 16) × 4 = 1600, and byte 3 of the four
    // is alpha.
    return context->window_icon.subspan((y * 32 + x) * 4, 4);
  };
  EXPECT_EQ(pixel(16, 12)[3], 255);
  EXPECT_LT(pixel(0, 0)[3], 128);
  EXPECT_GT(pixel(16, 12)[2], pixel(16, 12)[0]);  // blue glyph
}

TEST(AppContext, BadFixedValuesStopTheBuild) {
  const std::string app(quillcase::app::embedded::app_config());
  const std::string grant(quillcase::app::embedded::grant());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = app;
    // Only the first match is replaced; find must succeed, since an npos position would make
    // replace throw.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // A two-part version is refused, and the error detail quotes the bad text.
  auto bad_version = build_app_context_from(replaced("\"0.2.9\"", "\"0.2\""), grant);
  ASSERT_FALSE(bad_version.has_value());
  EXPECT_NE(bad_version.error().detail.find("0.2"), std::string::npos);
  EXPECT_FALSE(build_app_context_from(replaced("\"http://localhost:1420/\"", "\"::nope\""), grant)
                   .has_value());
  EXPECT_FALSE(build_app_context_from(replaced("\"label\": \"main\"", "\"label\": \"\""), grant)
                   .has_value());
  // An empty object lacks every required field.
  EXPECT_FALSE(build_app_context_from("{}", grant).has_value());
  // 1e400 overflows a double, which stops the build like any other bad value.
  EXPECT_FALSE(
      build_app_context_from(replaced("\"width\": 1200", "\"width\": 1e400"), grant).has_value());
  // A JSON array given as the grant text is refused.
  EXPECT_FALSE(build_app_context_from(app, "[]").has_value());
}

TEST(SemVer, ParsesAndRefuses) {
  // The pre-release and build parts are split off after '-' and '+'.
  auto v = parse_semver("1.20.3-beta.1+build-5");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build-5");
  for (const char* bad :
       {"", "0.2", "0.2.9.1", "01.2.3", "a.b.c", "1.2.3-", "1.2.3+", "1..3", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
