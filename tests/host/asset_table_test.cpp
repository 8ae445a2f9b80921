// The embedded asset table against the ui/ folder it was built from, and the serving rule.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/embedded.h"
#include "host/asset_protocol.h"

namespace {

namespace fs = std::filesystem;
using quillcase::host::AssetTable;
using quillcase::host::CspHashKind;

// Three parents up from this source file (host, tests, then the root), so the folder is found from
// the file's path rather than the working directory.
const fs::path kUiDir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "ui";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys are "/" plus the path under ui/ with forward slashes, e.g. ui/assets/a.js becomes
// "/assets/a.js"; std::map keeps them sorted, which is the key order the hash test relies on.
std::map<std::string, std::string> ui_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kUiDir)) {
    if (entry.is_regular_file()) files["/" + fs::relative(entry.path(), kUiDir).generic_string()] = read_file(entry.path());
  }
  return files;
}

// Builds a CSP source 'sha256-<base64>' with GLib: the 32-byte digest is 44 base64 characters, and
// with "'sha256-" (8) and the closing quote (1) that makes the 53 checked below.
std::string sha256_source(const std::string& bytes) {
  gsize length = 32;
  guint8 digest[32];
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string text = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return text;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each stored stream must decompress to exactly its file, and the table must hold no key without a
// file under ui/.
TEST(AssetTable, HoldsEveryUiFileUnderItsKeyByteForByte) {
  const AssetTable table = quillcase::app::embedded::assets();
  const auto files = ui_files();
  ASSERT_TRUE(files.contains("/index.html"));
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
    // The raw stream differs from the file, so an entry stored without compression fails here.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(entry->data), entry->size), bytes);
  }
  // Lookup is case-sensitive and needs the leading slash.
  EXPECT_FALSE(table.get("/INDEX.HTML").has_value());
  EXPECT_FALSE(table.get("index.html").has_value());
}

TEST(AssetTable, ScriptHashesAreRecomputedFromTheScriptsInKeyOrder) {
  const AssetTable table = quillcase::app::embedded::assets();
  std::vector<std::string> expected;
  // Expected hashes come from the .js files only, in sorted key order.
  for (const auto& [key, bytes] : ui_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  }
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> stored;
  for (const auto& hash : table.global_hashes()) {
    EXPECT_EQ(hash.kind, CspHashKind::Script);
    EXPECT_EQ(hash.text.size(), 53u);
    stored.emplace_back(hash.text);
  }
  EXPECT_EQ(stored, expected);
  // No page has hashes of its own, so /index.html gets the global script hashes in the same order.
  EXPECT_TRUE(table.page_hashes().empty());
  const auto page = table.csp_hashes("/index.html");
  ASSERT_EQ(page.size(), expected.size());
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].text, expected[i]);
}

TEST(AssetTable, CorruptOrTruncatedStreamsGiveNothing) {
  static constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff};
  const AssetTable real = quillcase::app::embedded::assets();
  const auto& first = real.entries().front();
  // Entries borrow their bytes: kGarbage is static so its pointer stays valid, and "/b" points at
  // the first half of a real stream, so a cut-off stream gives nothing rather than partial output.
  const quillcase::host::AssetEntry entries[] = {{"/a", kGarbage, sizeof kGarbage}, {"/b", first.data, first.size / 2}};
  // Built with both hash lists empty; only the entries matter here.
  const AssetTable table(entries, {}, {});
  EXPECT_FALSE(table.get("/a").has_value());
  EXPECT_FALSE(table.get("/b").has_value());
}

struct ServeCase {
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
  // The key without its leading slash names the file under ui/ whose bytes must come back.
  EXPECT_EQ(as_text(served->bytes), read_file(kUiDir / std::string(c.key).substr(1)));
}

// "/" and "" serve index.html, as do unknown paths and a wrong-case asset name; a trailing slash
// is dropped, and %2D and %2e are decoded before lookup.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeRule,
    testing::Values(ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
                    ServeCase{"/index.html", "/index.html", "text/html"},
                    ServeCase{"/index", "/index.html", "text/html"},
                    ServeCase{"/assets/x.js", "/index.html", "text/html"},
                    ServeCase{"/assets/Index-CUwnNE3Q.js", "/index.html", "text/html"},
                    ServeCase{"/assets/index-CUwnNE3Q.js", "/assets/index-CUwnNE3Q.js", "text/javascript"},
                    ServeCase{"/assets/index-BMIEzzn5.js", "/assets/index-BMIEzzn5.js", "text/javascript"},
                    ServeCase{"/assets/index-CnCdhH6S.css", "/assets/index-CnCdhH6S.css", "text/css"},
                    ServeCase{"/assets/index-CnCdhH6S.css/", "/assets/index-CnCdhH6S.css", "text/css"},
                    ServeCase{"/assets/index%2DCnCdhH6S%2ecss", "/assets/index-CnCdhH6S.css", "text/css"},
                    ServeCase{"/assets/quillcase-icon.svg", "/assets/quillcase-icon.svg", "image/svg+xml"}),
    [](const testing::TestParamInfo<ServeCase>& info) { return "path" + std::to_string(info.index); });

// No embedded key may end up as application/octet-stream.
TEST(ServeRule, EveryKeyHasAFittingMediaType) {
  const AssetTable table = quillcase::app::embedded::assets();
  for (const auto& entry : table.entries()) {
    EXPECT_NE(quillcase::host::media_type_for(entry.key), "application/octet-stream") << entry.key;
  }
}

// Valid escapes become their bytes, the invalid byte 0xFF becomes U+FFFD (EF BF BD), and "%zz" and
// the cut-off "%4" stay as they are.
TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
  using quillcase::host::percent_decode_lossy;
  EXPECT_EQ(percent_decode_lossy("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_lossy("%E4%BD%A0"), "\xE4\xBD\xA0");
  EXPECT_EQ(percent_decode_lossy("x%FFy"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}

}  // namespace
