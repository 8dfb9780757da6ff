#pragma once
// Logging facade with module targets ("kelnir_ostrel_lib",
// "kelnir_ostrel_lib::updater", ...). Nothing is emitted until a sink is
// installed; the program installs none, tests install a capturing one.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace shell::log {

enum class Level { error, warn, info, debug };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process-wide sink; an empty function removes it.
void set_sink(Sink sink);
bool has_sink();
void write(Level level, std::string_view target, std::string message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (has_sink()) write(Level::error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (has_sink()) write(Level::warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (has_sink()) write(Level::info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (has_sink()) write(Level::debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace shell::log
