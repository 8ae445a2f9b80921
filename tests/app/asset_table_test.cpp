// The embedded asset table against the ui/ folder and the icon-font package it was built from,
// and the serving rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/embedded.h"
#include "glib_util/csp_hash.h"
#include "host/asset_protocol.h"

namespace {

namespace fs = std::filesystem;
using quillcase::csp_hash_text;
using quillcase::host::AssetTable;
using quillcase::host::CspHashKind;

// Three parents up from this file's own path, from tests/app to the repository root.
const fs::path kRepoDir = fs::path(__FILE__).parent_path().parent_path().parent_path();
const fs::path kUiDir = kRepoDir / "ui";
const fs::path kFontDir = kRepoDir / "node_modules" / "@fortawesome" / "fontawesome-free";
const std::string kFontPrefix = "/assets/fontawesome/";
const std::string kFontSheetKey = kFontPrefix + "css/all.min.css";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys are '/' plus the path relative to ui/ with forward slashes, so ui/assets/x.css becomes
// /assets/x.css; std::map keeps them sorted by key.
std::map<std::string, std::string> ui_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kUiDir)) {
    if (entry.is_regular_file())
      files["/" + fs::relative(entry.path(), kUiDir).generic_string()] = read_file(entry.path());
  }
  return files;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The url(...) targets of a style sheet that end in `extension`, each once, in first-seen order.
std::vector<std::string> sheet_urls(const std::string& sheet, const std::string& extension) {
  std::vector<std::string> urls;
  std::set<std::string> seen;
  // Captures the target inside url(...) without optional quotes or surrounding spaces; the lazy
  // group stops at the first quote or closing parenthesis.
  const std::regex url(R"re(url\(\s*["']?([^"')]+?)["']?\s*\))re");
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), url);
       it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    // set::insert reports whether the target is new, so repeats are skipped while urls keeps
    // first-seen order.
    if (target.ends_with(extension) && seen.insert(target).second) urls.push_back(target);
  }
  return urls;
}

// "/a/b/c.css" with "../d/e" gives "/a/d/e", as the page resolves the sheet's links.
std::string resolve_key(const std::string& base, const std::string& relative) {
  // Drops the leading '/', joins onto the base's folder and normalises '..': 'a/b/c.css' gives
  // folder 'a/b', then 'a/b/../d/e' becomes 'a/d/e'.
  return "/" +
         (fs::path(base.substr(1)).parent_path() / relative).lexically_normal().generic_string();
}

// The package file behind a key under the font prefix.
fs::path font_file(const std::string& key) { return kFontDir / key.substr(kFontPrefix.size()); }

// The font package's files the table must hold: the sheet and every woff2 file it names.
std::map<std::string, std::string> font_files() {
  std::map<std::string, std::string> files;
  const std::string sheet = read_file(font_file(kFontSheetKey));
  files[kFontSheetKey] = sheet;
  // Each woff2 link is resolved from the sheet's own key, as the page would request it.
  for (const std::string& url : sheet_urls(sheet, ".woff2")) {
    const std::string key = resolve_key(kFontSheetKey, url);
    files[key] = read_file(font_file(key));
  }
  return files;
}

// Every expected file must come back from the table with identical bytes, and the stored stream
// must differ from them.
TEST(AssetTable, HoldsEveryUiAndIconFontFileUnderItsKeyByteForByte) {
  const AssetTable table = quillcase::app::embedded::assets();
  auto files = ui_files();
  ASSERT_TRUE(files.contains("/index.html"));
  const auto fonts = font_files();
  // Font Awesome Free 6.0.0: the sheet names four woff2 files.
  ASSERT_EQ(fonts.size(), 5u);
  // map::insert keeps an existing entry, so a font key equal to a ui key would not replace the ui
  // file.
  files.insert(fonts.begin(), fonts.end());
  // The table must hold exactly as many entries as files were gathered.
  ASSERT_EQ(table.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto stored = table.get(key);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(as_text(*stored), bytes);
    // Stored compressed: the stream is not the file itself.
    const auto entry = std::find_if(table.entries().begin(), table.entries().end(),
                                    [&](const auto& e) { return e.key == key; });
    ASSERT_NE(entry, table.entries().end());
    EXPECT_NE(std::string(reinterpret_cast<const char*>(entry->data), entry->size), bytes);
  }
  // Lookups are exact: letter case matters and the leading slash is required.
  EXPECT_FALSE(table.get("/INDEX.HTML").has_value());
  EXPECT_FALSE(table.get("index.html").has_value());
}

