// Build-time tool: turns the page folder into the C++ asset table of the executable.
//   embed_assets <ui folder> <config folder> <output .cpp> [<key>=<file>]...
// Every file under the page folder becomes one Brotli stream under "/<relative path>", and every
// extra <key>=<file> (files installed by the build, such as the icon font) under its key; every
// ".js" file adds a SHA-256 script hash; inline scripts of ".html" pages go to the per-page
// map; the config folder's app.json and grant.json are embedded as text; the first ".svg"
// under assets/ is drawn at 32 x 32 as the window icon (RGBA, rows from the top).
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "glib_util/csp_hash.h"
#include "glib_util/glib_handle.h"

namespace fs = std::filesystem;

namespace {

using quillcase::csp_hash_text;
using quillcase::GErrorHandle;
using quillcase::GObjectHandle;

// Reads the whole file as bytes; a file that cannot be opened throws, which main reports with exit
// status 1.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sizes the buffer to Brotli's worst-case bound plus spare bytes; `size` goes in as that capacity
// and comes back as the bytes written, so the resize trims the stream to its real length.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  // Searches a lowercased copy so that "<SCRIPT" also matches, but takes each body from the
  // original text; the offsets agree because tolower keeps the length.
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = lower.find('>', at);
    // An unclosed tag or a missing "</script" ends the scan, keeping the scripts found so far.
    if (tag_end == std::string::npos) break;
    const std::string tag = lower.substr(at, tag_end - at);
    const std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    // A tag holding " src" anywhere is skipped: `<script src="a.js">` adds nothing, while the body
    // of `<script type="module">` is kept; empty bodies are dropped.
    if (tag.find(" src") == std::string::npos) {
      std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      if (!body.empty()) scripts.push_back(body);
    }
    // Resumes after the closing tag's '<', so the next search starts past this element.
    at = close + 1;
  }
  return scripts;
}

// Writes each byte as a decimal value followed by a comma, with a line break after every 24th;
// empty input gives a single 0, so the generated array has an element.
std::string byte_array(const std::string& bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
  if (bytes.empty()) out << '0';
  return out.str();
}

std::string window_icon(const fs::path& svg) {
  GErrorHandle error;
  const GObjectHandle<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_file_at_scale(svg.c_str(), 32, 32, FALSE, error.out()));
  if (!pixbuf) {
    const std::string message = error ? error.get()->message : "unknown error";
    throw std::runtime_error("cannot draw the window icon from " + svg.string() + ": " + message);
  }
  // Adding an alpha channel gives four bytes per pixel whatever the source held.
  const GObjectHandle<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::string out;
  // The row stride may exceed 32 * 4 bytes of padding, so each row is copied on its own, top row
  // first; the result is 32 * 32 * 4 = 4096 bytes.
  for (int y = 0; y < 32; ++y) {
    out.append(reinterpret_cast<const char*>(pixels) + y * stride, 32 * 4);
  }
  return out;
}

