/*
 * Connects the page to the host. bridge_script builds the script injected at document start into
 * app pages, which posts {token, cmd, args or bytes} to the message handler; on_message checks the
 * token and the page's origin and passes the call to Router::route, which applies the grant and
 * then dispatches to a plugin or to the application's handler. The answer returns through the
 * PromiseChannel from make_promise: as a string in the message reply, or, for a large reply to the
 * app's own origin, held in the ReplyStore and fetched over the app scheme with the token.
 * attach_bridge wires the handler and scripts onto one content manager.
 */
#include "host/bridge.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "glib_util/glib_handle.h"
#include "glib_util/user_data.h"
#include "host/acl.h"
#include "host/asset_protocol.h"
#include "host/heap_trim.h"

namespace quillcase::host {

std::string bridge_script(const BridgeSettings& settings) {
  // The token becomes a JSON string literal so it can be placed into the script text as it is.
  const std::string token = nlohmann::json(settings.token).dump();
  // Doubled braces are literal braces for fmt, and each named field is filled by an fmt::arg
  // below. Page values are dumped with invalid UTF-8 replaced rather than throwing. The script
  // stops if __QUILLCASE__ already exists, and defines it as non-writable and non-configurable
  // with each top-level value frozen.
  return fmt::format(
      R"JS((function () {{
  'use strict';
  if (window.__QUILLCASE__ || !window.webkit || !window.webkit.messageHandlers) return;
  const handler = window.webkit.messageHandlers.{handler};
  if (!handler) return;
  const token = {token};
  const notFound = {not_found};
  const post = handler.postMessage.bind(handler);
  const fetchReply = window.fetch.bind(window);
  const Decoder = window.TextDecoder;
  const toBase64 = window.btoa.bind(window);
  const fromCharCode = String.fromCharCode;
  const text = (e) => typeof e === 'string' ? e : (e && e.message !== undefined ? String(e.message) : String(e));
  // Raw bytes travel as base64 text: the message channel does not carry an ArrayBuffer across.
  const bytesOf = (args) => {{
    let view = null;
    if (args instanceof ArrayBuffer) view = new Uint8Array(args);
    else if (ArrayBuffer.isView(args)) view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    if (!view) return null;
    let binary = '';
    for (let i = 0; i < view.length; i += 0x8000) binary += fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    return toBase64(binary);
  }};
  function invoke(cmd, args = {{}}, options) {{
    void options;
    return new Promise((resolve, reject) => {{
      let message;
      try {{
        const bytes = bytesOf(args);
        if (bytes !== null) {{
          message = {{ token, cmd: String(cmd), bytes }};
        }} else {{
          const json = JSON.stringify(args);
          message = {{ token, cmd: String(cmd), args: json === undefined ? 'null' : json }};
        }}
      }} catch (e) {{
        reject(text(e));
        return;
      }}
      post(message).then((reply) => {{
        if (typeof reply === 'string') {{
          try {{ resolve(JSON.parse(reply)); }} catch (e) {{ reject(text(e)); }}
          return;
        }}
        // A large reply waits in the host under this id; its bytes come over the app scheme, to
        // a fetch that carries the token. The text is decoded piece by piece while the bytes
        // arrive, then parsed whole. A reply the host no longer holds (dropped, expired) fails
        // the fetch, and the call with it.
        fetchReply('{reply_path}' + reply.reply, {{ cache: 'no-store', headers: {{ '{token_header}': token }} }})
          .then(async (response) => {{
            if (!response.ok) throw notFound;
            const reader = response.body.getReader();
            const decoder = new Decoder();
            const parts = [];
            for (;;) {{
              const {{ done, value }} = await reader.read();
              if (done) break;
              parts.push(decoder.decode(value, {{ stream: true }}));
            }}
            parts.push(decoder.decode());
            return parts.join('');
          }})
          .then((body) => {{
            try {{ resolve(JSON.parse(body)); }} catch (e) {{ reject(text(e)); }}
          }}, () => reject(notFound));
      }}, (e) => reject(text(e)));
    }});
  }}
  const values = {values};
  for (const name of Object.keys(values)) Object.freeze(values[name]);
  Object.defineProperty(window, '__QUILLCASE__', {{
    value: Object.freeze({{ ...values, invoke, dev: {dev} }}),
    writable: false, configurable: false, enumerable: false,
  }});
}})();
)JS",
      fmt::arg("handler", kBridgeHandlerName), fmt::arg("token", token),
      fmt::arg("reply_path", kReplyPath), fmt::arg("token_header", kReplyTokenHeader),
      fmt::arg("not_found", nlohmann::json(kReplyNotFoundText).dump()),
      fmt::arg("values",
               settings.page_values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
      fmt::arg("dev", settings.development ? "true" : "false"));
}

