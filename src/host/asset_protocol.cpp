#include "host/asset_protocol.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <utility>

#include "glib_util/glib_handle.h"
#include "glib_util/user_data.h"

namespace quillcase::host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return take_text(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
}

std::string_view media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : types) {
    if (ends_with(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path) {
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = percent_decode_lossy(raw_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (!table.contains(key)) continue;
    auto bytes = table.get(key);
    if (!bytes) return std::nullopt;
    return ServedAsset{key, std::move(*bytes), media_type_for(key)};
  }
  return std::nullopt;
}

namespace {

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  const GErrorHandle error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// `bytes` (a byte container) as a stream that owns them until the engine has read and let them
// go.
template <typename Bytes>
GObjectHandle<GInputStream> stream_of(Bytes bytes) {
  gpointer owned = UserData<Bytes>::make(std::move(bytes));
  const Bytes& held = UserData<Bytes>::of(owned);
  const Handle<GBytes*, ReleaseWith<g_bytes_unref>> data(
      g_bytes_new_with_free_func(held.data(), held.size(), UserData<Bytes>::destroy, owned));
  return GObjectHandle<GInputStream>(g_memory_input_stream_new_from_bytes(data.get()));
}

struct SchemeSources {
  const AssetTable* table;
  std::shared_ptr<ReplyStore> replies;
  std::string reply_token;
};

// Whether the request comes from the app page's own fetch of a reply: a GET carrying the
// bridge's token, which only the bridge script of the app's top frame knows and sends. Other
// frames (another origin inside the page included) and page scripts without it get nothing.
bool proves_own_page(WebKitURISchemeRequest* request, std::string_view token) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "GET") return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return false;
  const std::string name(kReplyTokenHeader);
  const char* sent = soup_message_headers_get_one(headers, name.c_str());
  if (sent == nullptr || std::string_view(sent).size() != token.size() || token.empty()) {
    return false;
  }
  // Compared in full whatever the first difference, so the time taken tells nothing.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(sent[i] ^ token[i]);
  }
  return difference == 0;
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
            const char* media_type, bool keep = true) {
  const GObjectHandle<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_content_type(response.get(), media_type);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", media_type);
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  if (!keep) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const SchemeSources* sources = &UserData<SchemeSources>::of(user_data);
  const AssetTable* table = sources->table;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const GUriHandle parsed(
      g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH), nullptr));
  if (!parsed) {
    fail_request(request, "bad address");
    return;
  }
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || std::string_view(host) != kAppHost) {
    fail_request(request, "unknown host");
    return;
  }
  const std::string_view path = g_uri_get_path(parsed.get());
  // A reply the bridge holds for the page; any other path is an asset, as always. A reply that
  // was already read, or dropped, fails its request rather than falling back to the page; so
  // does a request without the proof, which leaves the reply where it is and cannot tell a
  // held id from any other.
  if (path.starts_with(kReplyPath)) {
    const std::string not_found(kReplyNotFoundText);
    if (!proves_own_page(request, sources->reply_token)) {
      fail_request(request, not_found.c_str());
      return;
    }
    auto reply = sources->replies->take(path.substr(kReplyPath.size()));
    if (!reply) {
      fail_request(request, not_found.c_str());
      return;
    }
    const auto size = static_cast<gint64>(reply->size());
    // The store counts the reply until the engine has read and released its bytes.
    finish(request, stream_of(std::move(*reply)).get(), size, "application/json", false);
    return;
  }
  std::optional<ServedAsset> asset = serve_asset(*table, path);
  if (!asset) {
    fail_request(request, "not found");
    return;
  }

  const auto size = static_cast<gint64>(asset->bytes.size());
  const std::string media_type(asset->media_type);
  finish(request, stream_of(std::move(asset->bytes)).get(), size, media_type.c_str());
}

}  // namespace

void register_asset_protocol(WebKitWebContext* context, const AssetTable* table,
                             std::shared_ptr<ReplyStore> replies, std::string reply_token) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_app_scheme_request,
      UserData<SchemeSources>::make({table, std::move(replies), std::move(reply_token)}),
      UserData<SchemeSources>::destroy);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillcase::host
