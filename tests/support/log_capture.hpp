#pragma once
// Installs a log sink for its lifetime and keeps every record; the sink is
// removed when the capture goes, so one test's records never reach another.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.hpp"

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  std::vector<shell::log::Record> records() const;
  // The messages of `level`, in order.
  std::vector<std::string> messages(shell::log::Level level) const;
  // Whether a record of `level` holds `part` in its message.
  bool contains(shell::log::Level level, std::string_view part) const;

 private:
  mutable std::mutex mutex_;
  std::vector<shell::log::Record> records_;
};

}  // namespace test_support
