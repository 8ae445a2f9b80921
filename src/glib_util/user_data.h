// User data that GLib keeps for a callback: a value moved to the heap, handed to GLib together
// with the release function GLib calls once it no longer needs it (a timer or idle source that
// is done, a byte buffer let go, a signal handler disconnected with its object).
//
//   g_timeout_add_full(priority, ms, on_timer, UserData<Expiry>::make({store, id}),
//                      UserData<Expiry>::destroy);
//   connect_owned(dialog, "response", G_CALLBACK(on_response), PendingDialog{promise, name});
//
// Thread rule: the value is released on the thread where GLib drops it.
#pragma once

#include <glib-object.h>

#include <utility>

namespace quillcase {

template <typename T>
struct UserData {
  // GLib owns the result from here on and releases it with `destroy` (a GDestroyNotify) or
  // `destroy_closure` (a GClosureNotify).
  static gpointer make(T value) { return new T(std::move(value)); }
  // The value behind the user data a callback was given.
  static T& of(gpointer data) { return *static_cast<T*>(data); }
  static void destroy(gpointer data) { delete static_cast<T*>(data); }
  static void destroy_closure(gpointer data, GClosure*) { destroy(data); }
};

// Connects `callback` to `signal` of `instance` with `value` as its user data, released when the
// handler is disconnected (at the latest when the instance goes).
template <typename T>
gulong connect_owned(gpointer instance, const char* signal, GCallback callback, T value) {
  return g_signal_connect_data(instance, signal, callback, UserData<T>::make(std::move(value)),
                               UserData<T>::destroy_closure, static_cast<GConnectFlags>(0));
}

}  // namespace quillcase
