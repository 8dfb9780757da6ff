/*
 * Words the time-out error in whole seconds when the limit divides evenly: 20000 ms gives 20
 * seconds, while 1500 ms gives 1500 ms.
 */
#include "commands/printer/printer_system.hpp"

#include <fmt/format.h>

namespace kelnir::commands::printer {

std::string no_answer_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 1000 == 0) return fmt::format("the printing system did not answer within {} seconds", count / 1000);
  return fmt::format("the printing system did not answer within {} ms", count);
}

}  // namespace kelnir::commands::printer