namespace {

// "scheme://host[:port]" of a URI, lower-case scheme and host; empty when it has none.
std::string origin_of(std::string_view uri) {
  // Parsed with no flags; a URI with no host, or an empty one, has no origin.
  const GUriHandle parsed(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return {};
  std::string origin =
      fmt::format("{}://{}", take_text(g_ascii_strdown(g_uri_get_scheme(parsed.get()), -1)),
                  take_text(g_ascii_strdown(host, -1)));
  if (g_uri_get_port(parsed.get()) > 0) origin += fmt::format(":{}", g_uri_get_port(parsed.get()));
  return origin;
}

}  // namespace

bool is_app_uri(std::string_view uri, std::string_view dev_url) {
  const std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  if (origin == kAppOrigin) return true;
  // The development origin must match exactly, port included; with no dev URL only the app origin
  // counts.
  return !dev_url.empty() && origin == origin_of(dev_url);
}

void Router::route(std::string command, Arguments arguments, std::string_view window_label,
                   bool local_page, std::shared_ptr<PromiseChannel> promise) {
  // The grant is checked first, so a denied plugin command is rejected with its detail and never
  // reaches a plugin.
  if (auto allowed = check_command(context_.grant, command, window_label, local_page); !allowed) {
    promise->reject(std::move(allowed.error().detail));
    return;
  }
  if (command.starts_with(kPluginPrefix)) {
    const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    Plugin* target = nullptr;
    if (bar != std::string_view::npos) {
      // The plugin is chosen by the text before "|"; the loop does not stop at a match, so the
      // last plugin with that name wins. A command with no "|" finds none and is reported not
      // found.
      for (const auto& plugin : plugins_) {
        if (plugin->name() == rest.substr(0, bar)) target = plugin.get();
      }
    }
    if (target == nullptr) {
      promise->reject(not_found_text(command));
      return;
    }
    // Plugins take a JSON value: argument text is parsed here, anything else is null.
    if (const auto* text = std::get_if<ipc::ArgumentText>(&arguments)) {
      arguments = ipc::parse_argument_text(text->text);
    }
    // The plugin receives the text after "|" as its method, so "plugin:dialog|save" gives "save".
    PluginCall call{std::string(rest.substr(bar + 1)),
                    std::holds_alternative<nlohmann::json>(arguments)
                        ? std::move(std::get<nlohmann::json>(arguments))
                        : nlohmann::json(),
                    promise};
    // A plugin that returns false does not know the method, and the call is rejected as not found.
    if (!target->handle(call, host_)) promise->reject(not_found_text(command));
    return;
  }
  // Other commands reach the application's handler with their arguments as they came (text, bytes
  // or JSON); no handler, or one that declines, means not found.
  ipc::Call call{command, std::move(arguments), ipc::AppHandle{context_.identifier, runtime_},
                 PromiseChannel::responder(promise)};
  const bool taken = handler_ && handler_(std::move(call));
  if (!taken) promise->reject(not_found_text(command));
}

namespace {

// Per-view state owned by the signal connection and freed with it; view and router are
// dereferenced on every message, so they must stay valid while the handler is connected.
struct BridgeState {
  WebKitWebView* view;
  Router* router;
  std::shared_ptr<ReplyStore> replies;
  std::string token;
  std::string dev_url;
  std::string window_label;
};

// The member `name` of a message object when it is a string, else empty.
std::string string_property(JSCValue* object, const char* name) {
  // The property value is a new reference released here; a member that is missing or not a string
  // gives empty text.
  const GObjectHandle<JSCValue> value(jsc_value_object_get_property(object, name));
  return jsc_value_is_string(value.get()) ? take_text(jsc_value_to_string(value.get()))
                                          : std::string();
}

}  // namespace

namespace {

using MessageReplyHandle =
    Handle<WebKitScriptMessageReply*, ReleaseWith<webkit_script_message_reply_unref>>;

// The channel that answers the message's reply object; it holds a reference to the reply and to
// the script context, released with the sink on the main thread. With `replies`, a large reply
// is held there and the page gets {reply: id} to fetch it by.
std::shared_ptr<PromiseChannel> make_promise(WebKitScriptMessageReply* message_reply,
                                             JSCContext* js_context,
                                             std::shared_ptr<ReplyStore> replies) {
  return std::make_shared<PromiseChannel>(
      [message_reply = MessageReplyHandle(webkit_script_message_reply_ref(message_reply)),
       js_context = GObjectHandle<JSCContext>(JSC_CONTEXT(g_object_ref(js_context))),
       replies = std::move(replies)](bool ok, std::string text) {
        // A reply is held only when it succeeded, a store was given (only for the app's own
        // origin) and it reaches kFetchedReplyBytes; the page then receives {reply: id} and
        // fetches the bytes with its token.
        if (ok && replies && text.size() >= kFetchedReplyBytes) {
          const std::string id = replies->hold(std::move(text));
          const GObjectHandle<JSCValue> value(
              jsc_value_new_object(js_context.get(), nullptr, nullptr));
          const GObjectHandle<JSCValue> id_value(
              jsc_value_new_string(js_context.get(), id.c_str()));
          jsc_value_object_set_property(value.get(), "reply", id_value.get());
          webkit_script_message_reply_return_value(message_reply.get(), value.get());
        } else if (ok) {
          {
            // Scoped so the JS string is released before the heap is trimmed below.
            const GObjectHandle<JSCValue> value(
                jsc_value_new_string(js_context.get(), text.c_str()));
            webkit_script_message_reply_return_value(message_reply.get(), value.get());
          }
          // A large reply (the whole library) leaves megabytes of freed heap behind, on the
          // command's worker thread and here; they go back to the system (off this thread). A
          // held reply does this once it is done with.
          if (text.size() >= kFetchedReplyBytes) {
            // Assigning a fresh string frees the reply's buffer now, so the trim can return that
            // memory.
            text = std::string();
            trim_heap_soon();
          }
        } else {
          // A failure becomes an error message, which the page script rejects with.
          webkit_script_message_reply_return_error_message(message_reply.get(), text.c_str());
        }
      });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                    WebKitScriptMessageReply* message_reply, gpointer user_data) {
  const BridgeState* state = &UserData<BridgeState>::of(user_data);
  // The view's current URI is read as each message arrives, so a message is judged by the page
  // shown at that moment.
  const char* page_uri = webkit_web_view_get_uri(state->view);
  const bool app_page = page_uri != nullptr && is_app_uri(page_uri, state->dev_url);
  // Only a page of the app's own origin reads replies from the app scheme (the development
  // server's page gets every reply in the message).
  const bool own_origin = app_page && origin_of(page_uri) == kAppOrigin;
  // The channel is made before any check, so even a rejected message gets an answer.
  std::shared_ptr<PromiseChannel> promise = make_promise(
      message_reply, jsc_value_get_context(message), own_origin ? state->replies : nullptr);

  // A message that is not an object, lacks the bridge token, or comes from a page that is not the
  // app's is rejected with kForeignPageText.
  if (!jsc_value_is_object(message) || string_property(message, "token") != state->token ||
      !app_page) {
    promise->reject(kForeignPageText);
    return TRUE;
  }

  std::string command = string_property(message, "cmd");
  Arguments arguments;
  const GObjectHandle<JSCValue> bytes(jsc_value_object_get_property(message, "bytes"));
  // A string "bytes" member is the base64 text the script's bytesOf builds, decoded back into raw
  // bytes.
  if (jsc_value_is_string(bytes.get())) {
    gsize size = 0;
    const GMemHandle<guchar> data(
        g_base64_decode(string_property(message, "bytes").c_str(), &size));
    arguments = Bytes(data.get(), data.get() + size);
  } else {
    // Parsed, if at all, by the command on its worker thread: a large argument (a whole library
    // to import) is not turned into a JSON tree on the main thread.
    arguments = ipc::ArgumentText{string_property(message, "args")};
  }
  // local_page is true because a non-app page was already rejected above.
  state->router->route(std::move(command), std::move(arguments), state->window_label, true,
                       std::move(promise));
  return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source,
                const char* const* allow) {
  // Injected only into the top frame, at document start, and only on URLs matching the allow
  // patterns.
  const Handle<WebKitUserScript*, ReleaseWith<webkit_user_script_unref>> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, Router* router,
                   std::shared_ptr<ReplyStore> replies, const BridgeSettings& settings,
                   const std::vector<std::string>& plugin_scripts, std::string dev_url,
                   std::string window_label) {
  // The app origin's pattern is always present; at most one development pattern follows.
  std::vector<std::string> patterns{fmt::format("{}/*", kAppOrigin)};
  // Script patterns carry no port: the development host's pattern covers every port, and the
  // message handler still answers only the development server's exact origin.
  if (!dev_url.empty()) {
    if (const GUriHandle dev(g_uri_parse(dev_url.c_str(), G_URI_FLAGS_NONE, nullptr)); dev) {
      patterns.push_back(
          fmt::format("{}://{}/*", g_uri_get_scheme(dev.get()), g_uri_get_host(dev.get())));
    }
  }
  // allow points into patterns and ends with the null WebKit expects; patterns outlives every
  // add_script call below.
  std::vector<const char*> allow;
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);

  // The detailed signal name matches only messages posted to the bridge handler's name;
  // BridgeState is released when the handler is disconnected.
  connect_owned(manager,
                fmt::format("script-message-with-reply-received::{}", kBridgeHandlerName).c_str(),
                G_CALLBACK(on_message),
                BridgeState{view, router, std::move(replies), settings.token, std::move(dev_url),
                            std::move(window_label)});
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kBridgeHandlerName, nullptr);

  // The bridge script is added ahead of every plugin script, all with the same allow patterns.
  add_script(manager, bridge_script(settings), allow.data());
  for (const std::string& source : plugin_scripts) add_script(manager, source, allow.data());
}

}  // namespace quillcase::host
