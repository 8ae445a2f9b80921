// Owning handles for the GLib values the host, the app and the build tools hold: a reference to
// a GObject, memory from g_malloc (strings and byte buffers GLib hands out), a GError, a GUri.
// Other C resources name their release function where they are held:
// Handle<T*, ReleaseWith<release_fn>>.
// Thread rule: a handle releases on the thread that drops it; GTK and WebKit objects belong to
// the GTK main thread.
#pragma once

#include <glib-object.h>

#include <string>

#include "util/handle.h"

namespace quillcase {

// One reference to a GObject (also a JSCValue, a GdkPixbuf, a WebKit object that is a GObject).
template <typename T>
using GObjectHandle = Handle<T*, ReleaseWith<g_object_unref>>;

// Memory released with g_free: a `char*` text or a `guchar*` buffer.
template <typename T>
using GMemHandle = Handle<T*, ReleaseWith<g_free>>;

using GErrorHandle = Handle<GError*, ReleaseWith<g_error_free>>;
using GUriHandle = Handle<GUri*, ReleaseWith<g_uri_unref>>;

// The text a GLib call returned, taken over: empty when it returned null.
inline std::string take_text(char* text) {
  GMemHandle<char> owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace quillcase