// Expected hashes follow ui_files order, which is the map's sorted key order.
TEST(AssetTable, ScriptHashesAreRecomputedFromTheScriptsInKeyOrder) {
  const AssetTable table = quillcase::app::embedded::assets();
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : ui_files()) {
    if (key.ends_with(".js")) expected.push_back(csp_hash_text(bytes));
  }
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> stored;
  for (const auto& hash : table.global_hashes()) {
    EXPECT_EQ(hash.kind, CspHashKind::Script);
    // 53 characters: two quotes, the seven-character 'sha256-' prefix and 44 Base64 characters of
    // a 32-byte digest.
    EXPECT_EQ(hash.text.size(), 53u);
    stored.emplace_back(hash.text);
  }
  EXPECT_EQ(stored, expected);
  // Every script hash is global and no page has its own, so the page's list equals the global one.
  EXPECT_TRUE(table.page_hashes().empty());
  const auto page = table.csp_hashes("/index.html");
  ASSERT_EQ(page.size(), expected.size());
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].text, expected[i]);
}

TEST(CspHash, IsTheBase64OfTheSha256DigestInQuotes) {
  // SHA-256 test vectors (FIPS 180-2) in standard Base64.
  EXPECT_EQ(csp_hash_text(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash_text("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // A script whose bytes change gets a new hash text.
  EXPECT_NE(csp_hash_text("abd"), csp_hash_text("abc"));
}

// Checks that the page links the icon-font sheet, that everything the page loads is a key of the
// table, and that each font the sheet names is served.
TEST(AssetTable, ThePageLoadsOnlyEntriesOfTheTableAndTheSheetFindsItsFonts) {
  const AssetTable table = quillcase::app::embedded::assets();
  const std::string page = as_text(table.get("/index.html").value());
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"" + kFontSheetKey + "\""),
            std::string::npos);
  // Every icon, style sheet and script the head loads is a key of the table.
  const std::regex loaded(R"re(<(?:link|script)\b[^>]*\b(?:href|src)="([^"]+)")re");
  // Collects the href or src of every link or script tag, in page order.
  std::vector<std::string> targets;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), loaded);
       it != std::sregex_iterator(); ++it) {
    targets.push_back((*it)[1]);
  }
  EXPECT_EQ(targets.size(), 4u);  // the icon, the icon-font sheet, the script and the style sheet
  for (const std::string& target : targets) EXPECT_TRUE(table.contains(target)) << target;
  // The sheet's font links, resolved from its own key, are entries served as woff2.
  const std::string sheet = as_text(table.get(kFontSheetKey).value());
  for (const std::string& url : sheet_urls(sheet, ".woff2")) {
    // serve_asset must return the resolved font key itself, not the index-page fallback, with the
    // woff2 media type.
    auto served = quillcase::host::serve_asset(table, resolve_key(kFontSheetKey, url));
    ASSERT_TRUE(served.has_value()) << url;
    EXPECT_EQ(served->key, resolve_key(kFontSheetKey, url));
    EXPECT_EQ(served->media_type, "font/woff2");
  }
}