std::string cpp_string(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c == '\n') {
      // A newline is written as \n and the literal is closed and reopened on the next source line;
      // adjacent literals join into one string.
      out << "\\n\"\n\"";
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
    } else {
      out << c;
    }
  }
  out << '"';
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 for a wrong argument count and with 1 for any thrown error.
  if (argc < 4) {
    std::cerr
        << "usage: embed_assets <ui folder> <config folder> <output .cpp> [<key>=<file>]...\n";
    return 2;
  }
  try {
    const fs::path ui = argv[1];
    const fs::path config = argv[2];
    // The sorted map fixes the order in which both later loops visit the files, so the index
    // behind kFile<n> in the first loop names the same file in kEntries.
    std::map<std::string, fs::path> files;  // key order
    for (const auto& entry : fs::recursive_directory_iterator(ui)) {
      if (!entry.is_regular_file()) continue;
      // Keys use forward slashes whatever the platform: "ui/css/a.css" becomes "/css/a.css".
      files["/" + fs::relative(entry.path(), ui).generic_string()] = entry.path();
    }
    if (!files.contains("/index.html"))
      throw std::runtime_error("the page folder has no index.html");
    for (int i = 4; i < argc; ++i) {
      const std::string extra = argv[i];
      const std::size_t equals = extra.find('=');
      // An extra must start with '/' and contain '='; a key already taken by a page file or by an
      // earlier extra throws.
      if (equals == std::string::npos || extra.front() != '/') {
        throw std::runtime_error("an extra file must be given as /<key>=<file>: " + extra);
      }
      const std::string key = extra.substr(0, equals);
      if (files.contains(key)) throw std::runtime_error("the key " + key + " is given twice");
      const fs::path path = extra.substr(equals + 1);
      if (!fs::is_regular_file(path)) throw std::runtime_error("cannot read " + path.string());
      files[key] = path;
    }

    std::ostringstream out;
    out << "// Generated by tools/embed_assets from ui/, the extra files and config/.\n"
        << "#include \"app/embedded.h\"\n\nnamespace quillcase::app::embedded {\nnamespace {\n"
        << "using quillcase::host::AssetEntry;\nusing quillcase::host::CspHash;\n"
        << "using quillcase::host::CspHashKind;\nusing quillcase::host::PageHashes;\n\n";
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    fs::path icon_source;
    int index = 0;
    for (const auto& [key, path] : files) {
      const std::string bytes = read_file(path);
      // A script file's hash covers its whole content; inline scripts are hashed one by one into
      // the map of their page.
      if (key.ends_with(".js")) script_hashes.push_back(csp_hash_text(bytes));
      if (key.ends_with(".html")) {
        for (const std::string& script : inline_scripts(bytes))
          page_hashes[key].push_back(csp_hash_text(script));
      }
      // Key order decides the icon: "/assets/a.svg" wins over "/assets/b.svg".
      if (icon_source.empty() && key.starts_with("/assets/") && key.ends_with(".svg"))
        icon_source = path;
      out << "constexpr std::uint8_t kFile" << index++ << "[] = {\n"
          << byte_array(compress(bytes)) << "};\n";
    }
    if (icon_source.empty()) throw std::runtime_error("the page folder has no icon under assets/");

    out << "\nconstexpr AssetEntry kEntries[] = {\n";
    index = 0;
    for (const auto& [key, path] : files) {
      out << "    {" << cpp_string(key) << ", kFile" << index << ", sizeof kFile" << index
          << "},\n";
      ++index;
    }
    out << "};\n\nconstexpr CspHash kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes)
      out << "    {CspHashKind::Script, " << cpp_string(hash) << "},\n";
    // A placeholder keeps the array non-empty, while kScriptHashCount stays 0 so the span leaves
    // it out.
    if (script_hashes.empty()) out << "    {CspHashKind::Script, \"\"},\n";
    out << "};\nconstexpr std::size_t kScriptHashCount = " << script_hashes.size() << ";\n\n";
    // Only pages with at least one inline script get an array; both loops walk the same map, so
    // kPage<n> matches its key.
    int page = 0;
    for (const auto& [key, hashes] : page_hashes) {
      out << "constexpr CspHash kPage" << page++ << "[] = {\n";
      for (const std::string& hash : hashes)
        out << "    {CspHashKind::Script, " << cpp_string(hash) << "},\n";
      out << "};\n";
    }
    out << "constexpr PageHashes kPageHashes[] = {\n";
    page = 0;
    for (const auto& [key, hashes] : page_hashes)
      out << "    {" << cpp_string(key) << ", kPage" << page++ << "},\n";
    // Same placeholder rule as the script hashes: the count of 0 hides the entry.
    if (page_hashes.empty()) out << "    {\"\", {}},\n";
    out << "};\nconstexpr std::size_t kPageHashCount = " << page_hashes.size() << ";\n\n";

    out << "constexpr std::uint8_t kIcon[] = {\n" << byte_array(window_icon(icon_source)) << "};\n";
    // The generated accessors subtract 1 from sizeof to drop the literal's terminating zero.
    out << "constexpr char kAppConfig[] = " << cpp_string(read_file(config / "app.json")) << ";\n";
    out << "constexpr char kGrant[] = " << cpp_string(read_file(config / "grant.json")) << ";\n";
    out << "\n}  // namespace\n\n"
        << "host::AssetTable assets() {\n"
        << "  return host::AssetTable(kEntries, std::span(kScriptHashes, kScriptHashCount),\n"
        << "                          std::span(kPageHashes, kPageHashCount));\n}\n"
        << "std::span<const std::uint8_t> window_icon() { return kIcon; }\n"
        << "std::string_view app_config() { return {kAppConfig, sizeof kAppConfig - 1}; }\n"
        << "std::string_view grant() { return {kGrant, sizeof kGrant - 1}; }\n"
        << "\n}  // namespace quillcase::app::embedded\n";

    const fs::path target = argv[3];
    const std::string text = out.str();
    // Leave an unchanged file alone so the build does not recompile it.
    std::error_code ignored;
    // Writes only when the text differs, so the output file's timestamp stays as it was otherwise.
    if (fs::exists(target, ignored) && read_file(target) == text) return 0;
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    // The stream state is checked after writing, so a failed open or write both throw.
    if (!file) throw std::runtime_error("cannot write " + target.string());
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
