#pragma once
// GLib holds user data as a bare pointer and calls a destroy function once it
// is done with it. These hand an owned object over together with the destroy
// function of its own type, so no caller writes a new/delete pair.
#include <glib-object.h>

#include <memory>

namespace shell::gtk::detail {

// The destroy function for user data of type T (a GDestroyNotify).
template <class T>
void destroy_user_data(gpointer data) noexcept {
  std::unique_ptr<T>(static_cast<T*>(data)).reset();
}

// For a closure's user data (a GClosureNotify).
template <class T>
void destroy_closure_data(gpointer data, GClosure*) noexcept {
  destroy_user_data<T>(data);
}

// Gives `data` to GLib: the pointer for the call that takes it, the object
// now GLib's to destroy with destroy_user_data<T>.
template <class T>
gpointer hand_to_glib(std::unique_ptr<T> data) noexcept {
  return data.release();
}

// Keeps `data` on `object` under `key` until the object goes or the key is set again.
template <class T>
T* set_owned_data(gpointer object, const char* key, std::unique_ptr<T> data) {
  T* kept = data.get();
  g_object_set_data_full(G_OBJECT(object), key, hand_to_glib(std::move(data)), destroy_user_data<T>);
  return kept;
}

}  // namespace shell::gtk::detail
