#pragma once
// The one guard for code called from C (a module's entry, GLib callbacks, a
// thread's body, Win32 and COM callbacks): an exception must not cross into C,
// where it would end the process with no word of what failed. The guard
// turns it into the boundary's own failure value and one error line.
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace shell {

// Writes the error line for an exception caught at `boundary`: to the log,
// or to stderr while no log sink is installed. Never throws.
void report_boundary_exception(std::string_view boundary, std::exception_ptr caught) noexcept;

// Runs `body`; an exception leaving it is reported and `failure` answered.
template <class Failure, class Body>
requires std::is_convertible_v<Failure, std::invoke_result_t<Body&>> std::invoke_result_t<Body&> guard_boundary(
    std::string_view boundary, Failure failure, Body&& body)
noexcept {
  try {
    return body();
  } catch (...) {
    report_boundary_exception(boundary, std::current_exception());
  }
  return failure;
}

// For a boundary that answers nothing.
template <class Body>
requires std::is_void_v<std::invoke_result_t<Body&>>
void guard_boundary(std::string_view boundary, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_boundary_exception(boundary, std::current_exception());
  }
}

namespace detail {

// The callback's own name, taken from the compiler's name of the guard
// instance, so the log line says which callback failed.
constexpr std::string_view callback_name(std::string_view pretty) {
  constexpr std::string_view marker = "callback)(Args ...) = ";
  const auto at = pretty.find(marker);
  if (at == std::string_view::npos) return "C callback";
  pretty.remove_prefix(at + marker.size());
  return pretty.substr(0, pretty.find_first_of(";]"));
}

template <auto callback>
struct GuardedCallback;

template <class R, class... Args, R (*callback)(Args...)>
struct GuardedCallback<callback> {
  static R call(Args... args) noexcept {
    constexpr std::string_view name = callback_name(__PRETTY_FUNCTION__);
    if constexpr (std::is_void_v<R>) {
      guard_boundary(name, [&] { callback(args...); });
    } else {
      return guard_boundary(name, R{}, [&] { return callback(args...); });
    }
  }
};

}  // namespace detail

// `callback` as C calls it (a GLib signal or source, a window procedure): an
// exception becomes the zero of its result (FALSE, G_SOURCE_REMOVE, 0,
// nullptr) and a log line naming it.
template <auto callback>
inline constexpr auto guarded = &detail::GuardedCallback<callback>::call;

}  // namespace shell
