/*
 * Keeps every log record while a capture lives: the constructor points the log sink at a lambda
 * that appends under the mutex, the destructor clears the sink, and each reader takes the same
 * lock.
 */
#include "support/log_capture.hpp"

namespace test_support {

LogCapture::LogCapture() {
  shell::log::set_sink([this](const shell::log::Record& record) {
    std::scoped_lock lock(mutex_);
    records_.push_back(record);
  });
}

// The sink's lambda holds `this`, so it must be removed before the capture dies.
LogCapture::~LogCapture() { shell::log::set_sink(nullptr); }

std::vector<shell::log::Record> LogCapture::records() const {
  std::scoped_lock lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::messages(shell::log::Level level) const {
  std::vector<std::string> found;
  std::scoped_lock lock(mutex_);
  for (const auto& record : records_)
    if (record.level == level) found.push_back(record.message);
  return found;
}

// Matches a substring: "ready" matches "Sidecar is ready on port 50872".
bool LogCapture::contains(shell::log::Level level, std::string_view part) const {
  std::scoped_lock lock(mutex_);
  for (const auto& record : records_)
    if (record.level == level && record.message.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace test_support