// A table over hand-made entries: four bytes that do not decode, and the first real stream cut to
// half its size; neither may yield content.
TEST(AssetTable, CorruptOrTruncatedStreamsGiveNothing) {
  static constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff};
  const AssetTable real = quillcase::app::embedded::assets();
  const auto& first = real.entries().front();
  const quillcase::host::AssetEntry entries[] = {{"/a", kGarbage, sizeof kGarbage},
                                                 {"/b", first.data, first.size / 2}};
  const AssetTable table(entries, {}, {});
  EXPECT_FALSE(table.get("/a").has_value());
  EXPECT_FALSE(table.get("/b").has_value());
}

struct ServeCase {
  // Prints only the path, in gtest's failure messages.
  friend void PrintTo(const ServeCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
  const char* path;
  const char* key;
  const char* media_type;
};

class ServeRule : public testing::TestWithParam<ServeCase> {};

TEST_P(ServeRule, ServesTheKeyWithItsMediaType) {
  const AssetTable table = quillcase::app::embedded::assets();
  const ServeCase& c = GetParam();
  auto served = quillcase::host::serve_asset(table, c.path);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, c.key);
  EXPECT_EQ(served->media_type, c.media_type);
  const std::string key = c.key;
  // Compares the served bytes to the file on disk: font keys from the package folder, every other
  // key from ui/.
  EXPECT_EQ(as_text(served->bytes),
            read_file(key.starts_with(kFontPrefix) ? font_file(key) : kUiDir / key.substr(1)));
}

// The root and the empty path fall back to /index.html, and so do names that are no key (wrong
// case, no extension, unknown file). A trailing slash is dropped, and percent escapes are decoded
// before lookup.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeRule,
    testing::Values(
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"},
        ServeCase{"/index", "/index.html", "text/html"},
        ServeCase{"/assets/x.js", "/index.html", "text/html"},
        ServeCase{"/assets/Index-CUwnNE3Q.js", "/index.html", "text/html"},
        ServeCase{"/assets/index-CUwnNE3Q.js", "/assets/index-CUwnNE3Q.js", "text/javascript"},
        ServeCase{"/assets/index-BMIEzzn5.js", "/assets/index-BMIEzzn5.js", "text/javascript"},
        ServeCase{"/assets/index-CnCdhH6S.css", "/assets/index-CnCdhH6S.css", "text/css"},
        ServeCase{"/assets/index-CnCdhH6S.css/", "/assets/index-CnCdhH6S.css", "text/css"},
        ServeCase{"/assets/index%2DCnCdhH6S%2ecss", "/assets/index-CnCdhH6S.css", "text/css"},
        ServeCase{"/assets/quillcase-icon.svg", "/assets/quillcase-icon.svg", "image/svg+xml"},
        ServeCase{"/assets/fontawesome/css/all.min.css", "/assets/fontawesome/css/all.min.css",
                  "text/css"},
        ServeCase{"/assets/fontawesome/webfonts/fa-solid-900.woff2",
                  "/assets/fontawesome/webfonts/fa-solid-900.woff2", "font/woff2"}),
    [](const testing::TestParamInfo<ServeCase>& info) {
      // Parameters are named by index, because paths hold characters that gtest does not allow in
      // test names.
      return "path" + std::to_string(info.index);
    });

// Every stored key must map to a real media type rather than the octet-stream fallback.
TEST(ServeRule, EveryKeyHasAFittingMediaType) {
  const AssetTable table = quillcase::app::embedded::assets();
  for (const auto& entry : table.entries()) {
    EXPECT_NE(quillcase::host::media_type_for(entry.key), "application/octet-stream") << entry.key;
  }
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
  using quillcase::host::percent_decode_lossy;
  EXPECT_EQ(percent_decode_lossy("/a%20b"), "/a b");
  // Three escapes that form one valid UTF-8 character are kept as those bytes.
  EXPECT_EQ(percent_decode_lossy("%E4%BD%A0"), "\xE4\xBD\xA0");
  // A lone %FF is invalid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(percent_decode_lossy("x%FFy"), "x\xEF\xBF\xBDy");
  // Malformed escapes, with non-hex digits or cut short as in '%4', stay as written.
  EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}

}  // namespace
