// Serving the page's files from the asset table under quillcase://app.localhost/.
// Thread rule: the lookup functions are pure; the scheme handler runs on the GTK main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/asset_table.h"
#include "host/reply_store.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quillcase::host {

inline constexpr std::string_view kAppScheme = "quillcase";
inline constexpr std::string_view kAppHost = "app.localhost";
inline constexpr std::string_view kAppOrigin = "quillcase://app.localhost";

struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string_view media_type;
};

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The serving rule: drop one trailing "/", percent-decode, drop the leading "/", empty means
// "index.html"; then try the path, path + ".html", path + "/index.html" and "index.html".
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path);

// The media type of a key, by its extension.
std::string_view media_type_for(std::string_view key);

// Registers the app scheme on `context`, answering from `table` (which must outlive it); a path
// kReplyPath + id that `replies` holds is answered with that reply's bytes, once, to a GET
// request whose kReplyTokenHeader is `reply_token` (the bridge's token); any other request for
// it fails with kReplyNotFoundText and leaves the reply held.
void register_asset_protocol(WebKitWebContext* context, const AssetTable* table,
                             std::shared_ptr<ReplyStore> replies, std::string reply_token);

}  // namespace quillcase::host
