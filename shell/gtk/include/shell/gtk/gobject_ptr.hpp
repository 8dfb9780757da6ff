#pragma once
// Owning wrappers for GLib/GObject handles, so no C handle outlives its scope
// by accident.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace shell::gtk {

// Holds one strong reference to a GObject-derived instance.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns (a "transfer full" result).
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  // Adds a reference of our own to a borrowed pointer.
  static GObjectPtr retain(T* p) {
    if (p) g_object_ref(p);
    return GObjectPtr(p);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectPtr& operator=(const GObjectPtr& o) {
    if (this != &o) {
      GObjectPtr copy(o);
      std::swap(p_, copy.p_);
    }
    return *this;
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// The message of a GError out-parameter, "unknown error" when none was set.
inline std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

}  // namespace shell::gtk
