/*
 * Holds one process-wide log sink and passes records to it. set_sink replaces or clears the sink
 * under a mutex and mirrors whether one is present into an atomic flag, so has_sink can check
 * without locking. write copies the shared pointer under the lock and calls the sink outside it,
 * so a sink replaced during a call stays alive until that call returns.
 */
#include "shell/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace shell::log {
namespace {
std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
std::atomic<bool> sink_present{false};
}  // namespace

void set_sink(Sink sink) {
  std::scoped_lock lock(sink_mutex);
  if (sink) {
    current_sink = std::make_shared<const Sink>(std::move(sink));
  } else {
    current_sink.reset();
  }
  sink_present.store(current_sink != nullptr, std::memory_order_release);
}

bool has_sink() { return sink_present.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string message) {
  std::shared_ptr<const Sink> sink;
  {
    std::scoped_lock lock(sink_mutex);
    sink = current_sink;
  }
  if (sink) (*sink)(Record{level, std::string(target), std::move(message)});
}

}  // namespace shell::log
